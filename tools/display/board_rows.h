// Whether the module's board table has a row for a board identifier, asked of the module's
// own code so that the tool and the table cannot disagree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace peimrun {

bool BoardHasRow(uint16_t boardId);

// `table` as the board's row leaves it: the module's PatchBoardPorts run on the eight records
// of a copy, and nothing else done (no delays, no checksum). `table` must have passed
// CheckDisplayTable.
std::vector<uint8_t> WithBoardRow(std::span<const uint8_t> table, uint16_t boardId, uint16_t boardSubId);

}  // namespace peimrun
