// Target side of the byte-loop seam: string instructions, one for each 32-bit unit or byte,
// where a compiled loop takes four or five a byte. The module copies and clears a store's worth
// of bytes and sums a display table before memory is fast. What this buys in instructions is
// held by firmware/bench-ceilings.txt (`make bench`). Link-time optimisation inlines these
// where they are used.
#include "hob/primitives.h"

VOID* CopyBytes(VOID* dest, const VOID* src, UINTN length) {
  VOID* d = dest;
  UINTN rest;
  // Backward a byte at a time only when the source lies below and overlaps (dest - src, taken
  // unsigned, is under the length); forward otherwise, in 32-bit units and then the last 0 to
  // 3 bytes. The direction flag is cleared again, as the calling convention wants it. A copy
  // onto itself changes nothing either way.
  __asm__ volatile(
      "mov %%edi, %3\n\t"
      "sub %%esi, %3\n\t"
      "cmp %%ecx, %3\n\t"
      "jb 1f\n\t"
      "mov %%ecx, %3\n\t"
      "shr $2, %%ecx\n\t"
      "rep movsl\n\t"
      "and $3, %3\n\t"
      "xchg %3, %%ecx\n\t"
      "jmp 2f\n"
      "1:\n\t"
      "lea -1(%%esi,%%ecx), %%esi\n\t"
      "lea -1(%%edi,%%ecx), %%edi\n\t"
      "std\n"
      "2:\n\t"
      "rep movsb\n\t"
      "cld"
      : "+D"(d), "+S"(src), "+c"(length), "=&r"(rest)
      :
      : "memory", "cc");
  return dest;
}

VOID* ZeroBytes(VOID* dest, UINTN length) {
  VOID* d = dest;
  // 32-bit units, then the last 0 to 3 bytes.
  UINTN count = length >> 2;
  __asm__ volatile(
      "rep stosl\n\t"
      "mov %3, %%ecx\n\t"
      "rep stosb"
      : "+D"(d), "+c"(count)
      : "a"(0), "r"(length & 3)
      : "memory");
  return dest;
}

// The last 0 to 3 bytes one at a time, then the rest in 32-bit units: seven instructions a unit
// where four bytes take twelve. The checksum covers the whole display table. The length waits
// on the stack between the two loops: 6 bytes less flash than a register of the caller's (held
// by text_and_rdata in firmware/budget-ceilings.txt).
UINT8 SumBytes(const UINT8* bytes, UINTN length) {
  UINT8 sum = 0;
  __asm__ volatile(
      "push %%ecx\n\t"
      "and $3, %%ecx\n\t"
      "jecxz 2f\n"
      "1:\n\t"
      "lodsb\n\t"
      "addb %%al, %0\n\t"
      "loop 1b\n"
      "2:\n\t"
      "pop %%ecx\n\t"
      "shr $2, %%ecx\n\t"
      "jecxz 4f\n"
      "3:\n\t"
      "lodsl\n\t"
      "addb %%al, %0\n\t"
      "addb %%ah, %0\n\t"
      "shr $16, %%eax\n\t"
      "addb %%al, %0\n\t"
      "addb %%ah, %0\n\t"
      "loop 3b\n"
      "4:"
      : "+q"(sum), "+S"(bytes), "+c"(length)
      :
      : "eax", "memory", "cc");
  return sum;
}

// Four 32-bit units, the only width a GUID copy needs.
VOID* GuidCopy(VOID* dest, const VOID* src) {
  VOID* d = dest;
  __asm__ volatile("movsl\n\tmovsl\n\tmovsl\n\tmovsl" : "+D"(d), "+S"(src) : : "memory");
  return dest;
}
