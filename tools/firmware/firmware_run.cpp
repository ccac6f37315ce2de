#include "tools/firmware/firmware_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <system_error>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "standin/standin_contract.h"
#include "tools/common/hex_text.h"
#include "tools/fd/fv_words.h"
#include "tools/firmware/boot_failure.h"
#include "tools/firmware/private_files.h"
#include "tools/qemu/cpu_log.h"
#include "tools/qemu/ovmf_boot.h"
#include "tools/qemu/qmp.h"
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
      // Absolute: a name QEMU is given must never read as anything but a local file.
      path_ = fs::absolute(*keep, error);
      fs::create_directories(path_, error);
      if (error || !fs::is_directory(path_)) {
        throw RuntimeError("cannot use --keep " + Quoted(*keep) + " as a folder" +
                           (error ? ": " + error.message() : std::string()));
      }
    } else {
      std::string name = (fs::absolute(fs::temp_directory_path(error)) / "peim-run-firmware-XXXXXX").string();
      if (error || mkdtemp(name.data()) == nullptr) {
        throw RuntimeError("cannot make a temporary folder for the boot's files");
      }
      path_ = name;
    }
    dir_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
      throw RuntimeError("cannot open the folder " + Quoted(path_.string()) + " for the boot's files");
    }
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() {
    Remove();
    ::close(dir_);
  }

  // Unless it is kept.
  void Remove() {
    if (!keep_) {
      std::error_code error;
      fs::remove_all(path_, error);
    }
  }

  fs::path operator/(const char* name) const { return path_ / name; }
  bool kept() const { return keep_; }

  // The tool's own file of `name` in the folder: made anew, never through a link, and never
  // over what is not a regular file of the user's.
  void Write(const fs::path& file, std::span<const uint8_t> bytes) const {
    Wrapped(file, [&] { WritePrivateFile(dir_, file.filename().string(), bytes); });
  }
  // Made empty for QEMU, which opens it by name.
  void MakeEmpty(const fs::path& file) const {
    Wrapped(file, [&] { MakeEmptyPrivateFile(dir_, file.filename().string()); });
  }

  // For a failure's message: the folder stays, and the message names `file` in it.
  std::string Kept(const fs::path& file) {
    keep_ = true;
    return Quoted(file.string());
  }

 private:
  void Wrapped(const fs::path& file, const std::function<void()>& write) const {
    try {
      write();
    } catch (const RuntimeError& failure) {
      throw RuntimeError("cannot write the boot's file " + Quoted(file.string()) + ": " + failure.what());
    }
  }

  fs::path path_;
  int dir_ = -1;
  bool keep_;
};

// A private folder for QEMU's control socket, removed with its contents.
class ControlDirectory {
 public:
  ControlDirectory() {
    std::string name = "/tmp/peim-run-qmp-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      throw RuntimeError("cannot make a temporary folder for QEMU's control socket");
    }
    path_ = name;
  }
  ControlDirectory(const ControlDirectory&) = delete;
  ControlDirectory& operator=(const ControlDirectory&) = delete;
  ~ControlDirectory() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }
  fs::path socket() const { return path_ / "qmp"; }

 private:
  fs::path path_;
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

// What the boot is watched for while QEMU runs: an exception in QEMU's log of the guest CPU
// ends it at once; at the time limit the guest is stopped and its instruction pointer read.
// Either way the address is placed in the module while the guest's memory can still be read.
class BootWatch {
 public:
  BootWatch(const qemurun::BootFiles& files, const ModuleSymbols* symbols, const fs::path& scratch)
      : files_(files), symbols_(symbols), scratch_(scratch) {}

