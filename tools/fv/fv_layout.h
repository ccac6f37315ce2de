// Firmware volume layouts as the UEFI PI specification (volume 3) fixes them, beside the file
// and section layouts of freestanding/image_layout.h: the volume header, the GUIDs of encoded
// sections, the LZMA stream header. Byte offsets, sizes and
// constants only; all fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "freestanding/image_layout.h"
#include "include/efi_types.h"

namespace fv {

// Volume header ("_FVH"), then its block map.
constexpr size_t kVolumeZeroVectorSize = 16;         // 16 zero bytes open the header
constexpr size_t kVolumeFileSystemGuidOffset = 16;   // EFI_GUID: the format of the files inside
constexpr size_t kVolumeLengthOffset = 32;           // u64: bytes of the whole volume
constexpr size_t kVolumeSignatureOffset = 40;        // u32: "_FVH"
constexpr size_t kVolumeAttributesOffset = 44;       // u32
constexpr size_t kVolumeHeaderLengthOffset = 48;     // u16: header and block map
constexpr size_t kVolumeChecksumOffset = 50;         // u16: the header's 16-bit words sum to 0
constexpr size_t kVolumeExtHeaderOffsetOffset = 52;  // u16: extended header, 0 when none
constexpr size_t kVolumeRevisionOffset = 55;         // u8
constexpr size_t kVolumeBlockMapOffset = 56;         // {u32 count, u32 length} pairs, {0, 0} last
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
constexpr size_t kExtHeaderNameOffset = 0;   // EFI_GUID
constexpr size_t kExtHeaderSizeOffset = 16;  // u32
constexpr size_t kExtHeaderLeastSize = kExtHeaderSizeOffset + 4;

inline constexpr EFI_GUID kLzmaSectionGuid = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

// LZMA "alone" stream header: five property bytes, then the u64 uncompressed size.
constexpr size_t kLzmaPropertiesSize = 5;
constexpr size_t kLzmaModelByteOffset = 0;       // u8: (pb * 5 + lp) * 9 + lc
constexpr size_t kLzmaDictionarySizeOffset = 1;  // u32
constexpr size_t kLzmaUncompressedSizeOffset = 5;
constexpr size_t kLzmaHeaderSize = 13;
static_assert(kLzmaDictionarySizeOffset + 4 == kLzmaPropertiesSize, "the dictionary size ends the properties");
static_assert(kLzmaUncompressedSizeOffset + 8 == kLzmaHeaderSize, "the size ends the stream header");
// The uncompressed size an encoder writes when it does not know it; the stream then ends with a marker.
constexpr uint64_t kLzmaSizeUnknown = ~uint64_t{0};

inline constexpr EFI_GUID kLzmaX86SectionGuid = {
    0xD42AE6BD, 0x1352, 0x4BFB, {0x90, 0x9A, 0xCA, 0x72, 0xA6, 0xEA, 0xE8, 0x89}};

// CRC32 GUID-defined section: a u32 CRC32 of the data right after the GUID-defined fields.
inline constexpr EFI_GUID kCrc32SectionGuid = {
    0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};
constexpr size_t kCrc32Size = 4;

}  // namespace fv
