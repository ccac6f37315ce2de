// The options that describe the board and "SaSetup" to a run of the module on a user's table:
// `patch` runs it on the emulated Foundation and `firmware` in OVMF, with the same words.
#pragma once

#include <initializer_list>
#include <vector>

#include "tools/shared/command_line.h"
#include "tools/shared/setup_options.h"

namespace peimrun {

// --board-id, --board-sub-id, --power-on-delay, --enable-a, --enable-b and --setup.
std::vector<OptionSyntax> BoardAndSetupOptions();

// `before`, the board and setup options, then `after`: a command's options in help order.
std::vector<OptionSyntax> AroundBoardAndSetup(std::initializer_list<OptionSyntax> before,
                                              std::initializer_list<OptionSyntax> after);

// What those options gave, into the fields of the same names that each command's options have.
template <typename Options>
void ReadBoardAndSetup(const ParsedArgs& args, Options& options) {
  options.board_id = args.Number("--board-id");
  options.board_sub_id = args.Number("--board-sub-id");
  options.setup_numbers = ReadSetupNumbers(args);
  options.setup = args.Text(kSetupFileOption);
}

}  // namespace peimrun
