// BoardInfo: the board-information GUID HOB's data, as the board code lays it out.
#pragma once

#include <stdint.h>

constexpr uintptr_t kBoardIdOffset = 216;     // u16: selects the row of the board table
constexpr uintptr_t kBoardSubIdOffset = 218;  // u16: refines some rows
constexpr uintptr_t kBoardInfoLeastSize = kBoardSubIdOffset + 2;
