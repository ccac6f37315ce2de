/*
 * Runs the `peim-run firmware` command. FirmwareCommand describes its syntax and option conflicts,
 * and FirmwareOptionsFrom turns parsed arguments into a FirmwareOptions. RunFirmware checks the
 * options, the table, the variables image and the flash size, prepares the code image, and boots
 * it under QEMU (or under gdb) through a BootRequest. It then compares the firmware's table and
 * store with the input and with the emulated run, and prints a FirmwareReport as text or JSON. The
 * report keeps a pointer to the options, so they must outlive it.
 */
#include "tools/firmware/firmware_command.h"

#include "entry/sa_setup.h"
#include "standin/standin_contract.h"
#include "tools/display/run_options.h"
#include "tools/display/table_checks.h"
#include "tools/display/warnings.h"
#include "tools/firmware/boot_failure.h"
#include "tools/firmware/boot_variables.h"
#include "tools/firmware/emulated_comparison.h"
#include "tools/firmware/firmware_files.h"
#include "tools/firmware/firmware_report.h"
#include "tools/firmware/firmware_run.h"
#include "tools/firmware/gdb_session.h"
#include "tools/firmware/module_place.h"
#include "tools/firmware/prepared_image.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

namespace fs = std::filesystem;

// Seconds allowed when --timeout is absent. The shortest and longest values are also passed to the
// --timeout syntax entry.
constexpr uint32_t kDefaultTimeout = 120;
constexpr uint32_t kShortestTimeout = 1;
constexpr uint32_t kLongestTimeout = 3600;
constexpr char kCommand[] = "peim-run firmware";

// The "SaSetup" the options give, or none for --no-setup.
std::optional<std::vector<uint8_t>> SetupOf(const FirmwareOptions& options) {
  // The no-setup flag is checked first, then a setup file, then the numbers. RunFirmware refuses
  // before calling this when none of the three is given.
  if (options.no_setup) {
    return std::nullopt;
  }
  if (options.setup) {
    return ReadInputFile(*options.setup, "setup file");
  }
  return SetupData(options.setup_numbers);
}

// QEMU's two flash devices: each a whole number of 4 KiB blocks, both within 8 MiB.
constexpr size_t kFlashBlock = 0x1000;
// 8 << 20 = 8,388,608 bytes. For example, a 4 MiB code image (4,194,304) and a 528 KiB variables
// image (540,672) make 4,734,976 bytes, which fits.
constexpr size_t kLargestFlash = 8u << 20;

// --out, and the files --keep's folder gets, never name one of the run's inputs, whatever the
// spelling (one file by device and inode).
void RefuseWritingInputs(const FirmwareOptions& options, const BootFfsFiles& ffs) {
  // Each input is paired with the words the message uses for it. The FFS paths come from
  // ReadBootFfsFiles, so this can run only after those files are chosen.
  std::vector<std::pair<std::string, std::string>> inputs = {{"--vbt", options.vbt},
                                                             {"--vars", options.vars},
                                                             {"--code", options.code},
                                                             {"the module FFS file", ffs.module_path.string()},
                                                             {"the stand-in FFS file", ffs.standin_path.string()},
                                                             {"the watch FFS file", ffs.watch_path.string()}};
  if (options.setup) {
    inputs.emplace_back(kSetupFileOption, *options.setup);
  }
  // Both --out and each file --keep would write are checked against every input. Any clash throws
  // UsageError before anything is booted or written.
  for (const auto& [what, path] : inputs) {
    if (options.out && SameFile(*options.out, path)) {
      throw UsageError("--out " + Quoted(*options.out) + " is the input " + what + " " + Quoted(path) +
                       "; give --out another file (nothing booted)");
    }
    if (options.keep) {
      for (const char* kept : kKeptFileNames) {
        const std::string file = (fs::path(*options.keep) / kept).string();
        if (SameFile(file, path)) {
          throw UsageError("--keep " + Quoted(*options.keep) + " would write " + Quoted(file) +
                           ", which is the input " + what + " " + Quoted(path) +
                           "; give --keep another folder (nothing booted)");
        }
      }
    }
  }
}

}  // namespace

