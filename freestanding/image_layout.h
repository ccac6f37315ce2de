// PE32 (PE/COFF) and Terse Executable (TE) images, the FFS files and sections that hold them,
// and the dependency expressions that gate them: byte offsets, sizes and constants only, as the
// Microsoft PE/COFF format and the UEFI PI specification (volume 1 for TE, volume 3 for files
// and sections) fix them. All fields are little-endian; a signature is the value its bytes
// load as. Freestanding: the platform stand-in reads an image section with these, the host
// tools read and write whole images.
#pragma once

#include "include/efi_types.h"

namespace pe {

// DOS header: what precedes the PE headers.
constexpr uintptr_t kDosHeaderSize = 64;
constexpr uint16_t kDosSignature = 0x5A4D;    // "MZ" at offset 0, as a u16
constexpr uintptr_t kDosLfanewOffset = 0x3C;  // u32: file offset of the PE signature
static_assert(kDosLfanewOffset + 4 == kDosHeaderSize, "e_lfanew ends the DOS header");

// PE signature, then the COFF file header.
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0", as a u32
constexpr uintptr_t kPeSignatureSize = 4;
constexpr uintptr_t kCoffMachineOffset = 0;              // u16
constexpr uintptr_t kCoffSectionCountOffset = 2;         // u16
constexpr uintptr_t kCoffSymbolTableOffset = 8;          // u32: file offset of the symbol table; 0: none
constexpr uintptr_t kCoffSymbolCountOffset = 12;         // u32
constexpr uintptr_t kCoffOptionalHeaderSizeOffset = 16;  // u16
constexpr uintptr_t kCoffCharacteristicsOffset = 18;     // u16
constexpr uintptr_t kCoffHeaderSize = 20;
static_assert(kCoffCharacteristicsOffset + 2 == kCoffHeaderSize, "characteristics end the COFF header");

// The COFF string table follows the symbol table's 18-byte records: a u32 size that counts
// itself, then NUL-terminated names. A section name "/N" (N decimal) stands for the name at
// offset N of it: how a link names a section longer than eight bytes (a debug link's .debug_*).
constexpr uintptr_t kCoffSymbolSize = 18;
constexpr uintptr_t kStringTableSizeSize = 4;
constexpr char kLongSectionNameMark = '/';

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineAArch64 = 0xAA64;
constexpr uint16_t kMachineArm = 0x01C0;
constexpr uint16_t kMachineArmThumb2 = 0x01C2;
constexpr uint16_t kMachineRiscV32 = 0x5032;
constexpr uint16_t kMachineRiscV64 = 0x5064;
constexpr uint16_t kMachineLoongArch32 = 0x6232;
constexpr uint16_t kMachineLoongArch64 = 0x6264;
constexpr uint16_t kFileRelocsStripped = 0x0001;  // the image cannot be moved

// PE32 optional header, from its magic.
constexpr uintptr_t kOptionalMagicOffset = 0;              // u16
constexpr uintptr_t kOptionalEntryPointOffset = 16;        // u32: RVA
constexpr uintptr_t kOptionalBaseOfCodeOffset = 20;        // u32: RVA
constexpr uintptr_t kOptionalImageBaseOffset = 28;         // u32 in PE32
constexpr uintptr_t kOptionalSectionAlignmentOffset = 32;  // u32
constexpr uintptr_t kOptionalFileAlignmentOffset = 36;     // u32
constexpr uintptr_t kOptionalSizeOfImageOffset = 56;       // u32
constexpr uintptr_t kOptionalSizeOfHeadersOffset = 60;     // u32
constexpr uintptr_t kOptionalSubsystemOffset = 68;         // u16
constexpr uintptr_t kOptionalDirectoryCountOffset = 92;    // u32: NumberOfRvaAndSizes
constexpr uintptr_t kOptionalDirectoriesOffset = 96;       // {u32 RVA, u32 size} each
constexpr uintptr_t kOptionalFixedSize = kOptionalDirectoriesOffset;
static_assert(kOptionalDirectoryCountOffset + 4 == kOptionalFixedSize, "the directories follow their count");

constexpr uint16_t kOptionalMagicPe32 = 0x10B;

// PE32+ (64-bit) optional header: no base-of-data field, so the image base widens to a u64 in
// its place; the fields from the section alignment to the subsystem keep the offsets above,
// and the stack and heap sizes widen too, moving the directories 16 bytes on.
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uintptr_t kOptionalPlusImageBaseOffset = 24;        // u64
constexpr uintptr_t kOptionalPlusDirectoryCountOffset = 108;  // u32
constexpr uintptr_t kOptionalPlusDirectoriesOffset = 112;
constexpr uintptr_t kOptionalPlusFixedSize = kOptionalPlusDirectoriesOffset;
static_assert(kOptionalPlusImageBaseOffset + 8 == kOptionalSectionAlignmentOffset,
              "the u64 base ends at the alignment");
static_assert(kOptionalPlusDirectoryCountOffset + 4 == kOptionalPlusFixedSize, "the directories follow their count");
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

// Data directories: {u32 RVA, u32 size}, at most 16.
constexpr uintptr_t kDirectoryRvaOffset = 0;
constexpr uintptr_t kDirectorySizeOffset = 4;
constexpr uintptr_t kDirectoryEntrySize = 8;
constexpr uintptr_t kMostDirectories = 16;
constexpr uintptr_t kImportDirectory = 1;
constexpr uintptr_t kBaseRelocationDirectory = 5;
constexpr uintptr_t kDebugDirectory = 6;
constexpr uintptr_t kIatDirectory = 12;
constexpr uintptr_t kDelayImportDirectory = 13;

// Debug directory: an array of entries, each pointing at its data (a debug link's CodeView
// record) by RVA and by file offset.
constexpr uintptr_t kDebugEntryTypeOffset = 12;        // u32
constexpr uintptr_t kDebugEntryDataSizeOffset = 16;    // u32: SizeOfData
constexpr uintptr_t kDebugEntryDataRvaOffset = 20;     // u32: AddressOfRawData
constexpr uintptr_t kDebugEntryFileOffsetOffset = 24;  // u32: PointerToRawData
constexpr uintptr_t kDebugEntrySize = 28;
static_assert(kDebugEntryFileOffsetOffset + 4 == kDebugEntrySize, "the file pointer ends a debug entry");
constexpr uint32_t kDebugTypeCodeView = 2;

// Section header; the table follows the optional header.
constexpr uintptr_t kSectionNameOffset = 0;  // 8 bytes, NUL-padded
constexpr uintptr_t kSectionNameSize = 8;
constexpr uintptr_t kSectionVirtualSizeOffset = 8;       // u32
constexpr uintptr_t kSectionVirtualAddressOffset = 12;   // u32: RVA
constexpr uintptr_t kSectionRawSizeOffset = 16;          // u32: SizeOfRawData
constexpr uintptr_t kSectionRawOffsetOffset = 20;        // u32: PointerToRawData, a PE32 file offset
constexpr uintptr_t kSectionCharacteristicsOffset = 36;  // u32
constexpr uintptr_t kSectionHeaderSize = 40;
static_assert(kSectionCharacteristicsOffset + 4 == kSectionHeaderSize, "characteristics end a section header");

constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnCntUninitializedData = 0x00000080;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;

// Base relocation block: page RVA, block size (header included), then u16 entries whose
// top four bits are the type and low twelve the offset in the page.
constexpr uintptr_t kRelocationPageOffset = 0;       // u32
constexpr uintptr_t kRelocationBlockSizeOffset = 4;  // u32
constexpr uintptr_t kRelocationBlockHeaderSize = 8;
constexpr uintptr_t kRelocationEntrySize = 2;
constexpr unsigned kRelocationTypeShift = 12;
constexpr uint16_t kRelocationOffsetMask = 0x0FFF;
constexpr uint16_t kRelBasedAbsolute = 0;  // padding that keeps a block 4-byte sized
constexpr uint16_t kRelBasedHighLow = 3;   // a 32-bit absolute address
constexpr uintptr_t kHighLowSize = 4;
constexpr uint16_t kRelBasedDir64 = 10;  // a 64-bit absolute address (PE32+)
constexpr uintptr_t kDir64Size = 8;

// TE header: it replaces everything a PE32 image holds before its section table.
constexpr uint16_t kTeSignature = 0x5A56;               // "VZ", as a u16
constexpr uintptr_t kTeSignatureOffset = 0;             // u16
constexpr uintptr_t kTeMachineOffset = 2;               // u16
constexpr uintptr_t kTeSectionCountOffset = 4;          // u8
constexpr uintptr_t kTeSubsystemOffset = 5;             // u8
constexpr uintptr_t kTeStrippedSizeOffset = 6;          // u16: PE32 bytes before the section table
constexpr uintptr_t kTeEntryPointOffset = 8;            // u32: RVA
constexpr uintptr_t kTeBaseOfCodeOffset = 12;           // u32: RVA
constexpr uintptr_t kTeImageBaseOffset = 16;            // u64
constexpr uintptr_t kTeRelocationDirectoryOffset = 24;  // {u32 RVA, u32 size}
constexpr uintptr_t kTeDebugDirectoryOffset = 32;       // {u32 RVA, u32 size}
constexpr uintptr_t kTeHeaderSize = 40;
static_assert(kTeDebugDirectoryOffset + kDirectoryEntrySize == kTeHeaderSize, "the debug directory ends the TE header");

// The two data directories a TE header keeps, by PE32 index, and where it keeps each.
struct TeDirectory {
  uintptr_t index;
  uintptr_t offset;
};
constexpr TeDirectory kTeDirectories[] = {{kBaseRelocationDirectory, kTeRelocationDirectoryOffset},
                                          {kDebugDirectory, kTeDebugDirectoryOffset}};

constexpr uintptr_t kTeMostSections = 0xFF;
constexpr uintptr_t kTeMostStrippedSize = 0xFFFF;
constexpr uint32_t kTeMostSubsystem = 0xFF;

}  // namespace pe

