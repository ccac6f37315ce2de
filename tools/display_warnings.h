// What the tool notices about a display-patch run's inputs that the module does not check
// (and must not): a checksum that did not balance before the patch, a setup variable of
// another size than "SaSetup", a board the board table has no row for. The run goes ahead;
// `--strict` makes them errors.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace peimrun {

// One sentence per finding, in the order: checksum, setup, board. `table` must have passed
// CheckDisplayTable.
std::vector<std::string> DisplayWarnings(std::span<const uint8_t> table, std::span<const uint8_t> setup,
                                         uint16_t boardId);

// One line per warning, `COMMAND: warning: ...`, control characters escaped.
void PrintWarnings(std::ostream& err, const std::string& command, const std::vector<std::string>& warnings);

// The error `--strict` makes of the warnings: the first one, and how many more there are.
std::string StrictRefusal(const std::vector<std::string>& warnings);

}  // namespace peimrun
