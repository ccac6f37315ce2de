#include "tools/display/run_options.h"

namespace peimrun {

std::vector<OptionSyntax> BoardAndSetupOptions() {
  return {{"--board-id", ValueKind::Number, "N", 0xFFFF, "BoardId of the board-information HOB", true},
          {"--board-sub-id", ValueKind::Number, "N", 0xFFFF, "BoardSubId of the board-information HOB", true},
          {"--power-on-delay", ValueKind::Number, "MS", 0xFF, "SaSetup byte 72, PanelPowerOnDelay in ms"},
          {"--enable-a", ValueKind::Number, "N", 0xFF, "SaSetup byte 69, DisplayPatchEnableA, default 1"},
          {"--enable-b", ValueKind::Number, "N", 0xFF, "SaSetup byte 71, DisplayPatchEnableB, default 1"},
          {"--setup", ValueKind::Text, "FILE", 0, "the whole SaSetup variable, instead of the three numbers"}};
}

std::vector<OptionSyntax> AroundBoardAndSetup(std::initializer_list<OptionSyntax> before,
                                              std::initializer_list<OptionSyntax> after) {
  std::vector<OptionSyntax> options(before);
  for (OptionSyntax& shared : BoardAndSetupOptions()) {
    options.push_back(std::move(shared));
  }
  options.insert(options.end(), after);
  return options;
}

}  // namespace peimrun
