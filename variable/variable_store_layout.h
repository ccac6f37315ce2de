// Variable store layouts: the store header shared by both formats, the authenticated
// variable header of the source store and the normal one of the output store.
#pragma once

#include "include/efi_types.h"

// VariableStoreHeader: begins the data of both store HOBs.
constexpr uintptr_t kStoreSignatureOffset = 0;  // EFI_GUID: the store's format
constexpr uintptr_t kStoreSizeOffset = 16;      // u32: bytes of the store, header included
constexpr uintptr_t kStoreFormatOffset = 20;    // u8
constexpr uintptr_t kStoreStateOffset = 21;     // u8
constexpr uintptr_t kStoreReservedOffset = 22;  // u16, then u32: neither read nor written
constexpr uintptr_t kStoreHeaderSize = 28;
static_assert(kStoreStateOffset == kStoreFormatOffset + 1, "the format and state bytes are adjacent");
static_assert(kStoreHeaderSize == kStoreReservedOffset + 2 + 4, "the store header ends with its reserved fields");

constexpr uint16_t kVariableStartMarker = 0x55AA;
constexpr uint8_t kVariableStateAdded = 0x3F;
constexpr uint8_t kVariableStateUnset = 0xFF;
constexpr uint32_t kVariableFieldUnset = 0xFFFFFFFF;

// AuthVariableHeader: the authenticated variable header of the source store.
constexpr uintptr_t kAuthStartMarkerOffset = 0;      // u16
constexpr uintptr_t kAuthStateOffset = 2;            // u8
constexpr uintptr_t kAuthReservedOffset = 3;         // u8
constexpr uintptr_t kAuthAttributesOffset = 4;       // u32
constexpr uintptr_t kAuthMonotonicCountOffset = 8;   // u64: not carried over
constexpr uintptr_t kAuthTimeStampOffset = 16;       // 16 bytes: not carried over
constexpr uintptr_t kAuthPublicKeyIndexOffset = 32;  // u32: not carried over
constexpr uintptr_t kAuthNameSizeOffset = 36;        // u32
constexpr uintptr_t kAuthDataSizeOffset = 40;        // u32
constexpr uintptr_t kAuthVendorGuidOffset = 44;      // EFI_GUID
constexpr uintptr_t kAuthHeaderSize = 60;            // the name follows, then the data
static_assert(kAuthHeaderSize == kAuthVendorGuidOffset + sizeof(EFI_GUID), "the header ends with its vendor GUID");

// VariableHeader: the normal variable header of the output store.
constexpr uintptr_t kStartMarkerOffset = 0;  // u16
constexpr uintptr_t kStateOffset = 2;        // u8
constexpr uintptr_t kReservedOffset = 3;     // u8
constexpr uintptr_t kAttributesOffset = 4;   // u32
constexpr uintptr_t kNameSizeOffset = 8;     // u32
constexpr uintptr_t kDataSizeOffset = 12;    // u32
constexpr uintptr_t kVendorGuidOffset = 16;  // EFI_GUID
constexpr uintptr_t kHeaderSize = 32;        // the name follows, then the data
static_assert(kHeaderSize == kVendorGuidOffset + sizeof(EFI_GUID), "the header ends with its vendor GUID");

// The normal header is the authenticated one without the monotonic count, time stamp and key
// index: the fields before them keep their offsets, and the fields after them, then the name
// and the data, keep their order and spacing. A variable is carried over in those two runs.
constexpr uintptr_t kLeadingFieldsSize = kAuthMonotonicCountOffset;
static_assert(kStartMarkerOffset == kAuthStartMarkerOffset && kStateOffset == kAuthStateOffset &&
                  kReservedOffset == kAuthReservedOffset && kAttributesOffset == kAuthAttributesOffset &&
                  kNameSizeOffset == kLeadingFieldsSize,
              "the leading fields keep their offsets");
static_assert(kAuthTimeStampOffset == kAuthMonotonicCountOffset + 8 &&
                  kAuthPublicKeyIndexOffset == kAuthTimeStampOffset + 16 &&
                  kAuthNameSizeOffset == kAuthPublicKeyIndexOffset + 4,
              "the dropped fields lie between the leading and the trailing ones");
static_assert(kAuthDataSizeOffset - kAuthNameSizeOffset == kDataSizeOffset - kNameSizeOffset &&
                  kAuthVendorGuidOffset - kAuthNameSizeOffset == kVendorGuidOffset - kNameSizeOffset &&
                  kAuthHeaderSize - kAuthNameSizeOffset == kHeaderSize - kNameSizeOffset,
              "the trailing fields keep their order and spacing");

// Every variable header in either store starts 4-byte aligned.
constexpr uintptr_t kVariableAlignment = 4;
constexpr uintptr_t Align4(uintptr_t x) { return (x + (kVariableAlignment - 1)) & ~(kVariableAlignment - 1); }
