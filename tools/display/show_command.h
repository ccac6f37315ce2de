// `peim-run show`: a display table as the module sees it, and what a board's row would change
// in it. It reads the table and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/shared/command_line.h"

namespace peimrun {

struct ShowOptions {
  std::string vbt;
  std::optional<uint32_t> board_id;  // given with board_sub_id, or not at all
  std::optional<uint32_t> board_sub_id;
  bool any_signature = false;  // take a table that does not start with "$VBT"
  bool json = false;
  bool strict = false;  // warnings are errors
};

CommandSyntax ShowCommand();
ShowOptions ShowOptionsFrom(const ParsedArgs& args);

// Prints the report on `out` and the warnings on `err`; throws UsageError, or RuntimeError
// for a table `patch` would refuse and, with `strict`, for a warning, printing no report.
int RunShow(const ShowOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
