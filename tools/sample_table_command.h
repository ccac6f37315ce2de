// `peim-run sample-table`: the built-in sample platform's display table written to a file, a
// table to try `patch` on before patching one's own.
#pragma once

#include <ostream>
#include <string>

#include "tools/command_line.h"

namespace peimrun {

struct SampleTableOptions {
  std::string out;
};

CommandSyntax SampleTableCommand();
SampleTableOptions SampleTableOptionsFrom(const ParsedArgs& args);

// Writes OUT and prints one line on `out`; throws RuntimeError, leaving no OUT behind.
int RunSampleTable(const SampleTableOptions& options, std::ostream& out);

}  // namespace peimrun
