// The silicon policy's configuration block table: a header, then blocks that follow one
// another, each named by a GUID in a header shaped like a GUID HOB's.
#pragma once

#include "include/efi_types.h"

// ConfigBlockTable: the table header.
constexpr uintptr_t kConfigTableSizeOffset = 2;        // u16: bytes of the whole table
constexpr uintptr_t kConfigTableCountOffset = 30;      // u16: number of blocks
constexpr uintptr_t kConfigTableAvailableOffset = 32;  // u32: not read
constexpr uintptr_t kConfigTableBlocksOffset = 36;     // the first block starts here
static_assert(kConfigTableBlocksOffset == kConfigTableAvailableOffset + 4,
              "the table header ends with its available-size field");

// ConfigBlock: the block header, shaped like a GUID HOB header (EFI_HOB_GUID_TYPE).
constexpr uintptr_t kConfigBlockSizeOffset = 2;  // u16: bytes of the block, header included
constexpr uintptr_t kConfigBlockGuidOffset = 8;  // EFI_GUID naming the block
constexpr uintptr_t kConfigBlockHeaderSize = 24;
static_assert(kConfigBlockHeaderSize == kConfigBlockGuidOffset + sizeof(EFI_GUID), "a block header ends with its GUID");
