#include "tools/display/board_rows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

// PatchBoardPorts on the eight records that start at `first`, `stride` bytes apart, for the
// board `boardId`, `boardSubId`.
void ApplyBoardRow(UINT8* first, size_t stride, uint16_t boardId, uint16_t boardSubId) {
  UINT8* records[kChildDeviceCount];
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    records[k] = first + k * stride;
  }
  UINT8 boardInfo[kBoardInfoLeastSize] = {};
  StoreLe16(boardInfo + kBoardIdOffset, boardId);
  StoreLe16(boardInfo + kBoardSubIdOffset, boardSubId);
  PatchBoardPorts(records, boardInfo);
}

}  // namespace

// A row is whatever PatchBoardPorts does for the identifier: probing the module's code on
// scratch records, rather than keeping a list of identifiers here, keeps the tool's warning
// in step with the table however the table changes. Board 66 with a sub-identifier its row
// does not open still has a row (it changes nothing for that board), and is not warned of.
bool BoardHasRow(uint16_t boardId) {
  UINT8 scratch[kChildDeviceCount * kChildDeviceLeastStride];
  std::memset(scratch, kScratchFill, sizeof(scratch));
  ApplyBoardRow(scratch, kChildDeviceLeastStride, boardId, kSubIdOpeningEveryRow);
  return std::any_of(std::begin(scratch), std::end(scratch), [](UINT8 byte) { return byte != kScratchFill; });
}

std::vector<uint8_t> WithBoardRow(std::span<const uint8_t> table, uint16_t boardId, uint16_t boardSubId) {
  // Records 5 to 7, which no row writes, may reach past the file; the copy reaches as far, so
  // that every record reference points into it.
  const size_t stride = table[kChildDeviceStrideOffset];
  std::vector<uint8_t> copy(table.begin(), table.end());
  copy.resize(std::max(copy.size(), kChildDeviceArrayOffset + kChildDeviceCount * stride));
  ApplyBoardRow(copy.data() + kChildDeviceArrayOffset, stride, boardId, boardSubId);
  copy.resize(table.size());
  return copy;
}

}  // namespace peimrun
