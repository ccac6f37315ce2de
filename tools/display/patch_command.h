// `peim-run patch`: the module run on the user's display table, the result written to a file.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/shared/command_line.h"
#include "tools/shared/setup_options.h"

namespace peimrun {

struct PatchOptions {
  std::string vbt;
  std::string out;
  std::optional<uint32_t> board_id;
  std::optional<uint32_t> board_sub_id;
  SetupNumbers setup_numbers;        // --power-on-delay, --enable-a, --enable-b as given
  std::optional<std::string> setup;  // none: setup built from the options
  bool any_signature = false;        // take a table that does not start with "$VBT"
  bool json = false;
  bool strict = false;  // warnings are errors
};

CommandSyntax PatchCommand();
PatchOptions PatchOptionsFrom(const ParsedArgs& args);

// Writes OUT, prints the report on `out` and the warnings on `err`; throws UsageError or
// RuntimeError, leaving no OUT behind.
int RunPatch(const PatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
