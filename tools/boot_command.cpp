/*
 * Builds the `boot` command. BootCommand declares its options, BootOptionsFrom copies the parsed
 * values into BootOptions, and RunBoot runs the module's display patch on the sample platform's
 * table. RunBoot fills any option that was not given from the sample constants. It collects
 * warnings before the run, prints the report as text or JSON, and only then turns a failed
 * callback into an error.
 */
#include "tools/boot_command.h"

#include "emu/platform.h"
#include "tools/display_report.h"
#include "tools/display_run.h"
#include "tools/display_warnings.h"
#include "tools/efi_names.h"
#include "tools/json_output.h"
#include "tools/sample_platform.h"
#include "tools/tool_error.h"

namespace peimrun {

// The byte-sized setup options are capped at 0xFF and the identifiers at 0xFFFF, matching the
// widths RunBoot casts them to.
CommandSyntax BootCommand() {
  auto number = [](const char* name, uint32_t max, const std::string& help) {
    return OptionSyntax{name, ValueKind::Number, "N", max, help};
  };
  return {"boot",
          "A simulated boot of the module on the built-in sample platform (the default command).",
          "",
          {number("--board-id", 0xFFFF,
                  "BoardId of the board-information HOB, default " + std::to_string(kSampleBoardId)),
           number("--board-sub-id", 0xFFFF,
                  "BoardSubId of the board-information HOB, default " + std::to_string(kSampleBoardSubId)),
           number("--enable-a", 0xFF,
                  "SaSetup byte 69, DisplayPatchEnableA, default " + std::to_string(kSampleEnableA)),
           number("--enable-b", 0xFF,
                  "SaSetup byte 71, DisplayPatchEnableB, default " + std::to_string(kSampleEnableB)),
           {"--power-on-delay", ValueKind::Number, "MS", 0xFF,
            "SaSetup byte 72, PanelPowerOnDelay in ms, default " + std::to_string(kSamplePowerOnDelayMs)},
           {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"},
           {"--strict", ValueKind::Flag, "", 0, "refuse, writing nothing, what would otherwise be a warning"}},
          {},
          {}};
}

// An option that was not given stays empty here, which is how RunBoot knows to use the sample
// default instead.
BootOptions BootOptionsFrom(const ParsedArgs& args) {
  BootOptions options;
  options.board_id = args.Number("--board-id");
  options.board_sub_id = args.Number("--board-sub-id");
  options.enable_a = args.Number("--enable-a");
  options.enable_b = args.Number("--enable-b");
  options.power_on_delay = args.Number("--power-on-delay");
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err) {
  DisplayRunInput input;
  input.table = SampleDisplayTable();
  // The cast keeps the low 16 bits; value_or supplies kSampleBoardId when --board-id was not
  // given.
  input.board_id = static_cast<uint16_t>(options.board_id.value_or(kSampleBoardId));
  input.board_sub_id = static_cast<uint16_t>(options.board_sub_id.value_or(kSampleBoardSubId));
  input.setup = emu::SaSetupData(static_cast<uint8_t>(options.enable_a.value_or(kSampleEnableA)),
                                 static_cast<uint8_t>(options.enable_b.value_or(kSampleEnableB)),
                                 static_cast<uint8_t>(options.power_on_delay.value_or(kSamplePowerOnDelayMs)));
  // Warnings come from the inputs alone, before the patch runs, so --strict can refuse without
  // running or printing anything.
  const std::vector<std::string> warnings = DisplayWarnings(input.table, input.setup, input.board_id);
  if (options.strict && !warnings.empty()) {
    throw RuntimeError(StrictRefusal(warnings));
  }

  DisplayReport report = MakeDisplayReport(input, RunDisplayPatch(input));
  report.setup_source = "sample";
  report.warnings = warnings;
  if (options.json) {
    // The "command" key is inserted first and ordered_json keeps insertion order, so it leads the
    // document ahead of the report's own keys.
    nlohmann::ordered_json document = {{"command", "boot"}};
    document.update(DisplayReportJson(report));
    PrintJson(out, document);
  } else {
    out << "peim-run boot: a simulated boot of the module on the built-in sample platform\n";
    PrintDisplayReport(out, report);
  }
  // Warnings go to `err` after the report, in both text and JSON mode, so the JSON on `out` stays
  // one document.
  PrintWarnings(err, "peim-run boot", warnings);
  // The report is printed first, so a failing PatchDisplayTable status is still shown before the
  // error is thrown.
  if (report.road.callback.happened && report.road.callback.status != EFI_SUCCESS) {
    throw RuntimeError("PatchDisplayTable returned " + StatusName(report.road.callback.status));
  }
  return kExitDone;
}

}  // namespace peimrun
