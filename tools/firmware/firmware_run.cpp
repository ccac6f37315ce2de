#include "tools/firmware/firmware_run.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "include/le_access.h"
#include "standin/standin_contract.h"
#include "tools/qemu/ovmf_boot.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/input_file.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

namespace fs = std::filesystem;

// The folder one boot's files go to: --keep's, or a temporary one that is removed unless a
// failure's message names a file in it.
class WorkDirectory {
 public:
  explicit WorkDirectory(const std::optional<std::string>& keep) : keep_(keep.has_value()) {
    std::error_code error;
    if (keep) {
      path_ = *keep;
      fs::create_directories(path_, error);
      if (error || !fs::is_directory(path_)) {
        throw RuntimeError("cannot use --keep " + Quoted(*keep) + " as a folder" +
                           (error ? ": " + error.message() : std::string()));
      }
      return;
    }
    std::string name = (fs::temp_directory_path(error) / "peim-run-firmware-XXXXXX").string();
    if (error || mkdtemp(name.data()) == nullptr) {
      throw RuntimeError("cannot make a temporary folder for the boot's files");
    }
    path_ = name;
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() { Remove(); }

  // Unless it is kept.
  void Remove() {
    if (!keep_) {
      std::error_code error;
      fs::remove_all(path_, error);
    }
  }

  fs::path operator/(const char* name) const { return path_ / name; }
  bool kept() const { return keep_; }

  // For a failure's message: the folder stays, and the message names `file` in it.
  std::string Kept(const fs::path& file) {
    keep_ = true;
    return Quoted(file.string());
  }

 private:
  fs::path path_;
  bool keep_;
};

[[noreturn]] void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

BootResult BootFirmware(const BootRequest& request, std::ostream& err) {
  // Declared before the folder: a signal that comes while the folder exists waits until it is
  // removed (or is taken while QEMU runs).
  const qemurun::EndingSignalsHeld held;
  WorkDirectory work(request.keep);
  const qemurun::BootFiles files{request.code.value_or(work / "code.fd"),
                                 work / "vars.fd",
                                 work / "vbt.bin",
                                 work / "board.bin",
                                 work / "debugcon.log",
                                 work / "qemu.out",
                                 request.count_instructions};
  if (!request.code) {
    WriteFileAtomically(files.code.string(), request.code_bytes);
  }
  WriteFileAtomically(files.vars.string(), request.vars);
  WriteFileAtomically(files.table.string(), request.table);
  uint8_t board[kBoardFileSize];
  StoreLe16(board + kBoardFileIdOffset, request.board_id);
  StoreLe16(board + kBoardFileSubIdOffset, request.board_sub_id);
  WriteFileAtomically(files.board.string(), board);

  err << "peim-run firmware: booting " << qemurun::kQemuProgram << " (time limit " << request.timeout_seconds
      << " s)\n";
  const hostlib::Result<qemurun::RunOutcome> run =
      qemurun::BootOvmf(files, std::chrono::seconds(request.timeout_seconds));
  if (!run) {
    throw RuntimeError(run.error());
  }
  if (run->endingSignal != 0) {
    // QEMU is gone; the signal was taken while it ran, so it is sent again once the boot's
    // files are, and ends the program as it would have.
    work.Remove();
    EndBySignal(run->endingSignal);
  }
  if (run->timedOut) {
    throw RuntimeError("no end of PEI within " + std::to_string(request.timeout_seconds) +
                       " s; QEMU was stopped; debug log kept in " + work.Kept(files.log));
  }
  BootResult result;
  result.seconds = run->wallTime.count();
  result.exit_status = run->exitStatus;
  const std::vector<uint8_t> logBytes = ReadInputFile(files.log.string(), "debug log");
  const hostlib::Result<qemurun::StandInReport> dumped =
      qemurun::ReadStandInReport(std::string_view(reinterpret_cast<const char*>(logBytes.data()), logBytes.size()));
  if (!dumped) {
    throw RuntimeError("the stand-in's dump is damaged: " + dumped.error() + "; debug log kept in " +
                       work.Kept(files.log));
  }
  if (!dumped->done) {
    throw RuntimeError("the firmware stopped before the stand-in finished (QEMU exit status " +
                       std::to_string(run->exitStatus) + "); debug log kept in " + work.Kept(files.log) +
                       ", QEMU's output in " + Quoted(files.output.string()));
  }
  for (const std::string& line : dumped->steps) {
    const std::optional<qemurun::StandInStep> step = qemurun::ParseStep(line);
    if (!step) {
      throw RuntimeError("the stand-in's step line '" + Printable(line) + "' is damaged; debug log kept in " +
                         work.Kept(files.log));
    }
    if (step->status != EFI_SUCCESS) {
      throw RuntimeError("the stand-in's step " + step->name + " failed in firmware: " + StatusName(step->status) +
                         "; debug log kept in " + work.Kept(files.log));
    }
    result.steps.push_back(*step);
  }
  for (const char* dump : {kTableDumpName, kStoreDumpName}) {
    if (!dumped->dumps.contains(dump)) {
      throw RuntimeError(std::string("the stand-in dumped no ") + dump + "; debug log kept in " + work.Kept(files.log));
    }
  }
  result.table = dumped->dumps.at(kTableDumpName);
  result.store = dumped->dumps.at(kStoreDumpName);
  if (result.table.size() != request.table.size()) {
    throw RuntimeError("the firmware dumped a table of " + std::to_string(result.table.size()) + " bytes for one of " +
                       std::to_string(request.table.size()) + "; debug log kept in " + work.Kept(files.log));
  }
  // The firmware may have written the variables image while it booted: `convert` reads it as booted.
  result.vars = ReadInputFile(files.vars.string(), "booted variables image");
  if (work.kept()) {
    WriteFileAtomically((work / "firmware-table.bin").string(), result.table);
    WriteFileAtomically((work / "firmware-store.bin").string(), result.store);
  }
  return result;
}

}  // namespace peimrun