namespace fv {

// File header; files start 8-byte aligned in the volume.
constexpr uintptr_t kFileNameOffset = 0;             // EFI_GUID
constexpr uintptr_t kFileHeaderChecksumOffset = 16;  // u8
constexpr uintptr_t kFileDataChecksumOffset = 17;    // u8
constexpr uintptr_t kFileTypeOffset = 18;            // u8
constexpr uintptr_t kFileAttributesOffset = 19;      // u8
constexpr uintptr_t kFileSizeOffset = 20;            // u24: header included
constexpr uintptr_t kFileStateOffset = 23;           // u8
constexpr uintptr_t kFileHeaderSize = 24;
constexpr uintptr_t kFileLargeSizeOffset = 24;  // u64, with kFileAttributeLargeFile
constexpr uintptr_t kFileLargeHeaderSize = 32;
constexpr uintptr_t kFileAlignment = 8;
static_assert(kFileStateOffset + 1 == kFileHeaderSize, "the state byte ends the file header");
static_assert(kFileLargeSizeOffset + 8 == kFileLargeHeaderSize, "the large size ends the large header");

constexpr uint8_t kFileTypeRaw = 0x01;
constexpr uint8_t kFileTypeFreeform = 0x02;
constexpr uint8_t kFileTypeSecurityCore = 0x03;
constexpr uint8_t kFileTypePeiCore = 0x04;
constexpr uint8_t kFileTypeDxeCore = 0x05;
constexpr uint8_t kFileTypePeim = 0x06;
constexpr uint8_t kFileTypeDriver = 0x07;
constexpr uint8_t kFileTypeCombinedPeimDriver = 0x08;  // dispatched by the PEI Foundation too
constexpr uint8_t kFileTypeApplication = 0x09;
constexpr uint8_t kFileTypeSmm = 0x0A;
constexpr uint8_t kFileTypeVolumeImage = 0x0B;
constexpr uint8_t kFileTypeCombinedSmmDxe = 0x0C;
constexpr uint8_t kFileTypeSmmCore = 0x0D;
constexpr uint8_t kFileTypeMmStandalone = 0x0E;
constexpr uint8_t kFileTypeMmCoreStandalone = 0x0F;
constexpr uint8_t kFileTypePad = 0xF0;
// Types a platform defines for itself: OEM files, then debug files; their data is opaque.
constexpr uint8_t kFileTypeOemFirst = 0xC0;
constexpr uint8_t kFileTypeDebugLast = 0xEF;
// Files of types 0x02 (freeform) to 0x0F hold sections; the others (raw, pad, OEM, debug and
// FFS types) hold bytes no section walk may read.
constexpr uint8_t kFileTypeFirstSectioned = kFileTypeFreeform;
constexpr uint8_t kFileTypeLastSectioned = 0x0F;
// The volume top file: the last file of a volume that runs from the top of the address space,
// which must end exactly at the volume's end (it holds the reset vector).
inline constexpr EFI_GUID kVolumeTopFileName = {
    0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};
// A pad file's name: every byte of the GUID is 0xFF.
constexpr uint8_t kPadFileNameByte = 0xFF;

constexpr uint8_t kFileAttributeLargeFile = 0x01;
constexpr uint8_t kFileAttributeDataAlignment2 = 0x02;  // bits 3-5 name the larger alignments
constexpr uint8_t kFileAttributeAlignmentShift = 3;     // bits 3-5: the data's alignment
constexpr uint8_t kFileAttributeAlignmentMask = 0x38;
constexpr uint8_t kFileAttributeChecksum = 0x40;  // the file checksum covers the data
// Every bit a writer honours; the others (0x04, 0x80) are refused in a new file.
constexpr uint8_t kFileAttributesHonoured =
    kFileAttributeLargeFile | kFileAttributeDataAlignment2 | kFileAttributeAlignmentMask | kFileAttributeChecksum;
// Alignment of a file's data (its first section header) for each value of bits 3-5.
constexpr uint32_t kFileDataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
// The same with kFileAttributeDataAlignment2: 128 KiB to 16 MiB.
constexpr uint32_t kFileDataAlignments2[8] = {1u << 17, 1u << 18, 1u << 19, 1u << 20,
                                              1u << 21, 1u << 22, 1u << 23, 1u << 24};

// Without kFileAttributeChecksum the data checksum byte holds this instead.
constexpr uint8_t kFileDataChecksumUnused = 0xAA;
// With erase polarity 1 the state bits are cleared as a file is written; a complete file reads so.
constexpr uint8_t kFileStateComplete = 0xF8;
// With erase polarity 0 the same bits are set instead: header construction, header valid, data valid.
constexpr uint8_t kFileStateCompletePolarity0 = 0x07;
// Free space starts where a whole file header of erased bytes stands.
constexpr uint8_t kErasedByte = 0xFF;
constexpr uint8_t kErasedBytePolarity0 = 0x00;
// The largest size the 24-bit size fields of files and sections hold.
constexpr uint32_t kLargestSize24 = 0xFFFFFF;

// Section header; sections start 4-byte aligned inside a file.
constexpr uintptr_t kSectionSizeOffset = 0;  // u24: header included; 0xFFFFFF: u32 size follows
constexpr uintptr_t kSectionTypeOffset = 3;  // u8
constexpr uintptr_t kSectionHeaderSize = 4;
constexpr uintptr_t kSectionExtendedSizeOffset = 4;  // u32, when the u24 size is all ones
constexpr uintptr_t kSectionExtendedHeaderSize = 8;
constexpr uint32_t kSectionSizeExtended = 0xFFFFFF;
constexpr uintptr_t kSectionAlignment = 4;

constexpr uint8_t kSectionCompression = 0x01;
constexpr uint8_t kSectionGuidDefined = 0x02;
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionPic = 0x11;  // a position-independent PE32 image
constexpr uint8_t kSectionTe = 0x12;
constexpr uint8_t kSectionDxeDepex = 0x13;
constexpr uint8_t kSectionVersion = 0x14;
constexpr uint8_t kSectionUserInterface = 0x15;
constexpr uint8_t kSectionVolumeImage = 0x17;
constexpr uint8_t kSectionFreeformSubtypeGuid = 0x18;
constexpr uint8_t kSectionRaw = 0x19;
constexpr uint8_t kSectionPeiDepex = 0x1B;
constexpr uint8_t kSectionMmDepex = 0x1C;

// GUID-defined section, after the 4-byte common header.
constexpr uintptr_t kGuidSectionGuidOffset = 4;         // EFI_GUID: how the data is encoded
constexpr uintptr_t kGuidSectionDataOffsetOffset = 20;  // u16: from the section's start
constexpr uintptr_t kGuidSectionAttributesOffset = 22;  // u16
constexpr uintptr_t kGuidSectionHeaderSize = 24;
constexpr uint16_t kGuidSectionProcessingRequired = 0x0001;
static_assert(kGuidSectionAttributesOffset + 2 == kGuidSectionHeaderSize, "attributes end the header");
// With the extended size form (an 8-byte common header) every field above moves 4 bytes on.
constexpr uintptr_t kGuidSectionFieldsSize = kGuidSectionHeaderSize - kSectionHeaderSize;

// Compression section, after the 4-byte common header (the extended one moves them 4 on).
constexpr uintptr_t kCompressionLengthOffset = 4;  // u32: bytes of the sections once uncompressed
constexpr uintptr_t kCompressionTypeOffset = 8;    // u8
constexpr uintptr_t kCompressionHeaderSize = 9;
constexpr uint8_t kCompressionNone = 0;      // the sections follow as they stand
constexpr uint8_t kCompressionStandard = 1;  // the standard EFI compression
static_assert(kCompressionTypeOffset + 1 == kCompressionHeaderSize, "the type ends the header");

// Freeform subtype GUID section, after the 4-byte common header: the GUID naming its data.
constexpr uintptr_t kSubtypeGuidSectionHeaderSize = kSectionHeaderSize + sizeof(EFI_GUID);

// Dependency expression opcodes; a PEI expression takes only those from kDepexPush to kDepexEnd.
constexpr uint8_t kDepexBefore = 0x00;  // a GUID follows; then only END
constexpr uint8_t kDepexAfter = 0x01;   // likewise
constexpr uint8_t kDepexPush = 0x02;    // a GUID follows
constexpr uint8_t kDepexAnd = 0x03;
constexpr uint8_t kDepexOr = 0x04;
constexpr uint8_t kDepexNot = 0x05;
constexpr uint8_t kDepexTrue = 0x06;
constexpr uint8_t kDepexFalse = 0x07;
constexpr uint8_t kDepexEnd = 0x08;
constexpr uint8_t kDepexSor = 0x09;  // schedule on request: the first opcode only

}  // namespace fv
