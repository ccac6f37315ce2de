#include "hob/primitives.h"

#include "include/le_access.h"

bool GuidEquals(const VOID* a, const VOID* b) {
  for (uintptr_t i = 0; i < sizeof(EFI_GUID); i += 4) {
    if (LoadLe32(ByteAt(a, i)) != LoadLe32(ByteAt(b, i))) {
      return false;
    }
  }
  return true;
}

VOID* GuidCopy(VOID* dest, const VOID* src) {
  // Four 32-bit units: the forward copy of 16 bytes.
  return CopyBytes(dest, src, sizeof(EFI_GUID));
}

VOID* CopyBytes(VOID* dest, const VOID* src, UINTN length) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (length == 0 || d == s) {
    return dest;
  }
  const uintptr_t du = reinterpret_cast<uintptr_t>(d);
  const uintptr_t su = reinterpret_cast<uintptr_t>(s);
  if (su >= du || su + (length - 1) < du) {
    // Forward is safe: either no overlap, or the source runs ahead of the destination, and a
    // 4-byte unit is loaded whole before it is stored.
    UINTN i = 0;
    for (; length - i >= 4; i += 4) {
      StoreLe32(d + i, LoadLe32(s + i));
    }
    for (; i < length; ++i) {
      d[i] = s[i];
    }
  } else {
    for (UINTN i = length; i > 0; --i) {
      d[i - 1] = s[i - 1];
    }
  }
  return dest;
}

VOID* ZeroBytes(VOID* dest, UINTN length) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (UINTN i = 0; i < length; ++i) {
    d[i] = 0;
  }
  return dest;
}