  bool FaultSeen() {
    std::ifstream log(files_.cpu_log, std::ios::binary);
    if (!log) {
      return false;
    }
    log.seekg(static_cast<std::streamoff>(read_));
    std::string more((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Only whole lines are read; a line QEMU is still writing waits for the next poll.
    const size_t whole = more.rfind('\n');
    if (whole == std::string::npos) {
      return false;
    }
    read_ += whole + 1;
    fault_ = qemurun::FirstException(std::string_view(more).substr(0, whole + 1));
    if (fault_) {
      LocateCopies(fault_->address);
    }
    return fault_.has_value();
  }

  void AtTimeLimit() {
    if (qemurun::QmpClient* qmp = Control(); qmp != nullptr && qmp->Stop()) {
      if (const hostlib::Result<uint32_t> ip = qmp->InstructionPointer()) {
        stopped_at_ = *ip;
        LocateCopies(*ip);
      }
    }
  }

  // Whether a debugger holds the guest: it is paused, or a debugger is attached.
  bool HeldByDebugger() {
    qemurun::QmpClient* qmp = Control();
    if (qmp == nullptr) {
      return true;
    }
    const hostlib::Result<bool> running = qmp->Running();
    return !running || !*running || DebuggerAttached();
  }

  const std::optional<qemurun::CpuException>& fault() const { return fault_; }
  std::optional<uint32_t> stopped_at() const { return stopped_at_; }
  // The module's copies found in the guest's memory around an address, by kCopy* name.
  const std::map<std::string, uint32_t>& found_copies() const { return found_; }

 private:
  qemurun::QmpClient* Control() {
    if (!qmp_ && files_.qmp && !qmp_failed_) {
      hostlib::Result<qemurun::QmpClient> connected =
          qemurun::QmpClient::Connect(*files_.qmp, std::chrono::milliseconds(2000));
      if (connected) {
        qmp_.emplace(std::move(*connected));
      } else {
        qmp_failed_ = true;
      }
    }
    return qmp_ ? &*qmp_ : nullptr;
  }

  bool DebuggerAttached() const {
    // QEMU's gdb server is a TCP listener on 127.0.0.1; an attached debugger is an established
    // connection to it (state 01 in /proc/net/tcp, the port in hexadecimal).
    std::ifstream tcp("/proc/net/tcp");
    const std::string port = ":" + hostlib::Hex(*files_.gdb_port, 4).substr(2);
    for (std::string line; std::getline(tcp, line);) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "01" && local.ends_with(port)) {
        return true;
      }
    }
    return false;
  }

  // Reads the guest's memory below `address` for the module's headers, as the copy a loader
  // made keeps them (all but the image base), and records the copy's base.
  void LocateCopies(uint32_t address) {
    qemurun::QmpClient* qmp = symbols_ == nullptr ? nullptr : Control();
    if (qmp == nullptr) {
      return;
    }
    const std::vector<uint8_t>& image = symbols_->image();
    const uint32_t reach = symbols_->size_of_image() + 64;
    const uint32_t from = address > reach ? address - reach : 0;
    const hostlib::Result<std::vector<uint8_t>> memory =
        qmp->ReadPhysical(from, address - from + 1, scratch_ / "guest-memory.bin");
    if (!memory || image.size() < kComparedHeader) {
      return;
    }
    // The last match below the address: the nearest copy's headers.
    for (size_t at = memory->size() - 1; at-- > 0;) {
      if (memory->size() - at >= kComparedHeader &&
          SameHeader(std::span(*memory).subspan(at, kComparedHeader), image)) {
        const auto base =
            static_cast<uint32_t>(int64_t{from} + static_cast<int64_t>(at) + symbols_->base_from_first_byte());
        found_[InImageSection(*memory, at, image.size()) ? kCopyVolume : kCopyMemory] = base;
        return;
      }
    }
  }

  // The copy in a volume is the data of its file's image section, whose 4-byte header, just
  // before it, gives the type and the image's size; the Foundation's copy starts its pages.
  static bool InImageSection(std::span<const uint8_t> memory, size_t at, size_t imageSize) {
    if (at < fv::kSectionHeaderSize) {
      return false;
    }
    const uint8_t* header = memory.data() + at - fv::kSectionHeaderSize;
    const uint8_t type = header[fv::kSectionTypeOffset];
    return (type == fv::kSectionPe32 || type == fv::kSectionTe) &&
           (LoadLe32(header + fv::kSectionSizeOffset) & fv::kLargestSize24) == imageSize + fv::kSectionHeaderSize;
  }

  // The first bytes of a copy: a PE32's DOS header, or a TE header but its image base.
  static constexpr size_t kComparedHeader = 40;
  static bool SameHeader(std::span<const uint8_t> copy, std::span<const uint8_t> image) {
    const bool te = LoadLe16(image.data()) == pe::kTeSignature;
    for (size_t i = 0; i < kComparedHeader; ++i) {
      const bool base = te && i >= pe::kTeImageBaseOffset && i < pe::kTeImageBaseOffset + 8;
      if (!base && copy[i] != image[i]) {
        return false;
      }
    }
    return true;
  }

 private:
  const qemurun::BootFiles& files_;
  const ModuleSymbols* symbols_;
  fs::path scratch_;
  size_t read_ = 0;
  std::optional<qemurun::CpuException> fault_;
  std::optional<uint32_t> stopped_at_;
  std::optional<qemurun::QmpClient> qmp_;
  bool qmp_failed_ = false;
  std::map<std::string, uint32_t> found_;
};

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// QEMU's own last words, for a boot that ended before the firmware said anything.
std::string QemuWords(const fs::path& output) {
  std::string text = qemurun::LogTail(FileText(output), 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return text;
}

}  // namespace

