// The PPI the Foundation installs as PEI ends, which the stand-in and the watch both wait for.
#pragma once

#include "include/efi_types.h"

inline constexpr EFI_GUID EFI_PEI_END_OF_PEI_PHASE_PPI_GUID = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
