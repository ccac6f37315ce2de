// What the tool needs of variable stores beyond the module's own layout
// (variable/variable_store_layout.h): the header values of a usable store, the state values a
// variable passes through, and the authenticated header fields the conversion drops.
// All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "variable/variable_store_layout.h"

namespace store {

// Store header values of a store that firmware will write to.
constexpr uint8_t kStoreFormatted = 0x5A;
constexpr uint8_t kStoreHealthy = 0xFE;

// A variable's state byte, as flash bits are cleared over its life.
constexpr uint8_t kStateHeaderValid = 0x7F;
constexpr uint8_t kStateAdded = VariableStateAdded;
constexpr uint8_t kStateInDeletedTransition = 0x3E;
constexpr uint8_t kStateDeleted = 0x3D;
constexpr uint8_t kStateDeletedAfterTransition = 0x3C;

// Authenticated header fields between the attributes and the name size.
constexpr size_t kAuthMonotonicCountOffset = 8;  // u64
constexpr size_t kAuthTimeStampOffset = 16;      // 16 bytes
constexpr size_t kAuthTimeStampSize = 16;
constexpr size_t kAuthPublicKeyIndexOffset = 32;  // u32
static_assert(kAuthMonotonicCountOffset == kAuthAttributesOffset + 4, "the count follows the attributes");
static_assert(kAuthTimeStampOffset == kAuthMonotonicCountOffset + 8, "the time stamp follows the count");
static_assert(kAuthPublicKeyIndexOffset == kAuthTimeStampOffset + kAuthTimeStampSize, "the key index follows");
static_assert(kAuthNameSizeOffset == kAuthPublicKeyIndexOffset + 4, "the name size follows the key index");
static_assert(kAuthVendorGuidOffset + 16 == kAuthHeaderSize, "the vendor GUID ends the authenticated header");
static_assert(kVendorGuidOffset + 16 == kHeaderSize, "the vendor GUID ends the normal header");
static_assert(kStoreStateOffset + 1 + 2 + 4 == kStoreHeaderSize, "two reserved fields end the store header");

// Non-volatile, boot-service and runtime access: what a setup variable is written with.
constexpr uint32_t kDefaultAttributes = 0x07;

// Never-written flash.
constexpr uint8_t kErasedByte = 0xFF;

}  // namespace store
