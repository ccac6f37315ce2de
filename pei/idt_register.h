// The one seam that differs between targets: how the IDT register is read.
#pragma once

#include <stdint.h>

// Pseudo-descriptor as SIDT stores it on IA-32: 16-bit limit, then 32-bit base.
constexpr uintptr_t kIdtrLimitOffset = 0;
constexpr uintptr_t kIdtrBaseOffset = 2;
constexpr uintptr_t kIdtrSize = 6;
static_assert(kIdtrSize == kIdtrBaseOffset + 4, "the pseudo-descriptor ends with its 32-bit base");

// Stores the current IDT register into a 6-byte scratch area.
void StoreIdtRegister(uint8_t (&scratch)[kIdtrSize]);
