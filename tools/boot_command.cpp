#include "tools/boot_command.h"

#include <CLI/CLI.hpp>

#include "emu/platform.h"
#include "tools/display_report.h"
#include "tools/display_run.h"
#include "tools/display_warnings.h"
#include "tools/efi_names.h"
#include "tools/json_output.h"
#include "tools/numbers.h"
#include "tools/sample_platform.h"
#include "tools/tool_error.h"

namespace peimrun {

void AddBootOptions(CLI::App& command, BootOptions& options) {
  AddNumberOption(command, "--board-id", options.board_id, 0xFFFF,
                  "BoardId of the board-information HOB (default " + std::to_string(kSampleBoardId) + ")");
  AddNumberOption(command, "--board-sub-id", options.board_sub_id, 0xFFFF,
                  "BoardSubId of the board-information HOB (default " + std::to_string(kSampleBoardSubId) + ")");
  AddNumberOption(command, "--enable-a", options.enable_a, 0xFF,
                  "SaSetup byte 69, DisplayPatchEnableA (default " + std::to_string(kSampleEnableA) + ")");
  AddNumberOption(command, "--enable-b", options.enable_b, 0xFF,
                  "SaSetup byte 71, DisplayPatchEnableB (default " + std::to_string(kSampleEnableB) + ")");
  AddNumberOption(command, "--power-on-delay", options.power_on_delay, 0xFF,
                  "SaSetup byte 72, PanelPowerOnDelay in ms (default " + std::to_string(kSamplePowerOnDelayMs) + ")");
  command.add_flag("--json", options.json, "print one JSON document instead of the text report");
  command.add_flag("--strict", options.strict, "refuse what would otherwise be a warning");
}

int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err) {
  DisplayRunInput input;
  input.table = SampleDisplayTable();
  input.board_id = static_cast<uint16_t>(options.board_id.value_or(kSampleBoardId));
  input.board_sub_id = static_cast<uint16_t>(options.board_sub_id.value_or(kSampleBoardSubId));
  input.setup = emu::SaSetupData(static_cast<uint8_t>(options.enable_a.value_or(kSampleEnableA)),
                                 static_cast<uint8_t>(options.enable_b.value_or(kSampleEnableB)),
                                 static_cast<uint8_t>(options.power_on_delay.value_or(kSamplePowerOnDelayMs)));
  const std::vector<std::string> warnings = DisplayWarnings(input.table, input.board_id);
  if (options.strict && !warnings.empty()) {
    throw RuntimeError(StrictRefusal(warnings));
  }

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
  if (report.road.callback.happened && report.road.callback.status != EFI_SUCCESS) {
    throw RuntimeError("PatchDisplayTable returned " + StatusName(report.road.callback.status));
  }
  return kExitDone;
}

}  // namespace peimrun
