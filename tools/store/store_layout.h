// What the tool needs of variable stores beyond the module's own layout
// (variable/variable_store_layout.h): the header values of a usable store, the states a
// variable passes through besides the module's kVariableStateAdded, the attributes a new
// variable gets, and the erased byte.
#pragma once

#include <cstdint>

#include "variable/variable_store_layout.h"

namespace store {

// Store header values of a store that firmware will write to.
constexpr uint8_t kStoreFormatted = 0x5A;
constexpr uint8_t kStoreHealthy = 0xFE;

// A variable's state byte, as flash bits are cleared over its life: header valid, then added
// (kVariableStateAdded, 0x3F), then in deleted transition, then deleted or deleted after the
// transition.
constexpr uint8_t kVariableStateHeaderValid = 0x7F;
constexpr uint8_t kVariableStateInDeletedTransition = 0x3E;
constexpr uint8_t kVariableStateDeleted = 0x3D;
constexpr uint8_t kVariableStateDeletedAfterTransition = 0x3C;

// Non-volatile, boot-service and runtime access: what a setup variable is written with.
constexpr uint32_t kDefaultAttributes = 0x07;

// The EFI_TIME an authenticated record's header holds at kAuthTimeStampOffset.
constexpr uintptr_t kAuthTimeStampSize = kAuthPublicKeyIndexOffset - kAuthTimeStampOffset;
constexpr uintptr_t kTimeYearOffset = 0;        // u16
constexpr uintptr_t kTimeMonthOffset = 2;       // u8
constexpr uintptr_t kTimeDayOffset = 3;         // u8
constexpr uintptr_t kTimeHourOffset = 4;        // u8
constexpr uintptr_t kTimeMinuteOffset = 5;      // u8
constexpr uintptr_t kTimeSecondOffset = 6;      // u8
constexpr uintptr_t kTimeNanosecondOffset = 8;  // u32, after a pad byte
static_assert(kAuthTimeStampSize == 16, "EFI_TIME ends with its time zone, daylight byte and a pad byte");

// Never-written flash.
constexpr uint8_t kErasedByte = 0xFF;

}  // namespace store