BootResult BootFirmware(const BootRequest& request, std::ostream& err) {
  // Declared before the folder: a signal that comes while the folder exists waits until it is
  // removed (or is taken while QEMU runs).
  const qemurun::EndingSignalsHeld held;
  WorkDirectory work(request.keep);
  // QEMU's control socket lives in a short private folder of its own: a socket's path is
  // limited to 107 bytes, and --keep may name a long one.
  ControlDirectory control;
  qemurun::BootFiles files{request.code.value_or(work / "code.fd"),
                           work / kKeptVarsName,
                           work / "vbt.bin",
                           work / "board.bin",
                           work / "debugcon.log",
                           work / "qemu.out",
                           work / "serial.log",
                           work / "cpu.log",
                           control.socket(),
                           request.gdb_port,
                           request.count_instructions};
  if (!request.code) {
    work.Write(files.code, request.code_bytes);
  }
  work.Write(files.vars, request.vars);
  work.Write(files.table, request.table);
  uint8_t board[kBoardFileSize];
  StoreLe16(board + kBoardFileIdOffset, request.board_id);
  StoreLe16(board + kBoardFileSubIdOffset, request.board_sub_id);
  work.Write(files.board, board);
  for (const fs::path* written : {&files.log, &files.output, &files.serial, &files.cpu_log}) {
    work.MakeEmpty(*written);
  }

  err << "peim-run firmware: booting " << qemurun::kQemuProgram << " (time limit " << request.timeout_seconds
      << " s)\n";
  BootWatch watch(files, request.symbols, control.path());
  qemurun::RunWatch hooks;
  hooks.stop_now = [&] { return watch.FaultSeen(); };
  hooks.at_time_limit = [&] { watch.AtTimeLimit(); };
  if (request.gdb_port) {
    hooks.clock_held = [&] { return watch.HeldByDebugger(); };
  }
  const hostlib::Result<qemurun::RunOutcome> run = qemurun::RunWithTimeout(
      qemurun::QemuArguments(files), files.output, std::chrono::seconds(request.timeout_seconds), hooks);
  BootFailure failure;
  // The files a failure names, with what each holds, in the order named: kept past the run.
  const std::map<const fs::path*, const char*> labels = {{&files.log, "debug log"},
                                                         {&files.cpu_log, "QEMU's CPU log"},
                                                         {&files.serial, "serial output"},
                                                         {&files.output, "QEMU's output"}};
  auto fail = [&](const char* kind, std::string message, std::initializer_list<const fs::path*> named,
                  const std::string& after = "") {
    failure.kind = kind;
    std::string list;
    for (const fs::path* file : named) {
      failure.files.push_back(file->string());
      list += std::string(list.empty() ? "; " : ", ") + labels.at(file) + (list.empty() ? " kept in " : " in ") +
              work.Kept(*file);
    }
    failure.message = message + list + after;
    return BootFailed(std::move(failure));
  };
  if (!run) {
    throw fail(kFailureQemu, run.error(), {});
  }
  if (run->endingSignal != 0) {
    // QEMU is gone; the signal was taken while it ran, so it is sent again once the boot's
    // files are, and ends the program as it would have.
    work.Remove();
    EndBySignal(run->endingSignal);
  }
  failure.seconds = run->wallTime.count();
  failure.exit_status = run->exitStatus;

  // An exception QEMU logged in its last moments, after the last poll.
  if (!run->timedOut && !watch.fault()) {
    watch.FaultSeen();
  }
  // A QEMU that ended before it opened the log leaves none: nothing was said.
  const hostlib::Result<qemurun::StandInReport> dumped = qemurun::ReadStandInReport(FileText(files.log));
  std::map<std::string, uint32_t> copies = dumped ? dumped->images : std::map<std::string, uint32_t>{};
  copies.insert(watch.found_copies().begin(), watch.found_copies().end());
  auto place = [&](uint32_t address) {
    failure.address = address;
    failure.place = request.symbols == nullptr ? std::nullopt : request.symbols->Place(address, copies);
    return PlaceText(address, failure.place);
  };

  if (watch.fault()) {
    const qemurun::CpuException& fault = *watch.fault();
    failure.fault = fault;
    throw fail(kFailureFault,
               "the guest CPU took exception " + hostlib::Hex(fault.vector, 2) + " (" +
                   qemurun::ExceptionName(fault.vector) + ", error code " + hostlib::Hex(fault.error_code, 4) +
                   ") at " + place(fault.address) + "; QEMU was stopped",
               {&files.log, &files.cpu_log, &files.serial});
  }
  if (run->timedOut) {
    const std::string where = watch.stopped_at() ? "; the CPU was at " + place(*watch.stopped_at()) : std::string();
    throw fail(kFailureHang, "no end of PEI within " + std::to_string(request.timeout_seconds) + " s; QEMU was stopped",
               {&files.log, &files.serial}, where);
  }
  if (!dumped) {
    throw fail(kFailureLog, "the stand-in's dump is damaged: " + dumped.error(), {&files.log});
  }
  for (const char* who : {kWhoModule, kWhoStandIn}) {
    const auto state = dumped->depex.find(who);
    if (state == dumped->depex.end() || state->second == kDepexMet || state->second == kDepexNone) {
      continue;
    }
    for (const qemurun::MissingPpi& missing : dumped->missing) {
      if (missing.who == who) {
        const std::optional<EFI_GUID> guid = ParseGuid(missing.guid);
        failure.unmet.push_back({who, missing.guid, guid ? NamedGuidText(*guid) : missing.guid});
      }
    }
  }
  const auto neverRan = [&](const char* who) {
    const auto state = dumped->depex.find(who);
    return state != dumped->depex.end() && state->second != kDepexMet && state->second != kDepexNone;
  };
  if (neverRan(kWhoModule) || neverRan(kWhoStandIn)) {
    std::string message;
    for (const char* who : {kWhoModule, kWhoStandIn}) {
      if (!neverRan(who)) {
        continue;
      }
      const std::string& state = dumped->depex.at(who);
      std::string why;
      if (state == kDepexNoFile) {
        why = "no volume the firmware knows holds its file";
      } else if (state == kDepexBad) {
        why = "its dependency expression cannot be evaluated";
      } else {
        for (const UnmetDependency& dependency : failure.unmet) {
          if (dependency.who == who) {
            why += (why.empty() ? "" : ", ") + dependency.words;
          }
        }
        why = why.empty() ? "its dependency expression is false"
                          : "its dependency expression waits for " + why + ", which nothing installed";
      }
      message += std::string(message.empty() ? "" : "; ") + "the " + who + " was never dispatched: " + why;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", failure.seconds);
    throw fail(kFailureNeverDispatched, message + " (by the end of PEI, " + seconds + " s into the boot)",
               {&files.log});
  }
  if (!dumped->done) {
    if (run->exitStatus == 0 && !dumped->watch_ended) {
      const bool triple = qemurun::TripleFault(FileText(files.cpu_log));
      throw fail(kFailureReset,
                 std::string("the firmware reset the machine") + (triple ? " on a triple fault" : "") +
                     " before the stand-in finished (QEMU runs with -no-reboot)",
                 {&files.log, &files.cpu_log, &files.serial});
    }
    const std::string words = QemuWords(files.output);
    // The firmware writes to the debug port from its first steps: an empty log is QEMU's own
    // refusal (a flash it will not map, a file it cannot open), not the firmware's.
    if (run->exitStatus != 0 && FileText(files.log).empty()) {
      throw fail(kFailureQemu,
                 "QEMU ended before the firmware started (exit status " + std::to_string(run->exitStatus) +
                     (words.empty() ? "" : ": " + words) + ")",
                 {&files.output});
    }
    throw fail(kFailureStopped,
               "the firmware stopped before the stand-in finished (QEMU exit status " +
                   std::to_string(run->exitStatus) + (words.empty() ? "" : ": " + words) + ")",
               {&files.log, &files.output});
  }
  BootResult result;
  result.seconds = run->wallTime.count();
  result.exit_status = run->exitStatus;
  result.counts = dumped->counts;
  result.images = dumped->images;
  result.addresses = dumped->addresses;
  for (const std::string& line : dumped->steps) {
    const std::optional<qemurun::StandInStep> step = qemurun::ParseStep(line);
    if (!step) {
      throw fail(kFailureLog, "the stand-in's step line '" + Printable(line) + "' is damaged", {&files.log});
    }
    if (step->status != EFI_SUCCESS) {
      throw fail(kFailureStep, "the stand-in's step " + step->name + " failed in firmware: " + StatusName(step->status),
                 {&files.log});
    }
    result.steps.push_back(*step);
  }
  for (const char* dump : {kTableDumpName, kStoreDumpName}) {
    if (!dumped->dumps.contains(dump)) {
      throw fail(kFailureLog, std::string("the stand-in dumped no ") + dump, {&files.log});
    }
  }
  result.table = dumped->dumps.at(kTableDumpName);
  result.store = dumped->dumps.at(kStoreDumpName);
  if (result.table.size() != request.table.size()) {
    throw fail(kFailureLog,
               "the firmware dumped a table of " + std::to_string(result.table.size()) + " bytes for one of " +
                   std::to_string(request.table.size()),
               {&files.log});
  }
  // The firmware may have written the variables image while it booted: `convert` reads it as booted.
  result.vars = ReadInputFile(files.vars.string(), "booted variables image");
  if (work.kept()) {
    work.Write(work / "firmware-table.bin", result.table);
    work.Write(work / "firmware-store.bin", result.store);
  }
  return result;
}

}  // namespace peimrun
