// Firmware volumes for tests: sections, FFS files and volumes built from shapes, every size
// and checksum right, images optionally linked where the volume runs; and the two reseal
// helpers with which a case damages one field and keeps everything else valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/fv/fv_layout.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

struct SectionShape {
  uint8_t type = fv::kSectionRaw;
  Bytes body;             // what follows the common header
  bool extended = false;  // the 8-byte header with the u32 size
};

SectionShape RawSection(Bytes body);
SectionShape UiSection(const std::u16string& name);
SectionShape Pe32Section(Bytes image);
SectionShape TeSection(Bytes image);
SectionShape PeiDepexSection(Bytes program);
SectionShape GuidDefinedSection(const EFI_GUID& definition, uint16_t attributes, const Bytes& data);
// An LZMA GUID-defined section holding `sections` encoded; `dictionary` is the size its
// stream header names.
SectionShape LzmaSection(const std::vector<SectionShape>& sections, uint32_t dictionary = 1u << 16);
SectionShape VolumeImageSection(Bytes volume);
// The same through the x86 branch converter first, under the LZMA-over-x86 GUID.
SectionShape LzmaX86Section(const std::vector<SectionShape>& sections, uint32_t dictionary = 1u << 16);
// A CRC32 GUID-defined section over `sections`, the CRC32 right (or `crcDelta` off it).
SectionShape Crc32Section(const std::vector<SectionShape>& sections, uint32_t crcDelta = 0);
// A compression section of `type` whose data is `sections` as they stand.
SectionShape CompressionSection(uint8_t type, const std::vector<SectionShape>& sections);
SectionShape DependencySection(uint8_t type, Bytes program);
// A dependency expression program: PUSH with each GUID, joined by AND, then END.
Bytes PushAll(const std::vector<EFI_GUID>& guids);

// The sections laid out as a file's data: each 4-byte aligned from the first.
Bytes SectionBytes(const std::vector<SectionShape>& sections);

struct FileShape {
  EFI_GUID name{};
  uint8_t type = fv::kFileTypePeim;
  uint8_t attributes = 0;
  std::vector<SectionShape> sections;
  std::optional<Bytes> data;  // instead of sections: the data as it stands (raw and pad files)
  uint8_t state = fv::kFileStateComplete;
};

FileShape SectionedFile(const EFI_GUID& name, uint8_t type, uint8_t attributes, std::vector<SectionShape> sections);
// A file whose data is not sections (raw and pad files, and unknown types).
FileShape DataFile(const EFI_GUID& name, uint8_t type, Bytes data);

// `runAt`: the address the file's header will have; its PE32 and TE images (stored as they
// stand) are rebased to run in place there.
Bytes BuildFile(const FileShape& shape, std::optional<uint64_t> runAt = std::nullopt);

inline constexpr EFI_GUID kVolumeName = {0x6A3C1F20, 0x4B5D, 0x4E6F, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
// Erase polarity 1 and the alignment attribute 2^7 = 128, as the OVMF PEI volume has.
constexpr uint32_t kVolumeAttributes = fv::kVolumeAttributeErasePolarity | (7u << fv::kVolumeAttributeAlignmentShift);

struct VolumeShape {
  std::vector<FileShape> files;
  uint64_t length = 0x4000;
  uint32_t attributes = kVolumeAttributes;
  std::optional<EFI_GUID> name = kVolumeName;  // an extended header naming the volume, when set
  EFI_GUID file_system = fv::kFfs2FileSystemGuid;
  std::optional<uint64_t> run_base;  // images are linked to run with the volume at this base
};

struct BuiltVolume {
  Bytes bytes;
  std::vector<uint64_t> file_offsets;
  uint64_t free_offset = 0;
};

// Files one after the other from the first 8-byte aligned offset after the headers; the
// rest is erased. The files must fit.
BuiltVolume BuildVolume(const VolumeShape& shape);

// The header checksum of the volume at `offset`, after a case changed its header.
void SealVolumeHeader(Bytes& bytes, size_t offset);

// Both checksums of the file whose header is at `offset`, after a case changed it.
void SealFileAt(Bytes& bytes, size_t offset);

// Little GUIDs that differ in their first field.
EFI_GUID TestGuid(uint32_t n);

}  // namespace testsupport
