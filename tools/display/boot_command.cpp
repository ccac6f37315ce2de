/*
 * Builds the `boot` command for the display patch on the sample platform. The command's setup
 * options come from the shared setup-option table with the sample defaults. RunBoot resolves board
 * identifiers and setup data against the sample constants, then computes warnings, which --strict
 * turns into a refusal before the run. It prints the report as text or JSON, sends warnings to
 * `err`, and finally throws if the patch callback ran and failed.
 */
#include "tools/display/boot_command.h"

#include "tools/display/patch_report.h"
#include "tools/display/patch_run.h"
#include "tools/display/sample_platform.h"
#include "tools/display/warnings.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/json_output.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

CommandSyntax BootCommand() {
  auto number = [](const char* name, uint32_t max, const std::string& help) {
    return OptionSyntax{name, ValueKind::Number, "N", max, help};
  };
  // The two identifier options come first and the setup options follow, so the help lists them in
  // that order before the flags.
  std::vector<OptionSyntax> options = {
      number("--board-id", 0xFFFF, "BoardId of the board-information HOB, default " + std::to_string(kSampleBoardId)),
      number("--board-sub-id", 0xFFFF,
             "BoardSubId of the board-information HOB, default " + std::to_string(kSampleBoardSubId))};
  // SetupOptions is given the sample setup, so each setup option's help can quote the sample
  // default.
  for (OptionSyntax& setup : SetupOptions(SetupUse::kSampleDefaults, kSampleSetup)) {
    options.push_back(std::move(setup));
  }
  options.push_back({"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"});
  options.push_back({"--strict", ValueKind::Flag, "", 0, "refuse, writing nothing, what would otherwise be a warning"});
  return {"boot", "A simulated boot of the module on the built-in sample platform (the default command).",
          "",     std::move(options),
          {},     {}};
}

BootOptions BootOptionsFrom(const ParsedArgs& args) {
  BootOptions options;
  options.board_id = args.Number("--board-id");
  options.board_sub_id = args.Number("--board-sub-id");
  options.setup_numbers = ReadSetupNumbers(args);
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err) {
  DisplayRunInput input;
  input.table = SampleDisplayTable();
  input.board_id = static_cast<uint16_t>(options.board_id.value_or(kSampleBoardId));
  input.board_sub_id = static_cast<uint16_t>(options.board_sub_id.value_or(kSampleBoardSubId));
  // SetupData fills every setup number not given on the command line from kSampleSetup.
  input.setup = SetupData(options.setup_numbers, kSampleSetup);
  const std::vector<std::string> warnings = DisplayWarnings(input.table, input.setup, input.board_id);
  if (options.strict && !warnings.empty()) {
    throw RuntimeError(StrictRefusal(warnings));
  }

  // RunDisplayPatch runs first and MakeDisplayReport then combines its steps with the inputs; the
  // warnings are attached afterwards.
  DisplayReport report = MakeDisplayReport(input, RunDisplayPatch(input));
  report.setup_source = "sample";
  report.warnings = warnings;
  if (options.json) {
    nlohmann::ordered_json document = {{"command", "boot"}};
    document.update(DisplayReportJson(report));
    PrintJson(out, document);
  } else {
    out << "peim-run boot: a simulated boot of the module on the built-in sample platform\n";
    PrintDisplayReport(out, report);
  }
  PrintWarnings(err, "peim-run boot", warnings);
  // The callback is checked only if it happened; a run in which it never happened ends with
  // kExitDone.
  if (report.steps.callback.happened && report.steps.callback.status != EFI_SUCCESS) {
    throw RuntimeError("PatchDisplayTable returned " + StatusName(report.steps.callback.status));
  }
  return kExitDone;
}

}  // namespace peimrun
