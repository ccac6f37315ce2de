#include "policy/config_block.h"

#include "hob/primitives.h"
#include "include/le_access.h"
#include "policy/config_block_layout.h"

EFI_STATUS FindConfigBlock(const VOID* table, const EFI_GUID* guid, VOID** block) {
  const UINT32 total = LoadLe16(ByteAt(table, kConfigTableSizeOffset));
  UINT32 offset = kConfigTableBlocksOffset;
  // Counts down the blocks the table says it holds.
  for (UINT16 left = LoadLe16(ByteAt(table, kConfigTableCountOffset)); left != 0; --left) {
    // The whole block header, GUID included, must lie inside the table before it is read.
    // offset only grows while it stays within a 16-bit total, so it cannot wrap.
    if (!FitsWithin(total, offset, kConfigBlockHeaderSize)) {
      return EFI_NOT_FOUND;
    }
    const uint8_t* candidate = ByteAt(table, offset);
    if (GuidEquals(candidate + kConfigBlockGuidOffset, guid)) {
      *block = const_cast<uint8_t*>(candidate);
      return EFI_SUCCESS;
    }
    offset += LoadLe16(candidate + kConfigBlockSizeOffset);
  }
  return EFI_NOT_FOUND;
}
