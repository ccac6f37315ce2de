// Looking up one configuration block by GUID in the silicon policy's table.
#pragma once

#include "include/efi_types.h"

// EFI_SUCCESS with `*block` set, or EFI_NOT_FOUND with `*block` untouched.
EFI_STATUS FindConfigBlock(const VOID* table, const EFI_GUID* guid, VOID** block);
