// Whether the module's board table has a row for a board identifier, asked of the module's
// own code so that the tool and the table cannot disagree.
#pragma once

#include <cstdint>

namespace peimrun {

bool BoardHasRow(uint16_t boardId);

}  // namespace peimrun
