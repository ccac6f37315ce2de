// At the end of PEI, after every PEIM has run, the stand-in writes what the module made to the
// debug port and ends QEMU.
#pragma once

#include "include/pei_services.h"

// Registers the dump of `table` (`tableSize` bytes) and of the normal-format store that the
// module's conversion appended after the HOB at `authStoreHob` (either may be null).
EFI_STATUS RegisterEndOfPeiDump(const EFI_PEI_SERVICES** services, const UINT8* table, UINT32 tableSize,
                                const UINT8* authStoreHob);
