#include "tools/display/run_options.h"
#include "tools/display/firmware_command.h"

#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "display/vbt_layout.h"
#include "emu/platform.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "standin/standin_contract.h"
#include "tools/variables/convert_report.h"
#include "tools/display/patch_report.h"
#include "tools/display/patch_run.h"
#include "tools/display/warnings.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/file_io.h"
#include "tools/display/firmware_files.h"
#include "tools/fv/edit.h"
#include "tools/display/table_checks.h"
#include "tools/shared/json_output.h"
#include "tools/qemu/ovmf_boot.h"
#include "tools/qemu/standin_log.h"
#include "tools/store/find_variable.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/writer.h"
#include "tools/variables/store_walk.h"
#include "tools/display/table_changes.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"
#include "tools/variables/conversion_run.h"

namespace peimrun {

namespace {

namespace fs = std::filesystem;

// Used for --enable-a and --enable-b when the setup is built from options and either one is not
// given.
constexpr uint8_t kDefaultEnable = 1;
// Seconds the boot may take when --timeout is not given.
constexpr uint32_t kDefaultTimeout = 120;
constexpr uint32_t kLongestTimeout = 3600;
// Prefix of each progress line written to err, and the name handed to PrintWarnings.
constexpr char kCommand[] = "peim-run firmware";

// The folder one boot's files go to: --keep's, or a temporary one that is removed unless a
// failure's message names a file in it.
class WorkDirectory {
 public:
  // keep_ records only whether --keep was given, so a temporary folder starts out as not kept and
  // the destructor removes it.
  explicit WorkDirectory(const std::optional<std::string>& keep) : keep_(keep.has_value()) {
    std::error_code error;
    if (keep) {
      path_ = *keep;
      fs::create_directories(path_, error);
      // An existing folder is accepted as it is. A path that exists as something other than a
      // folder is refused by the is_directory check, even when create_directories reported
      // nothing.
      if (error || !fs::is_directory(path_)) {
        throw RuntimeError("cannot use --keep " + Quoted(*keep) + " as a folder" +
                           (error ? ": " + error.message() : std::string()));
      }
      // A --keep folder is used as given, so no temporary folder is made.
      return;
    }
    // mkdtemp replaces the trailing six X's in place with a unique suffix and creates the folder.
    // This needs the writable buffer that name.data() gives.
    std::string name = (fs::temp_directory_path(error) / "peim-run-firmware-XXXXXX").string();
    if (error || mkdtemp(name.data()) == nullptr) {
      throw RuntimeError("cannot make a temporary folder for the boot's files");
    }
    path_ = name;
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  // Removes the folder and all it holds, ignoring errors, unless --keep was given or Kept() was
  // called. It also runs while a thrown error unwinds out of RunFirmware.
  ~WorkDirectory() {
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

// The "SaSetup" the options give, or none for --no-setup.
std::optional<std::vector<uint8_t>> SetupOf(const FirmwareOptions& options) {
  // --no-setup wins first, then --setup FILE. Only when neither is given is the setup built from
  // the numeric options.
  if (options.no_setup) {
    return std::nullopt;
  }
  if (options.setup) {
    return ReadInputFile(*options.setup, "setup file");
  }
  // RunFirmware refuses a run that has none of --power-on-delay, --setup and --no-setup, so
  // power_on_delay is present whenever this line is reached.
  return emu::SaSetupData(static_cast<uint8_t>(options.enable_a.value_or(kDefaultEnable)),
                          static_cast<uint8_t>(options.enable_b.value_or(kDefaultEnable)),
                          static_cast<uint8_t>(*options.power_on_delay));
}

// reused is true only when an existing cache file was taken instead of being prepared now. The
// text and JSON reports print it.
struct PreparedImage {
  fs::path path;
  bool reused = false;
};

// The code image with the module's file of the chosen form and the stand-in's file in its PEI
// volume, from the cache when an earlier run made it from the same bytes.
PreparedImage PrepareImage(const FirmwareOptions& options, std::ostream& err) {
  const std::optional<fs::path> filesDir = FindFirmwareFiles(ProgramDirectory());
  if (!filesDir) {
    throw RuntimeError(std::string("cannot find the module's and the stand-in's FFS files (") + kStandInFfsName +
                       ") beside this program: run `make firmware`, or `make install`");
  }
  // RunFirmware has already refused any form other than pe32 and te, so this chooses between
  // exactly two files.
  const fs::path moduleFfs = *filesDir / (options.form == "te" ? kModuleTeFfsName : kModuleFfsName);
  const fs::path standInFfs = *filesDir / kStandInFfsName;
  const std::vector<std::vector<uint8_t>> inputs = {ReadInputFile(options.code, "firmware code image"),
                                                    ReadInputFile(moduleFfs.string(), "module FFS file"),
                                                    ReadInputFile(standInFfs.string(), "stand-in FFS file")};
  // --cache overrides the default. The default comes from the environment and may be absent.
  std::optional<fs::path> cache = options.cache ? std::optional<fs::path>(*options.cache) : DefaultCacheDirectory();
  if (!cache) {
    throw RuntimeError("no cache folder: HOME and XDG_CACHE_HOME are unset; give --cache DIR");
  }
  // The name hashes the form and all three inputs, so changing any one of them gives a different
  // cache file.
  PreparedImage image{*cache / PreparedImageName(options.form, inputs), false};
  std::error_code error;
  // A cached file is reused only when its size equals the code image's size. A file that is
  // missing, unreadable or of another size is prepared again and written over.
  if (fs::is_regular_file(image.path, error) && fs::file_size(image.path, error) == inputs[0].size() && !error) {
    err << kCommand << ": reusing the prepared firmware image " << Quoted(image.path.string()) << "\n";
    image.reused = true;
    return image;
  }
  err << kCommand << ": preparing the firmware image " << Quoted(image.path.string()) << " (the module's "
      << options.form << " file and the stand-in inserted into " << Quoted(options.code) << ")\n";
  const std::vector<fv::NewFile> files = {{Quoted(moduleFfs.string()), inputs[1]},
                                          {Quoted(standInFfs.string()), inputs[2]}};
  const hostlib::Result<fv::EditResult> inserted = fv::InsertFiles(inputs[0], files, {});
  if (!inserted) {
    throw RuntimeError("cannot insert the module and the stand-in into " + Quoted(options.code) + ": " +
                       inserted.error());
  }
  // The cache folder is made only here, when a new image has to be written.
  fs::create_directories(*cache, error);
  if (error) {
    throw RuntimeError("cannot make the cache folder " + Quoted(cache->string()) + ": " + error.message());
  }
  WriteFileAtomically(image.path.string(), inserted->bytes);
  return image;
}

// The variable name as UTF-16LE bytes, low byte first for each unit. A unit 0x1234 becomes 34 12.
std::vector<uint8_t> SaSetupName() {
  std::vector<uint8_t> name;
  for (const CHAR16 unit : kSaSetupVariableName) {
    name.push_back(static_cast<uint8_t>(unit));
    name.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return name;
}

// The variables image with every copy of "SaSetup" firmware could read deleted, as
// `vars delete` deletes it; unchanged when it holds none.
std::vector<uint8_t> WithoutSetup(const FirmwareOptions& options, std::vector<uint8_t> file,
                                  const store::StoreLocation& location) {
  // The store is read only to learn whether any copy of "SaSetup" exists. A store that cannot be
  // read refuses the run.
  const hostlib::Result<store::StoreContents> contents = store::ReadStore(file, location);
  if (!contents) {
    throw RuntimeError("variables image " + Quoted(options.vars) + " refused: " + contents.error());
  }
  const std::vector<uint8_t> name = SaSetupName();
  // With no copy present the image passes through untouched, and DeleteVariable is never called.
  if (store::ReadCopy(*contents, name, SaSetupGuid) == nullptr) {
    return file;
  }
  hostlib::Result<store::DeleteOutcome> outcome = store::DeleteVariable(file, location, name, SaSetupGuid);
  if (!outcome) {
    throw RuntimeError("cannot delete SaSetup from " + Quoted(options.vars) + ": " + outcome.error());
  }
  return std::move(outcome->file);
}

// The variables image the firmware boots: the user's, with "SaSetup" written, or without it.
std::vector<uint8_t> VarsForBoot(const FirmwareOptions& options, const std::optional<std::vector<uint8_t>>& setup) {
  // Only the bytes read here change; the file at options.vars is never written. The result is
  // written into the work folder later.
  std::vector<uint8_t> file = ReadInputFile(options.vars, "variables image");
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(file);
  if (!located) {
    throw RuntimeError("variables image " + Quoted(options.vars) + " refused: " + located.error());
  }
  // --no-setup: the firmware must boot with no "SaSetup" at all, so any copy already in the user's
  // image is deleted.
  if (!setup) {
    return WithoutSetup(options, std::move(file), *located);
  }
  store::NewVariable variable;
  variable.name = SaSetupName();
  variable.vendor = SaSetupGuid;
  variable.data = *setup;
  // Otherwise "SaSetup" is written with the bytes SetupOf chose, and the rest of the store is left
  // as SetVariable leaves it.
  hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, *located, variable);
  if (!outcome) {
    throw RuntimeError("cannot write SaSetup into " + Quoted(options.vars) + ": " + outcome.error());
  }
  return std::move(outcome->file);
}

struct Step {
  std::string name;
  EFI_STATUS status;
};

// "name 8000000E" as the stand-in writes it; none when the line is not one.
std::optional<Step> ParseStep(const std::string& line) {
  // The last space splits the line, so a step name may itself hold spaces. Exactly eight
  // characters must follow that space.
  const size_t space = line.rfind(' ');
  if (space == std::string::npos || line.size() - space - 1 != 8) {
    return std::nullopt;
  }
  uint32_t status = 0;
  const char* first = line.data() + space + 1;
  // Base 16 with no "0x" prefix, in either letter case. The end check refuses a line like "X
  // 8000000G", where parsing stops after seven digits. "Patch 8000000E" gives the name "Patch" and
  // status 0x8000000E. Eight hex digits always fit in 32 bits.
  const auto [end, error] = std::from_chars(first, first + 8, status, 16);
  if (error != std::errc() || end != first + 8) {
    return std::nullopt;
  }
  return Step{line.substr(0, space), status};
}

// The normal-format store `convert` makes of the booted variables image: its size field's bytes.
std::optional<std::vector<uint8_t>> EmulatedStore(const std::vector<uint8_t>& vars) {
  // Each failure below gives none, which Agreement reports as "the emulated run made none" and
  // which makes the run disagree.
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(vars);
  if (!located) {
    return std::nullopt;
  }
  // Copies the located store region out of the whole image.
  std::vector<uint8_t> source(vars.begin() + static_cast<std::ptrdiff_t>(located->offset),
                              vars.begin() + static_cast<std::ptrdiff_t>(located->offset + located->size));
  // A store larger than the HOB limit is cut down to its used part. If even that is too large,
  // there is no emulated store.
  if (located->size > kLargestHobStore) {
    hostlib::Result<std::vector<uint8_t>> part = store::UsedPart(vars, *located);
    if (!part || part->size() > kLargestHobStore) {
      return std::nullopt;
    }
    source = std::move(*part);
  }
  // The conversion must succeed and produce output, and that output must read back as a
  // well-formed store.
  const ConversionResult run = RunConversion(source);
  if (run.callback_status != EFI_SUCCESS || !run.output) {
    return std::nullopt;
  }
  const OutputStore store = ReadOutputStore(*run.output);
  if (!store.well_formed) {
    return std::nullopt;
  }
  // The output buffer is cut to the size its header gives, the same bytes the firmware dump is
  // compared against.
  return std::vector<uint8_t>(run.output->begin(), run.output->begin() + store.size);
}

// "agrees", or how the two differ: the count of differing bytes and the first offset.
std::string Agreement(const std::vector<uint8_t>& firmware, const std::optional<std::vector<uint8_t>>& emulated) {
  if (!emulated) {
    return "the emulated run made none";
  }
  // Equal content is checked first, so the size and byte checks below only describe a real
  // difference.
  if (firmware == *emulated) {
    return "agrees";
  }
  // When the sizes differ, both sizes are reported and no bytes are compared.
  if (firmware.size() != emulated->size()) {
    return std::to_string(firmware.size()) + " bytes in firmware, " + std::to_string(emulated->size()) + " emulated";
  }
  size_t differing = 0;
  // first starts past the end, and the first mismatch lowers it. firmware {1,2,3} against {1,9,8}
  // gives "2 bytes differ, the first at offset 1".
  size_t first = firmware.size();
  for (size_t i = 0; i < firmware.size(); ++i) {
    if (firmware[i] != (*emulated)[i]) {
      first = std::min(first, i);
      ++differing;
    }
  }
  return std::to_string(differing) + " bytes differ, the first at offset " + std::to_string(first);
}

struct FirmwareReport {
  // Non-owning. RunFirmware points it at its own argument, which outlives every use of the report.
  const FirmwareOptions* options = nullptr;
  std::vector<std::string> warnings;
  PreparedImage image;
  std::optional<std::vector<uint8_t>> setup;
  std::vector<uint8_t> table;
  std::vector<uint8_t> firmware_table;
  std::vector<uint8_t> firmware_store;
  std::vector<Step> steps;
  TableChanges changes;
  OutputStore store;
  std::string gate;  // the emulated run's gate, in words
  // Agrees compares these strings with the literal "agrees", so Agreement's wording of a match
  // must not change.
  std::string table_agreement;
  std::string store_agreement;
  double seconds = 0;
  int exit_status = 0;
  std::optional<std::string> kept;  // the --keep folder
};

// Text for the SaSetup line of the report. It names bytes 69, 71 and 72 and reads them only when
// the setup is long enough.
std::string SetupText(const std::optional<std::vector<uint8_t>>& setup) {
  if (!setup) {
    return "absent: deleted from the variables copy";
  }
  std::string text = std::to_string(setup->size()) + " bytes";
  // Keeps the indexing below within bounds when a --setup file is short.
  if (setup->size() < kSaSetupLeastSize) {
    return text + " (too short to hold bytes 69, 71 and 72)";
  }
  return text + ": DisplayPatchEnableA (69) = " + std::to_string((*setup)[kDisplayPatchEnableAOffset]) +
         ", DisplayPatchEnableB (71) = " + std::to_string((*setup)[kDisplayPatchEnableBOffset]) +
         ", PanelPowerOnDelay (72) = " + std::to_string((*setup)[kPanelPowerOnDelayOffset]) + " ms";
}

// Both the table and the store must match the emulated run.
bool Agrees(const FirmwareReport& report) {
  return report.table_agreement == "agrees" && report.store_agreement == "agrees";
}

void PrintFirmwareReport(std::ostream& out, const FirmwareReport& report) {
  // Reads only a report that RunFirmware completed past every check, so board_id and board_sub_id
  // are present and the table has passed CheckDisplayTable.
  const FirmwareOptions& options = *report.options;
  out << kCommand << ": " << Quoted(options.vbt) << " in 32-bit OVMF under QEMU, the module as " << options.form
      << "\n";
  out << "  firmware image " << Quoted(report.image.path.string())
      << (report.image.reused ? " (reused)" : " (prepared now)") << "\n";
  out << "  board          BoardId " << *options.board_id << ", BoardSubId " << *options.board_sub_id
      << " (board-information HOB)\n";
  out << "  SaSetup        " << SetupText(report.setup) << "\n";
  out << "  display table  " << report.table.size() << " bytes, table-size field "
      << LoadLe16(report.table.data() + kVbtTableSizeOffset) << ", record stride " << report.changes.stride
      << ", checksum " << Hex(report.table[kVbtChecksumOffset], 2) << "\n";
  // Every step is EFI_SUCCESS, because RunFirmware throws at the first failing step before any
  // report is printed.
  out << "  stand-in       " << report.steps.size() << " steps, each EFI_SUCCESS\n";
  out << "  gate           (emulated) " << report.gate << "\n";

  out << "\nWhat changed in the display table, in firmware:\n";
  // Identical tables print "nothing" instead of an empty list of changes.
  if (report.firmware_table == report.table) {
    out << "  nothing\n";
  } else {
    PrintTableChanges(out, report.changes);
  }
  out << "\nThe converted store, in firmware: normal-format store of " << report.store.size << " bytes\n";
  PrintStoreVariables(out, report.store);

  out << "\nemulated run (patch and convert on the same inputs): ";
  if (Agrees(report)) {
    out << "agrees byte for byte\n";
  } else {
    out << "DIFFERS: table " << report.table_agreement << "; store " << report.store_agreement << "\n";
  }
  char seconds[32];
  // The boot time is printed with two decimals.
  std::snprintf(seconds, sizeof(seconds), "%.2f", report.seconds);
  out << "boot: " << seconds << " s to the end of PEI (QEMU exit status " << report.exit_status << ")\n";
  if (report.kept) {
    out << "kept the boot's files in " << Quoted(*report.kept) << "\n";
  }
  if (options.out) {
    out << "wrote " << Quoted(*options.out) << " (" << report.firmware_table.size() << " bytes)\n";
  }
}

nlohmann::ordered_json FirmwareReportJson(const FirmwareReport& report) {
  const FirmwareOptions& options = *report.options;
  auto optionalText = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  // no_setup wins, then a --setup file. Otherwise the setup came from the numeric options.
  nlohmann::ordered_json setup = {{"source", options.no_setup ? "none" : options.setup ? "file" : "options"}};
  if (options.setup) {
    setup["path"] = *options.setup;
  }
  // The same length guard as SetupText. The three bytes are null when the setup is absent or too
  // short.
  const bool holds = report.setup && report.setup->size() >= kSaSetupLeastSize;
  auto byte = [&](uintptr_t offset) {
    return holds ? nlohmann::ordered_json((*report.setup)[offset]) : nlohmann::ordered_json(nullptr);
  };
  setup["size"] = report.setup ? nlohmann::ordered_json(report.setup->size()) : nlohmann::ordered_json(nullptr);
  setup["enable_a"] = byte(kDisplayPatchEnableAOffset);
  setup["enable_b"] = byte(kDisplayPatchEnableBOffset);
  setup["power_on_delay_ms"] = byte(kPanelPowerOnDelayOffset);
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const Step& step : report.steps) {
    // Each step carries both the status's name and its number.
    steps.push_back({{"name", step.name}, {"status", StatusName(step.status)}, {"status_value", step.status}});
  }
  // Keys come out in this order because ordered_json keeps insertion order.
  return {
      {"command", "firmware"},
      {"input", options.vbt},
      {"output", optionalText(options.out)},
      {"form", options.form},
      {"warnings", report.warnings},
      {"board", {{"id", *options.board_id}, {"sub_id", *options.board_sub_id}}},
      {"setup", setup},
      {"table",
       {{"file_size", report.table.size()},
        {"table_size", LoadLe16(report.table.data() + kVbtTableSizeOffset)},
        {"stride", report.changes.stride},
        {"checksum", report.table[kVbtChecksumOffset]}}},
      {"image",
       {{"path", report.image.path.string()},
        {"reused", report.image.reused},
        {"code", options.code},
        {"vars", options.vars}}},
      {"boot", {{"seconds", report.seconds}, {"exit_status", report.exit_status}, {"kept", optionalText(report.kept)}}},
      {"steps", steps},
      {"changes", TableChangesJson(report.changes)},
      {"store", {{"size", report.store.size}, {"variables", StoreVariablesJson(report.store)}}},
      {"emulated",
       {{"agrees", Agrees(report)}, {"table", report.table_agreement}, {"store", report.store_agreement}}},
  };
}

}  // namespace

CommandSyntax FirmwareCommand() {
  std::vector<std::pair<std::string, std::string>> conflicts;
  // Seven conflicting pairs: each of --setup and --no-setup against each of the three numeric
  // setup options, plus --setup against --no-setup. RunFirmware separately requires that one of
  // the three sources is given.
  for (const char* source : {"--setup", "--no-setup"}) {
    for (const char* number : {"--power-on-delay", "--enable-a", "--enable-b"}) {
      conflicts.emplace_back(source, number);
    }
  }
  conflicts.emplace_back("--setup", "--no-setup");
  return {"firmware",
          "Boots the module and a platform stand-in in 32-bit OVMF under QEMU on a display table, and compares.",
          "--vbt TABLE --board-id N --board-sub-id N\n"
          "                     (--power-on-delay MS [--enable-a N] [--enable-b N] | --setup FILE | --no-setup)\n"
          "                     [--form pe32|te] [--code CODE.fd] [--vars VARS.fd] [--out FILE] [--keep DIR]\n"
          "                     [--cache DIR] [--timeout S] [--count-instructions] [--any-signature] [--json] [--strict]",
          AroundBoardAndSetup(
              {{"--vbt", ValueKind::Text, "TABLE", 0, "the display table the stand-in hands the module", true}},
              {{"--no-setup", ValueKind::Flag, "", 0, "boot with no SaSetup: deleted from the variables copy"},
               {kAnySignatureOption, ValueKind::Flag, "", 0, "boot TABLE even though it does not start with \"$VBT\""},
               {"--form", ValueKind::Text, "FORM", 0, "the module's file: pe32 (default) or te"},
               {"--code", ValueKind::Text, "CODE.fd", 0, std::string("the OVMF code image, default ") + kDefaultOvmfCode},
               {"--vars", ValueKind::Text, "VARS.fd", 0,
                std::string("the OVMF variables image (only a copy is booted), default ") + kDefaultOvmfVars},
               {"--out", ValueKind::Text, "FILE", 0, "where the table as patched in firmware goes"},
               {"--keep", ValueKind::Text, "DIR", 0, "keep the boot's files (variables copy, debug log) in DIR"},
               {"--cache", ValueKind::Text, "DIR", 0, "where prepared firmware images are kept, default ~/.cache/peim-run"},
               {"--timeout", ValueKind::Number, "S", kLongestTimeout, "seconds the boot may take, default 120"},
               {"--count-instructions", ValueKind::Flag, "", 0,
                "count guest instructions (QEMU's -icount): exact, about ten times slower"},
               {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"},
               {"--strict", ValueKind::Flag, "", 0, "refuse, booting nothing, what would otherwise be a warning"}}),
          {},
          conflicts};
}

FirmwareOptions FirmwareOptionsFrom(const ParsedArgs& args) {
  FirmwareOptions options;
  // The value is dereferenced without a check.
  options.vbt = *args.Text("--vbt");
  ReadBoardAndSetup(args, options);
  options.no_setup = args.Has("--no-setup");
  options.any_signature = args.Has(kAnySignatureOption);
  // Defaults for the options that may be left out. --out, --keep and --cache stay empty when not
  // given.
  options.form = args.Text("--form").value_or("pe32");
  options.code = args.Text("--code").value_or(kDefaultOvmfCode);
  options.vars = args.Text("--vars").value_or(kDefaultOvmfVars);
  options.out = args.Text("--out");
  options.keep = args.Text("--keep");
  options.cache = args.Text("--cache");
  options.timeout_seconds = args.Number("--timeout").value_or(kDefaultTimeout);
  options.count_instructions = args.Has("--count-instructions");
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

int RunFirmware(const FirmwareOptions& options, std::ostream& out, std::ostream& err) {
  // The syntax only forbids combining setup sources. Giving none of them is refused here.
  if (!options.power_on_delay && !options.setup && !options.no_setup) {
    throw UsageError("give --power-on-delay MS, --setup FILE or --no-setup");
  }
  if (options.form != "pe32" && options.form != "te") {
    throw UsageError("--form " + Quoted(options.form) + " is neither pe32 nor te");
  }
  // Any larger limit is left to the option parser.
  if (options.timeout_seconds == 0) {
    throw UsageError("--timeout 0 leaves the boot no time");
  }
  FirmwareReport report;
  report.options = &options;
  report.table = ReadInputFile(options.vbt, "display table");
  // --any-signature waives only the "$VBT" signature check. CheckDisplayTable below still applies
  // in every case.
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
  // The board identifiers are narrowed to 16 bits. These same values go into the warnings, the
  // board file and the emulated run.
  const auto boardId = static_cast<uint16_t>(*options.board_id);
  const auto boardSubId = static_cast<uint16_t>(*options.board_sub_id);
  report.setup = SetupOf(options);
  // With no "SaSetup" there is nothing of it to warn about.
  report.warnings = DisplayWarnings(report.table, report.setup.value_or(std::vector<uint8_t>(kSaSetupSize, 0)), boardId);
  // --strict turns any warning into a refusal before the variables image is touched or the
  // firmware is prepared.
  if (options.strict && !report.warnings.empty()) {
    throw RuntimeError(StrictRefusal(report.warnings) + "; nothing booted");
  }
  const std::vector<uint8_t> vars = VarsForBoot(options, report.setup);
  // Everything up to here may throw, and it does so before the work folder exists, so such a
  // failure leaves no temporary folder behind.
  report.image = PrepareImage(options, err);

  WorkDirectory work(options.keep);
  // The boot's files are named inside the work folder. The code image stays in the cache, and only
  // the variables copy is written to by the boot.
  const qemurun::BootFiles files{report.image.path, work / "vars.fd", work / "vbt.bin", work / "board.bin",
                                 work / "debugcon.log", work / "qemu.out", options.count_instructions};
  WriteFileAtomically(files.vars.string(), vars);
  WriteFileAtomically(files.table.string(), report.table);
  // The board file holds the two identifiers as little-endian 16-bit values at their offsets.
  uint8_t board[kBoardFileSize];
  StoreLe16(board + kBoardFileIdOffset, boardId);
  StoreLe16(board + kBoardFileSubIdOffset, boardSubId);
  WriteFileAtomically(files.board.string(), board);

  err << kCommand << ": booting " << qemurun::kQemuProgram << " (time limit " << options.timeout_seconds << " s)\n";
  const hostlib::Result<qemurun::RunOutcome> run =
      qemurun::BootOvmf(files, std::chrono::seconds(options.timeout_seconds));
  if (!run) {
    throw RuntimeError(run.error());
  }
  // A timeout is a failure. The work folder is kept so the debug log can be read.
  if (run->timedOut) {
    throw RuntimeError("no end of PEI within " + std::to_string(options.timeout_seconds) +
                       " s; QEMU was stopped; debug log kept in " + work.Kept(files.log));
  }
  report.seconds = run->wallTime.count();
  report.exit_status = run->exitStatus;
  // All that comes back from the firmware is read from the debug log. The variables copy is read
  // again only for the store comparison.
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
  // Steps are checked in order, and the first damaged or failing line throws. Only successful
  // steps reach report.steps.
  for (const std::string& line : dumped->steps) {
    const std::optional<Step> step = ParseStep(line);
    if (!step) {
      throw RuntimeError("the stand-in's step line '" + Printable(line) + "' is damaged; debug log kept in " +
                         work.Kept(files.log));
    }
    if (step->status != EFI_SUCCESS) {
      throw RuntimeError("the stand-in's step " + step->name + " failed in firmware: " + StatusName(step->status) +
                         "; debug log kept in " + work.Kept(files.log));
    }
    report.steps.push_back(*step);
  }
  // Both dumps must be present before either is read with at(), which would otherwise throw.
  for (const char* dump : {kTableDumpName, kStoreDumpName}) {
    if (!dumped->dumps.contains(dump)) {
      throw RuntimeError(std::string("the stand-in dumped no ") + dump + "; debug log kept in " + work.Kept(files.log));
    }
  }
  report.firmware_table = dumped->dumps.at(kTableDumpName);
  report.firmware_store = dumped->dumps.at(kStoreDumpName);
  // The firmware must hand back a table of the input's size. CompareTables compares the two tables
  // and needs this equal size.
  if (report.firmware_table.size() != report.table.size()) {
    throw RuntimeError("the firmware dumped a table of " + std::to_string(report.firmware_table.size()) +
                       " bytes for one of " + std::to_string(report.table.size()) + "; debug log kept in " +
                       work.Kept(files.log));
  }
  report.changes = CompareTables(report.table, report.firmware_table);
  report.store = ReadOutputStore(report.firmware_store);

  DisplayRunInput input;
  input.table = report.table;
  input.board_id = boardId;
  input.board_sub_id = boardSubId;
  // The emulated run gets the same table, board and setup. setup_present keeps an absent "SaSetup"
  // distinct from an empty one.
  input.setup = report.setup.value_or(std::vector<uint8_t>());
  input.setup_present = report.setup.has_value();
  const DisplayRunResult emulated = RunDisplayPatch(input);
  const DisplayReport emulatedReport = MakeDisplayReport(input, emulated);
  report.gate = (emulatedReport.steps.armed ? "armed: " : "not armed: ") + emulatedReport.steps.gate_reason;
  report.table_agreement = Agreement(report.firmware_table, emulated.table);
  // The firmware may have written the variables image while it booted: `convert` reads it as booted.
  report.store_agreement =
      Agreement(report.firmware_store, EmulatedStore(ReadInputFile(files.vars.string(), "booted variables image")));

  // The firmware's table is written to --out before the agreement check, so it is written even
  // when the run ends by disagreeing.
  if (options.out) {
    WriteFileAtomically(*options.out, report.firmware_table);
  }
  // Reflects --keep here, because Kept() is only ever called just before a throw. The two dumps
  // are saved beside the boot's other files.
  if (work.kept()) {
    WriteFileAtomically((work / "firmware-table.bin").string(), report.firmware_table);
    WriteFileAtomically((work / "firmware-store.bin").string(), report.firmware_store);
    report.kept = options.keep;
  }
  if (options.json) {
    PrintJson(out, FirmwareReportJson(report));
  } else {
    PrintFirmwareReport(out, report);
  }
  // Warnings go to err after the report, so --json output on out stays one document.
  PrintWarnings(err, kCommand, report.warnings);
  // The report is printed first so the differences can be seen, then the disagreement throws.
  if (!Agrees(report)) {
    throw RuntimeError("the firmware and the emulated run disagree");
  }
  return kExitDone;
}

}  // namespace peimrun
