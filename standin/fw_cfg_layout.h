// QEMU's firmware configuration device as the stand-in reads it: a selector port and a data
// port that yields the selected item's bytes one read at a time.
#pragma once

#include <stdint.h>

constexpr uint16_t kFwCfgSelectorPort = 0x510;  // u16 write: the item to read
constexpr uint16_t kFwCfgDataPort = 0x511;      // u8 reads, each advancing

constexpr uint16_t kFwCfgSignatureItem = 0x0000;  // reads "QEMU"
inline constexpr char kFwCfgSignature[] = "QEMU";
constexpr uint16_t kFwCfgDirectoryItem = 0x0019;

// The directory: a big-endian u32 count, then one entry per file.
constexpr uint32_t kFwCfgCountSize = 4;
// Far more files than any machine type has slots for.
constexpr uint32_t kFwCfgLargestCount = 4096;
constexpr uint32_t kFwCfgEntrySizeOffset = 0;      // big-endian u32
constexpr uint32_t kFwCfgEntrySelectorOffset = 4;  // big-endian u16
constexpr uint32_t kFwCfgEntryNameOffset = 8;      // NUL-terminated, after a u16 reserved
constexpr uint32_t kFwCfgNameSize = 56;
constexpr uint32_t kFwCfgEntrySize = kFwCfgEntryNameOffset + kFwCfgNameSize;
static_assert(kFwCfgEntrySize == 64, "a directory entry is 64 bytes");
