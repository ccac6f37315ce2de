// `peim-run boot`: a simulated boot of the module on the built-in sample platform.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "tools/shared/command_line.h"
#include "tools/shared/setup_options.h"

namespace peimrun {

struct BootOptions {
  std::optional<uint32_t> board_id;
  std::optional<uint32_t> board_sub_id;
  SetupNumbers setup_numbers;  // --power-on-delay, --enable-a, --enable-b as given
  bool json = false;
  bool strict = false;  // warnings are errors
};

CommandSyntax BootCommand();
BootOptions BootOptionsFrom(const ParsedArgs& args);

// Prints the report on `out` and the warnings on `err`; throws RuntimeError when the callback
// fails, or, with `strict`, before the run when there is a warning.
int RunBoot(const BootOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
