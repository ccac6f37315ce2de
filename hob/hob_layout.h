// HOB list layouts fixed by the PI specification. HOBs start 8-byte aligned, so the
// headers are read as the aligned structs the ABI defines.
#pragma once

#include "include/efi_types.h"

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header is 8 bytes");

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name follows the generic header");

// Byte offsets within a HOB's generic header and a GUID HOB's header.
constexpr uintptr_t kHobTypeOffset = offsetof(EFI_HOB_GENERIC_HEADER, HobType);
constexpr uintptr_t kHobLengthOffset = offsetof(EFI_HOB_GENERIC_HEADER, HobLength);
constexpr uintptr_t kHobReservedOffset = offsetof(EFI_HOB_GENERIC_HEADER, Reserved);
constexpr uintptr_t kGuidHobNameOffset = offsetof(EFI_HOB_GUID_TYPE, Name);

// The handoff HOB heads every list the Foundation builds; its end-of-list address bounds walks.
constexpr UINT16 kHandoffHobLength = 56;
constexpr uintptr_t kHandoffVersionOffset = 8;            // u32
constexpr uintptr_t kHandoffMemoryTopOffset = 16;         // u64
constexpr uintptr_t kHandoffMemoryBottomOffset = 24;      // u64
constexpr uintptr_t kHandoffFreeMemoryTopOffset = 32;     // u64
constexpr uintptr_t kHandoffFreeMemoryBottomOffset = 40;  // u64
constexpr uintptr_t kHandoffEndOfHobListOffset = 48;      // u64: address of the end-of-list HOB
static_assert(kHandoffHobLength == kHandoffEndOfHobListOffset + 8, "the handoff HOB ends with its end-of-list address");

// The Foundation rounds lengths to 8; past this the 16-bit length field cannot hold the HOB.
constexpr UINT32 kMaxHobLength = 0xFFF8;