CommandSyntax FirmwareCommand() {
  // The two added pairs make --setup and --no-setup exclusive, and --form and --module-ffs
  // exclusive, because a given module FFS file holds its own form.
  std::vector<std::pair<std::string, std::string>> conflicts =
      SetupNumberConflicts({kSetupFileOption, "--no-setup"}, true);
  conflicts.emplace_back(kSetupFileOption, "--no-setup");
  conflicts.emplace_back("--form", "--module-ffs");
  return {
      "firmware",
      "Boots the module and a platform stand-in in a firmware image (Debian's 32-bit OVMF by default) under QEMU "
      "on a display table, and compares.",
      "TABLE --board-id N --board-sub-id N\n"
      "                     (--power-on-delay MS [--enable-a N] [--enable-b N] | --setup FILE | --no-setup)\n"
      "                     [--form pe32|te | --module-ffs FILE] [--standin-ffs FILE] [--watch-ffs FILE]\n"
      "                     [--code CODE.fd] [--vars VARS.fd] [--out FILE] [--keep DIR] [--cache DIR] [--timeout S]\n"
      "                     [--count-instructions] [--gdb [--break FUNCTION] [--gdb-port N]] [--any-signature]\n"
      "                     [--json] [--strict]",
      AroundBoardAndSetup(
          {{"--vbt", ValueKind::Text, "TABLE", 0, "the display table the stand-in hands the module", true}},
          {{"--no-setup", ValueKind::Flag, "", 0, "boot with no SaSetup: deleted from the variables copy"},
           {kAnySignatureOption, ValueKind::Flag, "", 0, "boot TABLE even though it does not start with \"$VBT\""},
           {"--form", ValueKind::Text, "FORM", 0, "the module's file: pe32 (default) or te"},
           {"--module-ffs", ValueKind::Text, "FILE", 0,
            "boot this module FFS file instead of the built one (its names come from the built link map)"},
           {"--standin-ffs", ValueKind::Text, "FILE", 0, "boot this stand-in FFS file instead of the built one"},
           {"--watch-ffs", ValueKind::Text, "FILE", 0, "boot this watch FFS file instead of the built one"},
           {"--code", ValueKind::Text, "CODE.fd", 0,
            std::string("the firmware code image (the module's file in it is replaced), default ") + kDefaultOvmfCode},
           {"--vars", ValueKind::Text, "VARS.fd", 0,
            std::string("the OVMF variables image (only a copy is booted), default ") + kDefaultOvmfVars},
           {"--out", ValueKind::Text, "FILE", 0, "where the table as patched in firmware goes"},
           {"--keep", ValueKind::Text, "DIR", 0, "keep the boot's files (variables copy, debug log) in DIR"},
           {"--cache", ValueKind::Text, "DIR", 0, "where prepared firmware images are kept, default ~/.cache/peim-run"},
           {"--timeout", ValueKind::Number, "S", kLongestTimeout, "seconds the boot may take, default 120", false,
            false, kShortestTimeout},
           {"--count-instructions", ValueKind::Flag, "", 0,
            "count guest instructions (QEMU's -icount): exact, about ten times slower"},
           {"--gdb", ValueKind::Flag, "", 0,
            "start QEMU paused for gdb, with the module's symbols where it runs; prints the command that attaches"},
           {"--break", ValueKind::Text, "FUNCTION", 0, "(with --gdb) where gdb stops first, default PeimEntry"},
           {"--gdb-port", ValueKind::Number, "N", 65535, "(with --gdb) the local port, default a free one", false,
            false, 1},
           {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"},
           {"--strict", ValueKind::Flag, "", 0, "refuse, booting nothing, what would otherwise be a warning"}}),
      {},
      conflicts,
      "--vbt"};
}

// Fills the defaults: form pe32, code and vars the Debian OVMF paths, and a 120-second timeout.
// ReadBoardAndSetup fills the board numbers and the setup sources. No value is range-checked here;
// RunFirmware does that.
FirmwareOptions FirmwareOptionsFrom(const ParsedArgs& args) {
  FirmwareOptions options;
  options.vbt = *args.Text("--vbt");
  ReadBoardAndSetup(args, options);
  options.no_setup = args.Has("--no-setup");
  options.any_signature = args.Has(kAnySignatureOption);
  options.form = args.Text("--form").value_or("pe32");
  options.code = args.Text("--code").value_or(kDefaultOvmfCode);
  options.vars = args.Text("--vars").value_or(kDefaultOvmfVars);
  options.out = args.Text("--out");
  options.keep = args.Text("--keep");
  options.cache = args.Text("--cache");
  options.timeout_seconds = args.Number("--timeout").value_or(kDefaultTimeout);
  options.count_instructions = args.Has("--count-instructions");
  options.module_ffs = args.Text("--module-ffs");
  options.standin_ffs = args.Text("--standin-ffs");
  options.watch_ffs = args.Text("--watch-ffs");
  options.gdb = args.Has("--gdb");
  options.break_at = args.Text("--break");
  options.gdb_port = args.Number("--gdb-port");
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

// The order is option checks, table checks, warnings under --strict, variables and flash-size
// checks, and only then the boot. A BootFailed becomes a RuntimeError, after printing the failure
// document under --json. On success it writes --out, prints the report and warnings, and only then
// throws if the emulated run disagrees.
int RunFirmware(const FirmwareOptions& options, std::ostream& out, std::ostream& err) {
  // SetupOf needs at least one source of SaSetup; with none, it would build from numbers that were
  // never given.
  if (!options.setup_numbers.power_on_delay && !options.setup && !options.no_setup) {
    throw UsageError("give --power-on-delay MS, --setup FILE or --no-setup");
  }
  if (options.form != "pe32" && options.form != "te") {
    throw UsageError("--form " + Quoted(options.form) + " is neither pe32 nor te");
  }
  // Only an explicit --timeout 0 reaches this, since the default is 120 and kShortestTimeout is 1.
  if (options.timeout_seconds < kShortestTimeout) {
    throw UsageError("--timeout 0 leaves the boot no time");
  }
  if ((options.break_at || options.gdb_port) && !options.gdb) {
    throw UsageError(std::string(options.break_at ? "--break" : "--gdb-port") + " goes with --gdb");
  }
  // It becomes a line of the gdb script: a function, or FILE:LINE, and nothing gdb would read
  // as more than a place.
  if (options.break_at && (options.break_at->empty() ||
                           options.break_at->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"
                                                               "rstuvwxyz0123456789_:./-") != std::string::npos)) {
    // For example, --break foo.c:42 passes, while an empty value or 'main if x' (because of its
    // spaces) is refused.
    throw UsageError("--break " + Quoted(*options.break_at) +
                     " is not a function or FILE:LINE (letters, digits and _ : . / - only)");
  }
  FirmwareReport report;
  report.options = &options;
  // report.table stays as read: it is the "before" for CompareTables, and it is the input both to
  // the boot and to the emulated run.
  report.table = ReadInputFile(options.vbt, "display table");
  // Only the signature refusal can be overridden by --any-signature; the structural check that
  // follows always refuses.
  if (const std::optional<std::string> refusal = CheckDisplayTableSignature(report.table);
      refusal && !options.any_signature) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + *refusal + " (" + kAnySignatureOption +
                       " boots it all the same); nothing booted");
  }
  if (const std::optional<std::string> refusal = CheckDisplayTable(report.table)) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + *refusal);
  }
  if (report.table.size() > kLargestTable) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + std::to_string(report.table.size()) +
                       " bytes, more than the stand-in takes (" + std::to_string(kLargestTable) + ")");
  }
  // Both board numbers are dereferenced, so they must have been given. They are cast to the 16
  // bits the boot request and DisplayRunInput carry.
  const auto boardId = static_cast<uint16_t>(*options.board_id);
  const auto boardSubId = static_cast<uint16_t>(*options.board_sub_id);
  report.setup = SetupOf(options);
  // With no "SaSetup" there is nothing of it to warn about.
  report.warnings =
      DisplayWarnings(report.table, report.setup.value_or(std::vector<uint8_t>(kSaSetupSize, 0)), boardId);
  // Under --strict, any warning stops the run before the variables, the FFS files or the firmware
  // image are read or prepared.
  if (options.strict && !report.warnings.empty()) {
    throw RuntimeError(StrictRefusal(report.warnings) + "; nothing booted");
  }
  BootRequest request;
  // The variables copy is built from --vars and the setup bytes. setup_deleted records for the
  // report whether an SaSetup had to be removed from it.
  BootVariables vars = VariablesForBoot(options.vars, report.setup);
  request.vars = std::move(vars.bytes);
  report.setup_deleted = vars.setup_deleted;
  const BootFfsFiles ffs = ReadBootFfsFiles(options);
  report.form = ffs.form;
  // This runs only now because it needs the FFS paths. It still comes before PrepareImage and the
  // boot, so a clash prepares and writes nothing.
  RefuseWritingInputs(options, ffs);
  // The image must be whole 4 KiB blocks. For example, 540,672 bytes (132 blocks) pass, while
  // 540,000 bytes or an empty file are refused.
  if (request.vars.empty() || request.vars.size() % kFlashBlock != 0) {
    throw RuntimeError("variables image " + Quoted(options.vars) + " refused: " + std::to_string(request.vars.size()) +
                       " bytes, where QEMU's flash takes a non-zero multiple of 0x1000; nothing booted");
  }
  report.image = PrepareImage(options, ffs, err);
  // This is checked after PrepareImage, because only then is the code image's size known.
  if (report.image.bytes.size() + request.vars.size() > kLargestFlash) {
    throw RuntimeError("variables image " + Quoted(options.vars) + " refused: with the code image's " +
                       std::to_string(report.image.bytes.size()) + " bytes it makes " +
                       std::to_string(report.image.bytes.size() + request.vars.size()) +
                       " bytes of flash, more than the 8 MiB QEMU's machine maps; nothing booted");
  }
  // Without a firmware-files folder, symbols stays empty and the boot gets a null pointer rather
  // than failing here.
  const std::optional<fs::path> filesDir = FindFirmwareFiles(ProgramDirectory());
  const std::optional<ModuleSymbols> symbols =
      filesDir ? ModuleSymbols::Load(ffs.module, *filesDir / kModuleMapName, *filesDir / kModuleImageName,
                                     *filesDir / kModuleDebugImageName)
               : std::nullopt;

  // A private copy of the checked bytes is booted, never the cache entry by its name.
  request.code_bytes = report.image.bytes;
  request.table = report.table;
  request.board_id = boardId;
  request.board_sub_id = boardSubId;
  request.timeout_seconds = options.timeout_seconds;
  request.count_instructions = options.count_instructions;
  request.keep = options.keep;
  // The pointer refers to a local, so the request is valid only within this call.
  request.symbols = symbols ? &*symbols : nullptr;
  try {
    if (options.gdb) {
      report.boot = BootUnderGdb(options, request, filesDir, err);
    } else {
      report.boot = BootFirmware(request, err);
    }
  } catch (BootFailed& failed) {
    // Only a failure the image's bytes can cause, of an image an earlier run made, may be a
    // stale entry's: QEMU missing, or a file never dispatched for a PPI nobody installed, is not.
    if (report.image.reused && report.image.path && failed.failure.kind != kFailureQemu &&
        failed.failure.kind != kFailureNeverDispatched) {
      // The cache hint is added only for a reused image that has a path, and never for the two
      // failure kinds its bytes cannot cause.
      failed.failure.message += "; the firmware image came from the cache: " + Quoted(report.image.path->string()) +
                                " (delete it, or give --cache another folder, to prepare it again)";
    }
    // Under --json the failure document is printed before the throw, so the output holds one JSON
    // document either way.
    if (options.json) {
      PrintJson(out, FailedBootJson(report, failed.failure));
    }
    throw RuntimeError(failed.failure.message);
  }
  report.changes = CompareTables(report.table, report.boot.table);
  report.store = ReadOutputStore(report.boot.store);

  // The emulated run gets the same table, board and setup. An absent setup becomes an empty vector
  // with setup_present false, so absent is kept apart from empty.
  DisplayRunInput input;
  input.table = report.table;
  input.board_id = boardId;
  input.board_sub_id = boardSubId;
  input.setup = report.setup.value_or(std::vector<uint8_t>());
  input.setup_present = report.setup.has_value();
  // The result feeds both the printed agreement and the exit decision at the end.
  report.emulated = CompareWithEmulatedRun(input, report.boot.table, report.boot.store, report.boot.vars);

  if (options.out) {
    // The file is written before the report, so --out holds the firmware's table even when the run
    // then fails on disagreement.
    WriteFileAtomically(*options.out, report.boot.table);
  }
  report.kept = options.keep;
  if (options.json) {
    PrintJson(out, FirmwareReportJson(report));
  } else {
    PrintFirmwareReport(out, report);
  }
  PrintWarnings(err, kCommand, report.warnings);
  // A disagreement is printed in full first and then raised as a RuntimeError, so it shows in the
  // exit status.
  if (!report.emulated.Agrees()) {
    throw RuntimeError("the firmware and the emulated run disagree");
  }
  return kExitDone;
}

}  // namespace peimrun
