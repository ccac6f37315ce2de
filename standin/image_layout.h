// The bytes of an FFS image section that the stand-in reads to place the module's image:
// the section types, and where PE32 and TE headers keep the image base they were linked for.
#pragma once

#include <stdint.h>

constexpr uint8_t kSectionTypePe32 = 0x10;
constexpr uint8_t kSectionTypeTe = 0x12;

// PE32: the DOS header points at the PE signature; the COFF header and the optional header follow.
constexpr uint16_t kDosSignature = 0x5A4D;       // "MZ" at offset 0
constexpr uintptr_t kDosNewHeaderOffset = 0x3C;  // u32: file offset of "PE\0\0"
constexpr uint32_t kPeSignature = 0x00004550;    // "PE\0\0"
constexpr uintptr_t kCoffHeaderSize = 20;
constexpr uintptr_t kOptionalHeaderOffset = 4 + kCoffHeaderSize;  // from the PE signature
constexpr uintptr_t kOptionalMagicOffset = 0;                     // u16
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uintptr_t kOptionalImageBaseOffset = 28;                // u32 in PE32

// TE: one 40-byte header in place of the PE32 headers; RVAs keep their PE32 meaning, so an
// image whose TE header sits at A has its base at A - stripped size + 40.
constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr uintptr_t kTeSignatureOffset = 0;     // u16
constexpr uintptr_t kTeStrippedSizeOffset = 6;  // u16
constexpr uintptr_t kTeImageBaseOffset = 16;    // u64
constexpr uintptr_t kTeHeaderSize = 40;
