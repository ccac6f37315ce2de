// The "SaSetup" setup variable: where the gate and the panel delay come from.
#pragma once

#include "include/efi_types.h"

constexpr UINTN kSaSetupSize = 598;

constexpr uintptr_t kDisplayPatchEnableAOffset = 69;  // u8: patch armed only when 1
constexpr uintptr_t kDisplayPatchEnableBOffset = 71;  // u8: patch armed only when 1
constexpr uintptr_t kPanelPowerOnDelayOffset = 72;    // u8: milliseconds

// The enabling gate: the entry point arms the display patch only when bytes 71 and 69 both
// hold kGateByteOpen. It tests byte 71 first; the first byte that does not hold it closes the
// gate. Returns that byte's offset, or kGateOpen.
constexpr UINT8 kGateByteOpen = 1;
constexpr uintptr_t kGateOpen = 0;
constexpr uintptr_t GateClosingByte(const UINT8* setup) {
  if (setup[kDisplayPatchEnableBOffset] != kGateByteOpen) {
    return kDisplayPatchEnableBOffset;
  }
  if (setup[kDisplayPatchEnableAOffset] != kGateByteOpen) {
    return kDisplayPatchEnableAOffset;
  }
  return kGateOpen;
}

// A stored variable shorter than this does not hold the bytes the module reads.
constexpr UINTN kSaSetupLeastSize = kPanelPowerOnDelayOffset + 1;

// "SaSetup", UTF-16 with its terminator.
inline constexpr CHAR16 kSaSetupVariableName[] = u"SaSetup";
static_assert(sizeof(kSaSetupVariableName) == 16, "the name is 16 bytes with its terminator");

// Reads the variable into `buffer` (kSaSetupSize bytes). Anything but EFI_SUCCESS means the
// buffer must not be used.
EFI_STATUS ReadSaSetup(UINT8* buffer);
