// `peim-run convert`: an authenticated variable store turned into a normal-format one by the
// module's conversion callback, the result written to a file.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tools/command_line.h"
#include "tools/variable_run.h"

namespace peimrun {

struct ConvertOptions {
  std::string in;
  std::string out;
  bool json = false;
  size_t hob_capacity = kConversionHobCapacity;  // the emulated HOB list's room
};

CommandSyntax ConvertCommand();
ConvertOptions ConvertOptionsFrom(const ParsedArgs& args);

// Writes OUT and prints the report on `out`, or on `err` when OUT is standard output; throws
// RuntimeError, leaving no OUT behind.
int RunConvert(const ConvertOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
