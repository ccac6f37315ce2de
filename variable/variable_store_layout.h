// Variable store layouts: the store header shared by both formats, the authenticated
// variable header of the source store and the normal one of the output store.
#pragma once

#include <stdint.h>

constexpr uintptr_t kStoreSignatureOffset = 0;  // EFI_GUID: the store's format
constexpr uintptr_t kStoreSizeOffset = 16;      // u32: bytes of the store, header included
constexpr uintptr_t kStoreFormatOffset = 20;    // u8
constexpr uintptr_t kStoreStateOffset = 21;     // u8
constexpr uintptr_t kStoreHeaderSize = 28;

constexpr uint16_t kVariableStartMarker = 0x55AA;
constexpr uint8_t VariableStateAdded = 0x3F;
constexpr uint8_t kVariableStateUnset = 0xFF;
constexpr uint32_t kVariableFieldUnset = 0xFFFFFFFF;

// Authenticated variable header (source store).
constexpr uintptr_t kAuthStartMarkerOffset = 0;  // u16
constexpr uintptr_t kAuthStateOffset = 2;        // u8
constexpr uintptr_t kAuthReservedOffset = 3;     // u8
constexpr uintptr_t kAuthAttributesOffset = 4;   // u32
constexpr uintptr_t kAuthNameSizeOffset = 36;    // u32
constexpr uintptr_t kAuthDataSizeOffset = 40;    // u32
constexpr uintptr_t kAuthVendorGuidOffset = 44;  // EFI_GUID
constexpr uintptr_t kAuthHeaderSize = 60;        // the name follows, then the data

// Normal variable header (output store).
constexpr uintptr_t kStartMarkerOffset = 0;  // u16
constexpr uintptr_t kStateOffset = 2;        // u8
constexpr uintptr_t kReservedOffset = 3;     // u8
constexpr uintptr_t kAttributesOffset = 4;   // u32
constexpr uintptr_t kNameSizeOffset = 8;     // u32
constexpr uintptr_t kDataSizeOffset = 12;    // u32
constexpr uintptr_t kVendorGuidOffset = 16;  // EFI_GUID
constexpr uintptr_t kHeaderSize = 32;        // the name follows, then the data

// Every variable header in either store starts 4-byte aligned.
constexpr uintptr_t kVariableAlignment = 4;
constexpr uintptr_t Align4(uintptr_t x) { return (x + (kVariableAlignment - 1)) & ~(kVariableAlignment - 1); }
