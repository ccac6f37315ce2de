// PE32 (PE/COFF) and Terse Executable (TE) image layouts: byte offsets, sizes and constants
// only, as the Microsoft PE/COFF format and the UEFI PI specification (volume 1, TE images)
// fix them. All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe {

// DOS header: what precedes the PE headers.
constexpr size_t kDosHeaderSize = 64;
constexpr uint8_t kDosSignature[2] = {'M', 'Z'};
constexpr size_t kDosLfanewOffset = 0x3C;  // u32: file offset of the PE signature
static_assert(kDosLfanewOffset + 4 == kDosHeaderSize, "e_lfanew ends the DOS header");

// PE signature, then the COFF file header.
constexpr uint8_t kPeSignature[4] = {'P', 'E', 0, 0};
constexpr size_t kPeSignatureSize = 4;
constexpr size_t kCoffMachineOffset = 0;               // u16
constexpr size_t kCoffSectionCountOffset = 2;          // u16
constexpr size_t kCoffOptionalHeaderSizeOffset = 16;   // u16
constexpr size_t kCoffCharacteristicsOffset = 18;      // u16
constexpr size_t kCoffHeaderSize = 20;
static_assert(kCoffCharacteristicsOffset + 2 == kCoffHeaderSize, "characteristics end the COFF header");

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineAArch64 = 0xAA64;
constexpr uint16_t kFileRelocsStripped = 0x0001;  // the image cannot be moved

// PE32 optional header, from its magic.
constexpr size_t kOptionalMagicOffset = 0;             // u16
constexpr size_t kOptionalEntryPointOffset = 16;       // u32: RVA
constexpr size_t kOptionalBaseOfCodeOffset = 20;       // u32: RVA
constexpr size_t kOptionalImageBaseOffset = 28;        // u32 in PE32
constexpr size_t kOptionalSectionAlignmentOffset = 32;  // u32
constexpr size_t kOptionalFileAlignmentOffset = 36;    // u32
constexpr size_t kOptionalSizeOfImageOffset = 56;      // u32
constexpr size_t kOptionalSizeOfHeadersOffset = 60;    // u32
constexpr size_t kOptionalSubsystemOffset = 68;        // u16
constexpr size_t kOptionalDirectoryCountOffset = 92;   // u32: NumberOfRvaAndSizes
constexpr size_t kOptionalDirectoriesOffset = 96;      // {u32 RVA, u32 size} each
constexpr size_t kOptionalFixedSize = kOptionalDirectoriesOffset;
static_assert(kOptionalDirectoryCountOffset + 4 == kOptionalFixedSize, "the directories follow their count");

constexpr uint16_t kOptionalMagicPe32 = 0x10B;

// PE32+ (64-bit) optional header: no base-of-data field, so the image base widens to a u64 in
// its place; the fields from the section alignment to the subsystem keep the offsets above,
// and the stack and heap sizes widen too, moving the directories 16 bytes on.
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr size_t kOptionalPlusImageBaseOffset = 24;       // u64
constexpr size_t kOptionalPlusDirectoryCountOffset = 108;  // u32
constexpr size_t kOptionalPlusDirectoriesOffset = 112;
constexpr size_t kOptionalPlusFixedSize = kOptionalPlusDirectoriesOffset;
static_assert(kOptionalPlusImageBaseOffset + 8 == kOptionalSectionAlignmentOffset, "the u64 base ends at the alignment");
static_assert(kOptionalPlusDirectoryCountOffset + 4 == kOptionalPlusFixedSize, "the directories follow their count");
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

// Data directories: {u32 RVA, u32 size}, at most 16.
constexpr size_t kDirectoryRvaOffset = 0;
constexpr size_t kDirectorySizeOffset = 4;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kMostDirectories = 16;
constexpr size_t kImportDirectory = 1;
constexpr size_t kBaseRelocationDirectory = 5;
constexpr size_t kDebugDirectory = 6;
constexpr size_t kIatDirectory = 12;
constexpr size_t kDelayImportDirectory = 13;

// Section header; the table follows the optional header.
constexpr size_t kSectionNameOffset = 0;  // 8 bytes, NUL-padded
constexpr size_t kSectionNameSize = 8;
constexpr size_t kSectionVirtualSizeOffset = 8;       // u32
constexpr size_t kSectionVirtualAddressOffset = 12;   // u32: RVA
constexpr size_t kSectionRawSizeOffset = 16;          // u32: SizeOfRawData
constexpr size_t kSectionRawOffsetOffset = 20;        // u32: PointerToRawData, a PE32 file offset
constexpr size_t kSectionCharacteristicsOffset = 36;  // u32
constexpr size_t kSectionHeaderSize = 40;
static_assert(kSectionCharacteristicsOffset + 4 == kSectionHeaderSize, "characteristics end a section header");

constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnCntUninitializedData = 0x00000080;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;

// Base relocation block: page RVA, block size (header included), then u16 entries whose
// top four bits are the type and low twelve the offset in the page.
constexpr size_t kRelocationPageOffset = 0;   // u32
constexpr size_t kRelocationBlockSizeOffset = 4;  // u32
constexpr size_t kRelocationBlockHeaderSize = 8;
constexpr size_t kRelocationEntrySize = 2;
constexpr unsigned kRelocationTypeShift = 12;
constexpr uint16_t kRelocationOffsetMask = 0x0FFF;
constexpr uint16_t kRelBasedAbsolute = 0;  // padding that keeps a block 4-byte sized
constexpr uint16_t kRelBasedHighLow = 3;   // a 32-bit absolute address
constexpr size_t kHighLowSize = 4;
constexpr uint16_t kRelBasedDir64 = 10;  // a 64-bit absolute address (PE32+)
constexpr size_t kDir64Size = 8;

// TE header: it replaces everything a PE32 image holds before its section table.
constexpr uint8_t kTeSignature[2] = {'V', 'Z'};
constexpr size_t kTeSignatureOffset = 0;        // u16
constexpr size_t kTeMachineOffset = 2;          // u16
constexpr size_t kTeSectionCountOffset = 4;     // u8
constexpr size_t kTeSubsystemOffset = 5;        // u8
constexpr size_t kTeStrippedSizeOffset = 6;     // u16: PE32 bytes before the section table
constexpr size_t kTeEntryPointOffset = 8;       // u32: RVA
constexpr size_t kTeBaseOfCodeOffset = 12;      // u32: RVA
constexpr size_t kTeImageBaseOffset = 16;       // u64
constexpr size_t kTeRelocationDirectoryOffset = 24;  // {u32 RVA, u32 size}
constexpr size_t kTeDebugDirectoryOffset = 32;       // {u32 RVA, u32 size}
constexpr size_t kTeHeaderSize = 40;
static_assert(kTeDebugDirectoryOffset + kDirectoryEntrySize == kTeHeaderSize, "the debug directory ends the TE header");

// The two data directories a TE header keeps, by PE32 index, and where it keeps each.
struct TeDirectory {
  size_t index;
  size_t offset;
};
constexpr TeDirectory kTeDirectories[] = {{kBaseRelocationDirectory, kTeRelocationDirectoryOffset},
                                          {kDebugDirectory, kTeDebugDirectoryOffset}};

constexpr size_t kTeMostSections = 0xFF;
constexpr size_t kTeMostStrippedSize = 0xFFFF;
constexpr uint32_t kTeMostSubsystem = 0xFF;

}  // namespace pe
