// Host side of the byte-loop seam: the same results as the string instructions of the image.
#include "hob/primitives.h"

VOID* CopyBytes(VOID* dest, const VOID* src, UINTN length) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  // Byte by byte, away from the overlap: forward when the source lies above, backward when it
  // lies below. The same address copies nothing.
  if (reinterpret_cast<uintptr_t>(s) > reinterpret_cast<uintptr_t>(d)) {
    for (UINTN i = 0; i < length; ++i) {
      d[i] = s[i];
    }
  } else if (reinterpret_cast<uintptr_t>(s) < reinterpret_cast<uintptr_t>(d)) {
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

VOID* GuidCopy(VOID* dest, const VOID* src) {
  for (uintptr_t i = 0; i < sizeof(EFI_GUID); i += 4) {
    StoreLe32(ByteAt(dest, i), LoadLe32(ByteAt(src, i)));
  }
  return dest;
}

UINT8 SumBytes(const UINT8* bytes, UINTN length) {
  uint8_t sum = 0;
  for (UINTN i = 0; i < length; ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}
