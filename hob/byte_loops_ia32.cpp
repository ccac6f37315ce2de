// Target side of the byte-loop seam. One string instruction a byte rather than a loop of
// four or five: the module copies and clears a store's worth of bytes before memory is fast.
// What this buys in instructions is held by firmware/bench-ceilings.txt (`make bench`). Link-time
// optimisation inlines these where they are used: forcing it changes no flash or stack figure.
#include "hob/primitives.h"

VOID* CopyBytes(VOID* dest, const VOID* src, UINTN length) {
  VOID* d = dest;
  // Away from the overlap: forward when the source lies at or above, backward from the last
  // byte when it lies below; the direction flag is cleared again, as the calling convention
  // wants it. A copy onto itself changes nothing either way.
  __asm__ volatile(
      "cmp %%edi, %%esi\n\t"
      "jae 1f\n\t"
      "lea -1(%%esi,%%ecx), %%esi\n\t"
      "lea -1(%%edi,%%ecx), %%edi\n\t"
      "std\n"
      "1:\n\t"
      "rep movsb\n\t"
      "cld"
      : "+D"(d), "+S"(src), "+c"(length)
      :
      : "memory", "cc");
  return dest;
}

VOID* ZeroBytes(VOID* dest, UINTN length) {
  VOID* d = dest;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(length) : "a"(0) : "memory");
  return dest;
}

// Three instructions a byte where a compiled loop takes five: the checksum covers the whole
// display table.
UINT8 SumBytes(const UINT8* bytes, UINTN length) {
  UINT8 sum = 0;
  __asm__ volatile(
      "jecxz 2f\n"
      "1:\n\t"
      "lodsb\n\t"
      "addb %%al, %0\n\t"
      "loop 1b\n"
      "2:"
      : "+q"(sum), "+S"(bytes), "+c"(length)
      :
      : "eax", "memory", "cc");
  return sum;
}
