/*
 * Builds firmware volume bytes for tests from shapes. The section helpers return SectionShape
 * values, and SectionBytes lays a list of them out with alignment padding. BuildFile puts a file
 * header over either raw data or serialized sections, and when given a run address it first
 * rebases PE32 and TE bodies for the place they will occupy. It then seals the header and data
 * checksums. BuildVolume fills the volume with the erased byte, writes and seals a header of one
 * block-map entry and an optional extended header, then places each file at the file alignment. It
 * aborts when a file would pass the volume's end.
 */
#include "tests/support/volume_builder.h"

#include <algorithm>
#include <cstdlib>

#include <zlib.h>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/fv/checksums.h"
#include "tools/fv/lzma_stream.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/rebase.h"

namespace testsupport {

namespace {

// The block map records length / this many blocks, so a length that is not a multiple leaves its
// remainder out of the map.
constexpr uint32_t kBuilderBlockSize = 0x100;

void AppendGuid(Bytes& out, const EFI_GUID& guid) {
  out.resize(out.size() + sizeof(EFI_GUID));
  hostlib::StoreGuid(out.data() + out.size() - sizeof(EFI_GUID), guid);
}

void Append16(Bytes& out, uint16_t value) {
  out.resize(out.size() + 2);
  StoreLe16(out.data() + out.size() - 2, value);
}

// The stored size counts the header. In the extended form the short size field holds the extended
// marker and the real size follows; either way the type is the top byte.
Bytes SectionHeader(const SectionShape& shape) {
  Bytes header(shape.extended ? fv::kSectionExtendedHeaderSize : fv::kSectionHeaderSize);
  const uint64_t size = header.size() + shape.body.size();
  if (shape.extended) {
    StoreLe32(header.data(), fv::kSectionSizeExtended | (uint32_t{shape.type} << 24));
    StoreLe32(header.data() + fv::kSectionExtendedSizeOffset, static_cast<uint32_t>(size));
  } else {
    StoreLe32(header.data(), static_cast<uint32_t>(size) | (uint32_t{shape.type} << 24));
  }
  return header;
}

// Rebases an image whose bytes will lie at `address` so that it runs there.
void LinkInPlace(Bytes& image, uint8_t type, uint64_t address) {
  // A PE32 body is rebased to its own address. A TE header stands in for the stripped PE headers,
  // so the base lies strippedSize bytes before the data, less the TE header's length.
  uint64_t base = address;
  if (type == fv::kSectionTe) {
    const hostlib::Result<pe::ImageInfo> info = pe::ReadImageInfo(image);
    if (!info) {
      // A build that cannot rebase leaves the test nothing to run, so it stops the process.
      std::abort();
    }
    base = address + pe::kTeHeaderSize - info->strippedSize;
  }
  if (!pe::RebaseImage(image, base)) {
    std::abort();
  }
}

}  // namespace

SectionShape RawSection(Bytes body) { return {fv::kSectionRaw, std::move(body)}; }

// Writes each UTF-16 unit little-endian and then a zero unit as the terminator.
SectionShape UiSection(const std::u16string& name) {
  Bytes body;
  for (const char16_t unit : name) {
    Append16(body, unit);
  }
  Append16(body, 0);
  return {fv::kSectionUserInterface, body};
}

SectionShape Pe32Section(Bytes image) { return {fv::kSectionPe32, std::move(image)}; }
SectionShape TeSection(Bytes image) { return {fv::kSectionTe, std::move(image)}; }
SectionShape PeiDepexSection(Bytes program) { return {fv::kSectionPeiDepex, std::move(program)}; }

// The body is the GUID, the data offset (the GUID section header size, counted from the section's
// start), the attributes, and then the data.
SectionShape GuidDefinedSection(const EFI_GUID& definition, uint16_t attributes, const Bytes& data) {
  Bytes body;
  AppendGuid(body, definition);
  Append16(body, static_cast<uint16_t>(fv::kGuidSectionHeaderSize));
  Append16(body, attributes);
  body.insert(body.end(), data.begin(), data.end());
  return {fv::kSectionGuidDefined, body};
}

SectionShape LzmaSection(const std::vector<SectionShape>& sections, uint32_t dictionary) {
  // The dictionary size is written into the properties block that the encoder is given.
  uint8_t properties[fv::kLzmaPropertiesSize] = {0x5D};
  StoreLe32(properties + fv::kLzmaDictionarySizeOffset, dictionary);
  const hostlib::Result<Bytes> stream = fv::EncodeLzma(SectionBytes(sections), properties);
  if (!stream) {
    std::abort();
  }
  return GuidDefinedSection(fv::kLzmaSectionGuid, fv::kGuidSectionProcessingRequired, *stream);
}

SectionShape VolumeImageSection(Bytes volume) { return {fv::kSectionVolumeImage, std::move(volume)}; }

SectionShape LzmaX86Section(const std::vector<SectionShape>& sections, uint32_t dictionary) {
  uint8_t properties[fv::kLzmaPropertiesSize] = {0x5D};
  StoreLe32(properties + fv::kLzmaDictionarySizeOffset, dictionary);
  const hostlib::Result<Bytes> stream = fv::EncodeLzmaX86(SectionBytes(sections), properties);
  if (!stream) {
    std::abort();
  }
  return GuidDefinedSection(fv::kLzmaX86SectionGuid, fv::kGuidSectionProcessingRequired, *stream);
}

// The data offset covers the GUID header and the CRC field. The CRC is taken over the serialized
// inner sections, and a nonzero `crcDelta` makes it wrong on purpose (1 makes it one off).
SectionShape Crc32Section(const std::vector<SectionShape>& sections, uint32_t crcDelta) {
  const Bytes data = SectionBytes(sections);
  Bytes body;
  AppendGuid(body, fv::kCrc32SectionGuid);
  Append16(body, static_cast<uint16_t>(fv::kGuidSectionHeaderSize + fv::kCrc32Size));
  Append16(body, 0x02);  // the authentication status is valid: what a build writes
  body.resize(body.size() + fv::kCrc32Size);
  StoreLe32(body.data() + body.size() - fv::kCrc32Size,
            static_cast<uint32_t>(crc32_z(0, data.data(), data.size())) + crcDelta);
  body.insert(body.end(), data.begin(), data.end());
  return {fv::kSectionGuidDefined, body};
}

// The compression header's offsets count from the section's start, so the common header's size is
// subtracted to index the body. The length field is the inner size, and the inner bytes are stored
// as they are whatever `type` says.
SectionShape CompressionSection(uint8_t type, const std::vector<SectionShape>& sections) {
  const Bytes data = SectionBytes(sections);
  Bytes body(fv::kCompressionHeaderSize - fv::kSectionHeaderSize);
  StoreLe32(body.data() + fv::kCompressionLengthOffset - fv::kSectionHeaderSize, static_cast<uint32_t>(data.size()));
  body[fv::kCompressionTypeOffset - fv::kSectionHeaderSize] = type;
  body.insert(body.end(), data.begin(), data.end());
  return {fv::kSectionCompression, body};
}

SectionShape DependencySection(uint8_t type, Bytes program) { return {type, std::move(program)}; }

// Writes a postfix program: every GUID after the first is followed by AND, so GUIDs a, b, c give
// PUSH a, PUSH b, AND, PUSH c, AND, END. An empty list gives END alone.
Bytes PushAll(const std::vector<EFI_GUID>& guids) {
  Bytes program;
  for (size_t i = 0; i < guids.size(); ++i) {
    program.push_back(fv::kDepexPush);
    AppendGuid(program, guids[i]);
    if (i != 0) {
      program.push_back(fv::kDepexAnd);
    }
  }
  program.push_back(fv::kDepexEnd);
  return program;
}

// Each section is aligned from the start of this buffer with zero padding, and the first one needs
// none.
Bytes SectionBytes(const std::vector<SectionShape>& sections) {
  Bytes out;
  for (const SectionShape& shape : sections) {
    out.resize(hostlib::AlignUp(out.size(), fv::kSectionAlignment), 0);
    const Bytes header = SectionHeader(shape);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), shape.body.begin(), shape.body.end());
  }
  return out;
}

