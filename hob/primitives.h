// Byte and GUID primitives used across the module. The module links no C library, so these
// are its own loops.
#pragma once

#include "include/efi_types.h"

bool GuidEquals(const EFI_GUID* a, const EFI_GUID* b);
EFI_GUID* GuidCopy(EFI_GUID* dest, const EFI_GUID* src);
// Safe for overlapping ranges in either direction.
VOID* CopyBytes(VOID* dest, const VOID* src, UINTN length);
// Fills with zeros; the module's own loop so that no library call is needed.
VOID* ZeroBytes(VOID* dest, UINTN length);
