// The "SaSetup" setup variable: where the gate and the panel delay come from.
#pragma once

#include "include/efi_types.h"

constexpr UINTN SaSetupSize = 598;

constexpr uintptr_t kDisplayPatchEnableAOffset = 69;  // u8: patch armed only when 1
constexpr uintptr_t kDisplayPatchEnableBOffset = 71;  // u8: patch armed only when 1
constexpr uintptr_t kPanelPowerOnDelayOffset = 72;    // u8: milliseconds

// A stored variable shorter than this does not hold the bytes the module reads.
constexpr UINTN kSaSetupLeastSize = kPanelPowerOnDelayOffset + 1;

// "SaSetup", UTF-16 with its terminator.
inline constexpr CHAR16 SaSetupVariableName[] = u"SaSetup";
static_assert(sizeof(SaSetupVariableName) == 16, "the name is 16 bytes with its terminator");

// Reads the variable into `buffer` (SaSetupSize bytes). Anything but EFI_SUCCESS means the
// buffer must not be used.
EFI_STATUS ReadSaSetup(UINT8* buffer);
