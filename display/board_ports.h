// Board-specific changes to the display table's child-device records.
#pragma once

#include "display/vbt_layout.h"
#include "include/efi_types.h"

// Applies the board's row to records[0..7] (references into the display table, each record
// holding kChildDeviceLeastStride bytes that no other record shares).
void PatchBoardPorts(UINT8* const (&records)[kChildDeviceCount], const VOID* boardInfo);