FileShape SectionedFile(const EFI_GUID& name, uint8_t type, uint8_t attributes, std::vector<SectionShape> sections) {
  FileShape shape;
  shape.name = name;
  shape.type = type;
  shape.attributes = attributes;
  shape.sections = std::move(sections);
  return shape;
}

FileShape DataFile(const EFI_GUID& name, uint8_t type, Bytes data) {
  FileShape shape;
  shape.name = name;
  shape.type = type;
  shape.data = std::move(data);
  return shape;
}

Bytes BuildFile(const FileShape& shape, std::optional<uint64_t> runAt) {
  // The large-file attribute chooses both the header size and a 64-bit size field.
  const bool large = (shape.attributes & fv::kFileAttributeLargeFile) != 0;
  const size_t headerSize = large ? fv::kFileLargeHeaderSize : fv::kFileHeaderSize;
  Bytes data;
  if (shape.data) {
    data = *shape.data;
  } else {
    std::vector<SectionShape> sections = shape.sections;
    if (runAt) {
      // Walks the same layout that SectionBytes will produce, counted from the file's start, so
      // each body is rebased for the address it will actually occupy.
      uint64_t at = headerSize;
      for (SectionShape& section : sections) {
        at = hostlib::AlignUp(at, fv::kSectionAlignment);
        const uint64_t bodyAt = at + SectionHeader(section).size();
        if (section.type == fv::kSectionPe32 || section.type == fv::kSectionTe) {
          LinkInPlace(section.body, section.type, *runAt + bodyAt);
        }
        at = bodyAt + section.body.size();
      }
    }
    data = SectionBytes(sections);
  }
  Bytes file(headerSize, 0);
  hostlib::StoreGuid(file.data() + fv::kFileNameOffset, shape.name);
  file[fv::kFileTypeOffset] = shape.type;
  file[fv::kFileAttributesOffset] = shape.attributes;
  file[fv::kFileStateOffset] = shape.state;
  const uint64_t size = headerSize + data.size();
  if (large) {
    StoreLe64(file.data() + fv::kFileLargeSizeOffset, size);
  } else {
    // The state byte is placed in the top byte of this 32-bit store, above the 24-bit size.
    StoreLe32(file.data() + fv::kFileSizeOffset, static_cast<uint32_t>(size) | (uint32_t{shape.state} << 24));
  }
  file.insert(file.end(), data.begin(), data.end());
  // Sealing comes last, since the checksums cover the finished header and data.
  SealFileAt(file, 0);
  return file;
}

