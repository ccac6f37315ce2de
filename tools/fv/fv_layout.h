// Firmware volume, file and section layouts as the UEFI PI specification (volume 3) fixes
// them: byte offsets, sizes and constants only. All fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/efi_types.h"

namespace fv {

// Volume header ("_FVH"), then its block map.
constexpr size_t kVolumeZeroVectorSize = 16;      // 16 zero bytes open the header
constexpr size_t kVolumeFileSystemGuidOffset = 16;  // EFI_GUID: the format of the files inside
constexpr size_t kVolumeLengthOffset = 32;        // u64: bytes of the whole volume
constexpr size_t kVolumeSignatureOffset = 40;     // u32: "_FVH"
constexpr size_t kVolumeAttributesOffset = 44;    // u32
constexpr size_t kVolumeHeaderLengthOffset = 48;  // u16: header and block map
constexpr size_t kVolumeChecksumOffset = 50;      // u16: the header's 16-bit words sum to 0
constexpr size_t kVolumeExtHeaderOffsetOffset = 52;  // u16: extended header, 0 when none
constexpr size_t kVolumeRevisionOffset = 55;      // u8
constexpr size_t kVolumeBlockMapOffset = 56;      // {u32 count, u32 length} pairs, {0, 0} last
constexpr size_t kVolumeBlockMapEntrySize = 8;
// The fixed part and the terminating block-map entry: the least a header can be.
constexpr size_t kVolumeLeastHeaderLength = kVolumeBlockMapOffset + kVolumeBlockMapEntrySize;
static_assert(kVolumeRevisionOffset + 1 == kVolumeBlockMapOffset, "the block map follows the revision byte");

constexpr uint8_t kVolumeSignature[4] = {'_', 'F', 'V', 'H'};
constexpr uint8_t kVolumeRevision = 2;
constexpr uint32_t kVolumeAttributeErasePolarity = 0x00000800;  // free space reads 0xFF
// Bits 16-20: the alignment the volume needs where it is placed, 2^n bytes (EFI_FVB2_ALIGNMENT).
constexpr unsigned kVolumeAttributeAlignmentShift = 16;
constexpr uint32_t kVolumeAttributeAlignmentMask = 0x1F;

// The FFS2 file system: what every volume holding files names.
inline constexpr EFI_GUID kFfs2FileSystemGuid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

// The FFS3 file system: FFS2 with files over 16 MiB (the large-file header).
inline constexpr EFI_GUID kFfs3FileSystemGuid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

// Extended header: the volume's name, then its own size.
constexpr size_t kExtHeaderNameOffset = 0;  // EFI_GUID
constexpr size_t kExtHeaderSizeOffset = 16;  // u32
constexpr size_t kExtHeaderLeastSize = kExtHeaderSizeOffset + 4;

// File header; files start 8-byte aligned in the volume.
constexpr size_t kFileNameOffset = 0;             // EFI_GUID
constexpr size_t kFileHeaderChecksumOffset = 16;  // u8
constexpr size_t kFileDataChecksumOffset = 17;    // u8
constexpr size_t kFileTypeOffset = 18;            // u8
constexpr size_t kFileAttributesOffset = 19;      // u8
constexpr size_t kFileSizeOffset = 20;            // u24: header included
constexpr size_t kFileStateOffset = 23;           // u8
constexpr size_t kFileHeaderSize = 24;
constexpr size_t kFileLargeSizeOffset = 24;       // u64, with kFileAttributeLargeFile
constexpr size_t kFileLargeHeaderSize = 32;
constexpr size_t kFileAlignment = 8;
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
constexpr uint8_t kFileAttributeAlignmentShift = 3;  // bits 3-5: the data's alignment
constexpr uint8_t kFileAttributeAlignmentMask = 0x38;
constexpr uint8_t kFileAttributeChecksum = 0x40;     // the file checksum covers the data
// Every bit a writer honours; the others (0x04, 0x80) are refused in a new file.
constexpr uint8_t kFileAttributesHonoured = kFileAttributeLargeFile | kFileAttributeDataAlignment2 |
                                            kFileAttributeAlignmentMask | kFileAttributeChecksum;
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
constexpr size_t kSectionSizeOffset = 0;  // u24: header included; 0xFFFFFF: u32 size follows
constexpr size_t kSectionTypeOffset = 3;  // u8
constexpr size_t kSectionHeaderSize = 4;
constexpr size_t kSectionExtendedSizeOffset = 4;  // u32, when the u24 size is all ones
constexpr size_t kSectionExtendedHeaderSize = 8;
constexpr uint32_t kSectionSizeExtended = 0xFFFFFF;
constexpr size_t kSectionAlignment = 4;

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
constexpr size_t kGuidSectionGuidOffset = 4;        // EFI_GUID: how the data is encoded
constexpr size_t kGuidSectionDataOffsetOffset = 20;  // u16: from the section's start
constexpr size_t kGuidSectionAttributesOffset = 22;  // u16
constexpr size_t kGuidSectionHeaderSize = 24;
constexpr uint16_t kGuidSectionProcessingRequired = 0x0001;
static_assert(kGuidSectionAttributesOffset + 2 == kGuidSectionHeaderSize, "attributes end the header");
// With the extended size form (an 8-byte common header) every field above moves 4 bytes on.
constexpr size_t kGuidSectionFieldsSize = kGuidSectionHeaderSize - kSectionHeaderSize;

// Compression section, after the 4-byte common header (the extended one moves them 4 on).
constexpr size_t kCompressionLengthOffset = 4;  // u32: bytes of the sections once uncompressed
constexpr size_t kCompressionTypeOffset = 8;    // u8
constexpr size_t kCompressionHeaderSize = 9;
constexpr uint8_t kCompressionNone = 0;      // the sections follow as they stand
constexpr uint8_t kCompressionStandard = 1;  // the standard EFI compression
static_assert(kCompressionTypeOffset + 1 == kCompressionHeaderSize, "the type ends the header");

// Freeform subtype GUID section, after the 4-byte common header: the GUID naming its data.
constexpr size_t kSubtypeGuidSectionHeaderSize = kSectionHeaderSize + sizeof(EFI_GUID);

inline constexpr EFI_GUID kLzmaSectionGuid = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

// LZMA "alone" stream header: five property bytes, then the u64 uncompressed size.
constexpr size_t kLzmaPropertiesSize = 5;
constexpr size_t kLzmaModelByteOffset = 0;      // u8: (pb * 5 + lp) * 9 + lc
constexpr size_t kLzmaDictionarySizeOffset = 1;  // u32
constexpr size_t kLzmaUncompressedSizeOffset = 5;
constexpr size_t kLzmaHeaderSize = 13;
static_assert(kLzmaDictionarySizeOffset + 4 == kLzmaPropertiesSize, "the dictionary size ends the properties");
static_assert(kLzmaUncompressedSizeOffset + 8 == kLzmaHeaderSize, "the size ends the stream header");
// The uncompressed size an encoder writes when it does not know it; the stream then ends with a marker.
constexpr uint64_t kLzmaSizeUnknown = ~uint64_t{0};

// Dependency expression opcodes; a PEI expression takes only those from kDepexPush to kDepexEnd.
constexpr uint8_t kDepexBefore = 0x00;  // a GUID follows; then only END
constexpr uint8_t kDepexAfter = 0x01;   // likewise
constexpr uint8_t kDepexPush = 0x02;  // a GUID follows
constexpr uint8_t kDepexAnd = 0x03;
constexpr uint8_t kDepexOr = 0x04;
constexpr uint8_t kDepexNot = 0x05;
constexpr uint8_t kDepexTrue = 0x06;
constexpr uint8_t kDepexFalse = 0x07;
constexpr uint8_t kDepexEnd = 0x08;
constexpr uint8_t kDepexSor = 0x09;  // schedule on request: the first opcode only

inline constexpr EFI_GUID kLzmaX86SectionGuid = {
    0xD42AE6BD, 0x1352, 0x4BFB, {0x90, 0x9A, 0xCA, 0x72, 0xA6, 0xEA, 0xE8, 0x89}};

// CRC32 GUID-defined section: a u32 CRC32 of the data right after the GUID-defined fields.
inline constexpr EFI_GUID kCrc32SectionGuid = {
    0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};
constexpr size_t kCrc32Size = 4;

}  // namespace fv
