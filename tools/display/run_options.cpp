/*
 * Supplies the board and setup option syntax shared by display-table commands, and splices it
 * between a command's own leading and trailing options.
 */
#include "tools/display/run_options.h"

namespace peimrun {

std::vector<OptionSyntax> BoardAndSetupOptions() {
  std::vector<OptionSyntax> options = {
      {"--board-id", ValueKind::Number, "N", 0xFFFF, "BoardId of the board-information HOB", true},
      {"--board-sub-id", ValueKind::Number, "N", 0xFFFF, "BoardSubId of the board-information HOB", true}};
  for (OptionSyntax& setup : SetupOptions(SetupUse::kDelayOrFile)) {
    options.push_back(std::move(setup));
  }
  return options;
}

std::vector<OptionSyntax> AroundBoardAndSetup(std::initializer_list<OptionSyntax> before,
                                              std::initializer_list<OptionSyntax> after) {
  // The order follows help order: `before`, then the shared options, then `after`.
  std::vector<OptionSyntax> options(before);
  for (OptionSyntax& shared : BoardAndSetupOptions()) {
    options.push_back(std::move(shared));
  }
  options.insert(options.end(), after);
  return options;
}

}  // namespace peimrun