BuiltVolume BuildVolume(const VolumeShape& shape) {
  // One block-map entry and its terminator; the extended header follows.
  const size_t headerLength = fv::kVolumeBlockMapOffset + 2 * fv::kVolumeBlockMapEntrySize;
  const size_t extAt = headerLength;
  BuiltVolume built;
  // The fill follows the erase polarity, so whatever no file covers reads as erased.
  built.bytes.assign(shape.length, (shape.attributes & fv::kVolumeAttributeErasePolarity) != 0
                                       ? fv::kErasedByte
                                       : fv::kErasedBytePolarity0);
  Bytes& v = built.bytes;
  std::fill_n(v.begin(), headerLength, 0);
  hostlib::StoreGuid(v.data() + fv::kVolumeFileSystemGuidOffset, shape.file_system);
  StoreLe64(v.data() + fv::kVolumeLengthOffset, shape.length);
  std::copy(std::begin(fv::kVolumeSignature), std::end(fv::kVolumeSignature), v.begin() + fv::kVolumeSignatureOffset);
  StoreLe32(v.data() + fv::kVolumeAttributesOffset, shape.attributes);
  StoreLe16(v.data() + fv::kVolumeHeaderLengthOffset, static_cast<uint16_t>(headerLength));
  v[fv::kVolumeRevisionOffset] = fv::kVolumeRevision;
  // A single entry of `length` / block-size blocks, each of the builder's block size. The
  // terminator stays zero from the fill above.
  StoreLe32(v.data() + fv::kVolumeBlockMapOffset, static_cast<uint32_t>(shape.length / kBuilderBlockSize));
  StoreLe32(v.data() + fv::kVolumeBlockMapOffset + 4, kBuilderBlockSize);
  uint64_t at = headerLength;
  // The extended header sits right after the block map, and the first file follows it.
  if (shape.name) {
    StoreLe16(v.data() + fv::kVolumeExtHeaderOffsetOffset, static_cast<uint16_t>(extAt));
    hostlib::StoreGuid(v.data() + extAt + fv::kExtHeaderNameOffset, *shape.name);
    StoreLe32(v.data() + extAt + fv::kExtHeaderSizeOffset, fv::kExtHeaderLeastSize);
    at = extAt + fv::kExtHeaderLeastSize;
  }
  // The checksum covers only the header length, so the header can be sealed before any file is
  // written.
  SealVolumeHeader(v, 0);
  for (const FileShape& file : shape.files) {
    at = hostlib::AlignUp(at, fv::kFileAlignment);
    // The address of the file's first byte when the volume runs at `run_base`.
    const std::optional<uint64_t> runAt = shape.run_base ? std::optional<uint64_t>(*shape.run_base + at) : std::nullopt;
    const Bytes bytes = BuildFile(file, runAt);
    if (at + bytes.size() > v.size()) {
      std::abort();
    }
    std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<ptrdiff_t>(at));
    built.file_offsets.push_back(at);
    at += bytes.size();
  }
  // The first free offset is rounded up to the file alignment, but never past the volume's end.
  built.free_offset = std::min<uint64_t>(hostlib::AlignUp(at, fv::kFileAlignment), shape.length);
  return built;
}

