// Byte and GUID primitives used across the module. The module links no C library, so these
// are its own loops.
#pragma once

#include "include/efi_types.h"
#include "include/le_access.h"

// GUIDs in platform data stand at any alignment: compare and copy go by 32-bit units, which
// IA-32 loads and stores at any address.
// Inlined into the HOB walk and the block lookup: 48 bytes of flash against a call (held by the
// text_and_rdata ceiling in firmware/budget-ceilings.txt).
[[gnu::always_inline]] inline bool GuidEquals(const VOID* a, const VOID* b) {
  for (uintptr_t i = 0; i < sizeof(EFI_GUID); i += 4) {
    if (LoadLe32(ByteAt(a, i)) != LoadLe32(ByteAt(b, i))) {
      return false;
    }
  }
  return true;
}

// GuidCopy, CopyBytes, ZeroBytes and SumBytes are a seam: string instructions on IA-32
// (hob/byte_loops_ia32.cpp), plain loops on the host (emu/byte_loops_host.cpp).
// The 16 bytes as four 32-bit words.
VOID* GuidCopy(VOID* dest, const VOID* src);
// Safe for overlapping ranges in either direction.
VOID* CopyBytes(VOID* dest, const VOID* src, UINTN length);
// Fills with zeros; the module's own loop so that no library call is needed.
VOID* ZeroBytes(VOID* dest, UINTN length);
// The sum of `length` bytes modulo 256.
UINT8 SumBytes(const UINT8* bytes, UINTN length);

// Whether `length` bytes that start `offset` bytes into a range of `size` bytes lie inside
// it. Every parser of the module checks its bounds with this; its arithmetic cannot wrap.
constexpr bool FitsWithin(UINTN size, UINTN offset, UINTN length) { return offset <= size && length <= size - offset; }
