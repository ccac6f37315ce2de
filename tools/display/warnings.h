// What the tool notices about a display-patch run's inputs that the module does not check
// (and must not): a checksum that did not balance before the patch, a setup variable of
// another size than "SaSetup", a board the board table has no row for. The run goes ahead;
// `--strict` makes them errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/shared/warning_lines.h"

namespace peimrun {

// "the N bytes the table-size field covers sum to 0xNN, not 0", or none when they balance.
// `table` must have passed CheckDisplayTable.
std::optional<std::string> UnbalancedSum(std::span<const uint8_t> table);

// "board N has no row", or none when the board table has a row for it.
std::optional<std::string> NoBoardRow(uint16_t boardId);

// One sentence per finding, in the order: checksum, setup, board. `table` must have passed
// CheckDisplayTable.
std::vector<std::string> DisplayWarnings(std::span<const uint8_t> table, std::span<const uint8_t> setup,
                                         uint16_t boardId);

}  // namespace peimrun