void SealVolumeHeader(Bytes& bytes, size_t offset) {
  // Reads the header length from the header itself, so it must be written before sealing.
  const size_t length = LoadLe16(bytes.data() + offset + fv::kVolumeHeaderLengthOffset);
  const std::span<const uint8_t> header(bytes.data() + offset, length);
  StoreLe16(bytes.data() + offset + fv::kVolumeChecksumOffset, fv::VolumeHeaderChecksum(header));
}

void SealFileAt(Bytes& bytes, size_t offset) {
  uint8_t* file = bytes.data() + offset;
  const bool large = (file[fv::kFileAttributesOffset] & fv::kFileAttributeLargeFile) != 0;
  const size_t headerSize = large ? fv::kFileLargeHeaderSize : fv::kFileHeaderSize;
  // A normal file's size is the low 24 bits of its size field.
  const uint64_t size =
      large ? LoadLe64(file + fv::kFileLargeSizeOffset) : LoadLe32(file + fv::kFileSizeOffset) & 0xFFFFFF;
  file[fv::kFileHeaderChecksumOffset] = fv::FileHeaderChecksum(std::span<const uint8_t>(file, headerSize));
  // The data checksum is computed only when the file's checksum attribute is set; otherwise the
  // field gets the unused marker.
  file[fv::kFileDataChecksumOffset] =
      (file[fv::kFileAttributesOffset] & fv::kFileAttributeChecksum) != 0
          ? fv::FileDataChecksum(std::span<const uint8_t>(file + headerSize, size - headerSize))
          : fv::kFileDataChecksumUnused;
}

// Only the first field varies with `n`, so different values give different GUIDs.
EFI_GUID TestGuid(uint32_t n) { return {0xA0000000u + n, 0x1111, 0x2222, {3, 4, 5, 6, 7, 8, 9, 10}}; }

}  // namespace testsupport
