#include "hob/primitives.h"

#include "include/le_access.h"

VOID* GuidCopy(VOID* dest, const VOID* src) {
  return CopyBytes(dest, src, sizeof(EFI_GUID));
}

// CopyBytes, ZeroBytes and SumBytes are a seam: string instructions on IA-32
// (hob/byte_loops_ia32.cpp), plain loops on the host (emu/byte_loops_host.cpp).
