#include "tools/display/board_rows.h"

#include <algorithm>
#include <cstring>

#include "display/board_info_layout.h"
#include "display/board_ports.h"
#include "include/le_access.h"

namespace peimrun {

namespace {

// Every field a row writes differs from this fill, and the bits rows OR in (LSPCON 0x04,
// Type-C 0x01) are clear in it, so any write of any row shows as a changed byte.
constexpr uint8_t kScratchFill = 0x5A;

// The only sub-identifiers a row tests are 96 (rows 3-19: the Type-C flag, beside writes made
// for every sub-identifier) and 102, 103, 105 (board 66: the whole row). 103 opens both.
constexpr uint16_t kSubIdOpeningEveryRow = 103;

}  // namespace

// A row is whatever PatchBoardPorts does for the identifier: probing the module's code on
// scratch records, rather than keeping a list of identifiers here, keeps the tool's warning
// in step with the table however the table changes. Board 66 with a sub-identifier its row
// does not open still has a row (it changes nothing for that board), and is not warned of.
bool BoardHasRow(uint16_t boardId) {
  UINT8 scratch[kChildDeviceCount][kChildDeviceLeastStride];
  std::memset(scratch, kScratchFill, sizeof(scratch));
  UINT8* const records[kChildDeviceCount] = {scratch[0], scratch[1], scratch[2], scratch[3],
                                             scratch[4], scratch[5], scratch[6], scratch[7]};
  UINT8 boardInfo[kBoardInfoLeastSize] = {};
  StoreLe16(boardInfo + kBoardIdOffset, boardId);
  StoreLe16(boardInfo + kBoardSubIdOffset, kSubIdOpeningEveryRow);
  PatchBoardPorts(records, boardInfo);
  const UINT8* const bytes = &scratch[0][0];
  return std::any_of(bytes, bytes + sizeof(scratch), [](UINT8 byte) { return byte != kScratchFill; });
}

}  // namespace peimrun
