// How every command says what it noticed and went ahead with: one line each on standard
// error, and the error `--strict` makes of them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace peimrun {

// One line per warning, `COMMAND: warning: ...`, control characters escaped.
void PrintWarnings(std::ostream& err, const std::string& command, const std::vector<std::string>& warnings);

// The error `--strict` makes of the warnings: the first one, and how many more there are.
std::string StrictRefusal(const std::vector<std::string>& warnings);

}  // namespace peimrun
