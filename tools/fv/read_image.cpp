#include "tools/fv/read_image.h"

#include <algorithm>
#include <string>
#include <utility>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/common/utf16_text.h"
#include "tools/fv/checksums.h"
#include "tools/fv/lzma_stream.h"
#include "tools/fv/section_header.h"
#include "tools/pe/image_reader.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::Hex;
using hostlib::Result;
using hostlib::Status;

Error Within(const std::string& where, const std::string& error) { return Error{where + ": " + error}; }

bool AllBytesAre(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

// How many files a walk of the volume from `at` will step over, when each is as long as its
// header says: the file list is then allocated once. Growing it by doubling would move every
// file read so far and, at its peak, hold three times as many as a volume of 24-byte files
// has. A miscount costs only that growth; ReadFile checks every header.
size_t CountFiles(std::span<const uint8_t> bytes, uint64_t at, uint8_t erased) {
  size_t count = 0;
  while (at < bytes.size()) {
    const auto header = hostlib::SubRange(bytes, at, kFileLargeHeaderSize);
    if (!header || AllBytesAre(header->first(kFileHeaderSize), erased)) {
      return count + (header ? 0 : 1);
    }
    const bool large = ((*header)[kFileAttributesOffset] & kFileAttributeLargeFile) != 0;
    const uint64_t size =
        large ? LoadLe64(header->data() + kFileLargeSizeOffset) : LoadLe32(header->data() + kFileSizeOffset) & kLargestSize24;
    ++count;
    if (size < kFileHeaderSize || size > bytes.size() - at) {
      return count;
    }
    at = hostlib::AlignUp(at + size, kFileAlignment);
  }
  return count;
}

bool HoldsSections(uint8_t fileType) {
  return fileType >= kFileTypeFirstSectioned && fileType <= kFileTypeLastSectioned;
}

// Where a section list lies and what it belongs to.
struct SectionContext {
  size_t volume = 0;
  size_t file = 0;  // the index the file being read will have in its volume
  size_t space = 0;
  std::vector<Wrapper> wrappers;
};

class Reader {
 public:
  Reader(FirmwareImage& image, const ReadLimits& limits) : image_(image), limits_(limits) {}

  // Reads the volume at `offset` of `space`, which may take at most `room` bytes, and every
  // volume nested in it; returns its index.
  Result<size_t> ReadVolume(size_t space, uint64_t offset, uint64_t room, std::optional<VolumeParent> parent,
                            unsigned depth);

  // Reads the file whose header is at `offset` from the start of volume `volume`.
  Result<File> ReadFile(size_t volume, uint64_t offset, unsigned depth);

 private:
  std::span<const uint8_t> Bytes(size_t space) const { return image_.spaces[space].bytes; }
  std::span<const uint8_t> VolumeBytes(size_t volume) const {
    const Volume& facts = image_.volumes[volume];
    return Bytes(facts.space).subspan(facts.offset, facts.length);
  }

  Status CheckVolumeHeader(std::span<const uint8_t> volume, Volume& facts) const;
  Status ReadFiles(size_t volume, unsigned depth);
  // `listed`, when given, gets the headers of this list (the file's own).
  Status ReadSections(const SectionContext& context, File& file, uint64_t start, uint64_t end, unsigned depth,
                      std::vector<SectionHeader>* listed = nullptr);
  Status ReadSection(const SectionContext& context, File& file, const SectionHeader& section, unsigned depth);
  Status ReadGuidDefined(const SectionContext& context, File& file, const SectionHeader& section, unsigned depth);
  Status ReadImage(const SectionContext& context, File& file, const SectionHeader& section);

  FirmwareImage& image_;
  const ReadLimits& limits_;
  uint64_t decoded_ = 0;
};

Status Reader::CheckVolumeHeader(std::span<const uint8_t> volume, Volume& facts) const {
  if (volume.size() < kVolumeLeastHeaderLength) {
    return Error{"only " + Hex(volume.size()) + " bytes, fewer than a volume header"};
  }
  if (!std::equal(std::begin(kVolumeSignature), std::end(kVolumeSignature), volume.data() + kVolumeSignatureOffset)) {
    return Error{"no volume signature (\"_FVH\" at offset 40)"};
  }
  facts.length = LoadLe64(volume.data() + kVolumeLengthOffset);
  facts.header_length = LoadLe16(volume.data() + kVolumeHeaderLengthOffset);
  facts.attributes = LoadLe32(volume.data() + kVolumeAttributesOffset);
  facts.file_system = hostlib::LoadGuid(volume.data() + kVolumeFileSystemGuidOffset);
  if (facts.header_length < kVolumeLeastHeaderLength || facts.header_length % 2 != 0) {
    return Error{"header length " + Hex(facts.header_length) + " is odd or under the least, " +
                 Hex(kVolumeLeastHeaderLength)};
  }
  if (facts.length < facts.header_length || facts.length > volume.size()) {
    return Error{"length " + Hex(facts.length) + " is under its header length or over the " + Hex(volume.size()) +
                 " bytes that remain"};
  }
  const std::span<const uint8_t> header = volume.first(facts.header_length);
  const uint16_t checksum = LoadLe16(header.data() + kVolumeChecksumOffset);
  if (VolumeHeaderChecksum(header) != checksum) {
    return Error{"header checksum " + Hex(checksum) + " does not make the header sum to zero (it should be " +
                 Hex(VolumeHeaderChecksum(header)) + ")"};
  }
  if (header[kVolumeRevisionOffset] != kVolumeRevision) {
    return Error{"revision " + std::to_string(header[kVolumeRevisionOffset]) + ", not 2"};
  }

  uint64_t blocks = 0;
  for (uint64_t entry = kVolumeBlockMapOffset;; entry += kVolumeBlockMapEntrySize) {
    if (!hostlib::SubRange(header, entry, kVolumeBlockMapEntrySize)) {
      return Error{"the block map runs past the header's end without its {0, 0} entry"};
    }
    const uint64_t count = LoadLe32(header.data() + entry);
    const uint64_t length = LoadLe32(header.data() + entry + 4);
    if (count == 0 && length == 0) {
      break;
    }
    if (count == 0 || length == 0) {
      return Error{"block map entry at " + Hex(entry) + " has a zero count or length"};
    }
    blocks += count * length;  // both under 2^32: neither the product nor a header's sum of them wraps
    if (blocks > facts.length) {
      break;
    }
  }
  if (blocks != facts.length) {
    return Error{"the block map does not cover the volume's length " + Hex(facts.length) + " exactly"};
  }

  const uint16_t extOffset = LoadLe16(header.data() + kVolumeExtHeaderOffsetOffset);
  uint64_t filesStart = facts.header_length;
  if (extOffset != 0) {
    const auto ext = hostlib::SubRange(volume.first(facts.length), extOffset, kExtHeaderLeastSize);
    if (extOffset < facts.header_length || !ext) {
      return Error{"extended header at " + Hex(extOffset) + " lies in the header or past the volume's end"};
    }
    const uint32_t extSize = LoadLe32(ext->data() + kExtHeaderSizeOffset);
    if (extSize < kExtHeaderLeastSize || !hostlib::SubRange(volume.first(facts.length), extOffset, extSize)) {
      return Error{"extended header size " + Hex(extSize) + " is under its least or runs past the volume's end"};
    }
    facts.name = hostlib::LoadGuid(ext->data() + kExtHeaderNameOffset);
    filesStart = uint64_t{extOffset} + extSize;
  }
  facts.first_file_offset = std::min(hostlib::AlignUp(filesStart, kFileAlignment), facts.length);
  return hostlib::Done{};
}

Result<size_t> Reader::ReadVolume(size_t space, uint64_t offset, uint64_t room, std::optional<VolumeParent> parent,
                                  unsigned depth) {
  if (depth > limits_.depth) {
    return Error{"volumes and sections nest more than " + std::to_string(limits_.depth) + " deep"};
  }
  const auto bytes = hostlib::SubRange(Bytes(space), offset, room);
  if (!bytes) {
    return Error{"the volume's room runs past its bytes"};
  }
  Volume facts;
  facts.space = space;
  facts.offset = offset;
  facts.parent = parent;
  if (Status checked = CheckVolumeHeader(*bytes, facts); !checked) {
    return Error{checked.error()};
  }
  facts.files_read = hostlib::SameGuid(facts.file_system, kFfs2FileSystemGuid) ||
                     hostlib::SameGuid(facts.file_system, kFfs3FileSystemGuid);
  facts.free_offset = facts.length;

  const size_t index = image_.volumes.size();
  image_.volumes.push_back(std::move(facts));
  if (image_.volumes[index].files_read) {
    if (Status files = ReadFiles(index, depth); !files) {
      return Error{files.error()};
    }
  }
  return index;
}

Status Reader::ReadFiles(size_t volume, unsigned depth) {
  // Reading a file may add volumes, so no reference into the volume list is kept across it;
  // the space's bytes stay where they are.
  const std::span<const uint8_t> bytes = VolumeBytes(volume);
  const uint8_t erased = ErasedByte(image_.volumes[volume]);
  uint64_t at = image_.volumes[volume].first_file_offset;
  image_.volumes[volume].files.reserve(CountFiles(bytes, at, erased));
  while (at < bytes.size()) {
    const std::span<const uint8_t> rest = bytes.subspan(at);
    if (AllBytesAre(rest.first(std::min<size_t>(rest.size(), kFileHeaderSize)), erased)) {
      if (!AllBytesAre(rest, erased)) {
        const size_t firstUsed = static_cast<size_t>(
            std::find_if(rest.begin(), rest.end(), [erased](uint8_t b) { return b != erased; }) - rest.begin());
        return Error{"free space from " + Hex(at) + " holds written bytes at " + Hex(at + firstUsed)};
      }
      break;
    }
    Result<File> file = ReadFile(volume, at, depth);
    if (!file) {
      return Within("file at " + Hex(at), file.error());
    }
    at = hostlib::AlignUp(at + file->size, kFileAlignment);
    image_.volumes[volume].files.push_back(std::move(*file));
  }
  image_.volumes[volume].free_offset = std::min<uint64_t>(at, bytes.size());
  return hostlib::Done{};
}

Result<File> Reader::ReadFile(size_t volume, uint64_t offset, unsigned depth) {
  const std::span<const uint8_t> bytes = VolumeBytes(volume);
  const auto fixed = hostlib::SubRange(bytes, offset, kFileHeaderSize);
  if (!fixed) {
    return Error{"the file header is cut off by the volume's end"};
  }
  File file;
  file.offset = offset;
  file.name = hostlib::LoadGuid(fixed->data() + kFileNameOffset);
  file.type = (*fixed)[kFileTypeOffset];
  file.attributes = (*fixed)[kFileAttributesOffset];
  file.state = (*fixed)[kFileStateOffset];
  file.header_size = kFileHeaderSize;
  file.size = LoadLe32(fixed->data() + kFileSizeOffset) & kLargestSize24;
  if ((file.attributes & kFileAttributeLargeFile) != 0) {
    const auto large = hostlib::SubRange(bytes, offset, kFileLargeHeaderSize);
    if (!large) {
      return Error{"the large-file header is cut off by the volume's end"};
    }
    file.header_size = kFileLargeHeaderSize;
    file.size = LoadLe64(large->data() + kFileLargeSizeOffset);
  }
  if (file.size < file.header_size || file.size > bytes.size() - offset) {
    return Error{"size " + Hex(file.size) + " is under its " + std::to_string(file.header_size) +
                 "-byte header or over the " + Hex(bytes.size() - offset) + " bytes left in the volume"};
  }
  const std::span<const uint8_t> header = bytes.subspan(offset, file.header_size);
  const uint8_t headerChecksum = header[kFileHeaderChecksumOffset];
  if (FileHeaderChecksum(header) != headerChecksum) {
    return Error{"header checksum " + Hex(headerChecksum) + ", should be " + Hex(FileHeaderChecksum(header))};
  }
  const std::span<const uint8_t> data = bytes.subspan(offset + file.header_size, file.size - file.header_size);
  const uint8_t dataChecksum = header[kFileDataChecksumOffset];
  const uint8_t expected =
      (file.attributes & kFileAttributeChecksum) != 0 ? FileDataChecksum(data) : kFileDataChecksumUnused;
  if (dataChecksum != expected) {
    return Error{"data checksum " + Hex(dataChecksum) + ", should be " + Hex(expected)};
  }
  if (HoldsSections(file.type)) {
    SectionContext context;
    context.volume = volume;
    context.file = image_.volumes[volume].files.size();
    context.space = image_.volumes[volume].space;
    const uint64_t fileStart = image_.volumes[volume].offset + offset;
    if (Status sections =
            ReadSections(context, file, fileStart + file.header_size, fileStart + file.size, depth + 1, &file.sections);
        !sections) {
      return Error{sections.error()};
    }
  }
  return file;
}

Status Reader::ReadSections(const SectionContext& context, File& file, uint64_t start, uint64_t end, unsigned depth,
                            std::vector<SectionHeader>* listed) {
  if (depth > limits_.depth) {
    return Error{"volumes and sections nest more than " + std::to_string(limits_.depth) + " deep"};
  }
  uint64_t at = start;
  while (at < end) {
    const auto list = hostlib::SubRange(Bytes(context.space), at, end - at);
    if (!list) {
      return Error{"the section list runs past its bytes"};
    }
    Result<SectionHeader> section = ParseSectionHeader(*list);
    if (!section) {
      return Within("section at " + Hex(at), section.error());
    }
    section->offset = at;
    if (Status read = ReadSection(context, file, *section, depth); !read) {
      return Within("section at " + Hex(at), read.error());
    }
    if (listed != nullptr) {
      listed->push_back(*section);
    }
    at = start + hostlib::AlignUp(at - start + section->size, kSectionAlignment);
  }
  return hostlib::Done{};
}

Status Reader::ReadSection(const SectionContext& context, File& file, const SectionHeader& section, unsigned depth) {
  const std::span<const uint8_t> data =
      Bytes(context.space).subspan(section.offset + section.header_size, section.size - section.header_size);
  switch (section.type) {
    case kSectionUserInterface:
      if (file.ui_name.empty()) {
        file.ui_name = hostlib::DecodeUtf16(data);
      }
      return hostlib::Done{};
    case kSectionPe32:
    case kSectionTe:
      return ReadImage(context, file, section);
    case kSectionGuidDefined:
      return ReadGuidDefined(context, file, section, depth);
    case kSectionVolumeImage: {
      const VolumeParent parent{context.volume, context.file, context.space, section.offset, context.wrappers};
      Result<size_t> volume =
          ReadVolume(context.space, section.offset + section.header_size, data.size(), parent, depth + 1);
      if (!volume) {
        return Within("volume", volume.error());
      }
      return hostlib::Done{};
    }
    default:
      return hostlib::Done{};
  }
}

Status Reader::ReadGuidDefined(const SectionContext& context, File& file, const SectionHeader& section,
                               unsigned depth) {
  const std::span<const uint8_t> whole = Bytes(context.space).subspan(section.offset, section.size);
  Result<GuidDefinedFields> fields = ParseGuidDefined(whole, section.header_size);
  if (!fields) {
    return Error{fields.error()};
  }
  if (hostlib::SameGuid(fields->definition, kLzmaSectionGuid)) {
    Result<std::vector<uint8_t>> decoded =
        DecodeLzma(whole.subspan(fields->data_offset), limits_.decoded_bytes - decoded_);
    if (!decoded) {
      return Within("LZMA section", decoded.error());
    }
    decoded_ += decoded->size();
    const size_t space = image_.spaces.size();
    const uint64_t decodedSize = decoded->size();
    image_.spaces.push_back(Space{std::move(*decoded), SpaceOrigin{context.volume, context.file, context.space, section,
                                                                   fields->data_offset, context.wrappers}});
    SectionContext inner;
    inner.volume = context.volume;
    inner.file = context.file;
    inner.space = space;
    if (Status read = ReadSections(inner, file, 0, decodedSize, depth + 1); !read) {
      return Within("LZMA section, decoded", read.error());
    }
    return hostlib::Done{};
  }
  if ((fields->attributes & kGuidSectionProcessingRequired) != 0) {
    return hostlib::Done{};  // an encoding this reader does not know: its data stays opaque
  }
  SectionContext inner = context;
  inner.wrappers.push_back(Wrapper{section, fields->definition});
  return ReadSections(inner, file, section.offset + fields->data_offset, section.offset + section.size, depth + 1);
}

Status Reader::ReadImage(const SectionContext& context, File& file, const SectionHeader& section) {
  const std::span<const uint8_t> data =
      Bytes(context.space).subspan(section.offset + section.header_size, section.size - section.header_size);
  Result<pe::ImageInfo> info = pe::ReadImageInfo(data);
  if (!info) {
    return Within(section.type == kSectionPe32 ? "PE32 image" : "TE image", info.error());
  }
  const bool te = info->form == pe::ImageForm::Te;
  if (te != (section.type == kSectionTe)) {
    return Error{section.type == kSectionTe ? "a TE section holds a PE32 image" : "a PE32 section holds a TE image"};
  }
  Image image;
  image.section_type = section.type;
  image.section_offset = section.offset;
  image.space = context.space;
  image.offset = section.offset + section.header_size;
  image.size = data.size();
  image.image_base = info->imageBase;
  image.te_stripped_size = info->strippedSize;
  const Volume& volume = image_.volumes[context.volume];
  if (context.space == volume.space) {
    image.volume_offset = image.offset - volume.offset;
  }
  file.images.push_back(image);
  return hostlib::Done{};
}

}  // namespace

Result<FirmwareImage> ReadFirmwareImage(std::span<const uint8_t> file, const ReadLimits& limits) {
  return ReadFirmwareImage(std::vector<uint8_t>(file.begin(), file.end()), limits);
}

Result<FirmwareImage> ReadFirmwareImage(std::vector<uint8_t>&& file, const ReadLimits& limits) {
  const uint64_t fileSize = file.size();
  if (fileSize < kVolumeLeastHeaderLength ||
      !std::equal(std::begin(kVolumeSignature), std::end(kVolumeSignature), file.data() + kVolumeSignatureOffset)) {
    return Error{"not a firmware image: no volume header at offset 0 (\"_FVH\" at offset 40)"};
  }
  FirmwareImage image;
  image.spaces.push_back(Space{std::move(file), std::nullopt});
  Reader reader(image, limits);
  uint64_t at = 0;
  while (at < fileSize) {
    Result<size_t> volume = reader.ReadVolume(0, at, fileSize - at, std::nullopt, 0);
    if (!volume) {
      return Within("volume at " + Hex(at), volume.error());
    }
    at += image.volumes[*volume].length;
  }
  return image;
}

Result<File> ReadFfsFile(std::span<const uint8_t> bytes, const ReadLimits& limits) {
  FirmwareImage image;
  image.spaces.push_back(Space{std::vector<uint8_t>(bytes.begin(), bytes.end()), std::nullopt});
  Volume whole;
  whole.length = bytes.size();
  whole.attributes = kVolumeAttributeErasePolarity;
  image.volumes.push_back(whole);
  Reader reader(image, limits);
  Result<File> file = reader.ReadFile(0, 0, 0);
  if (!file) {
    return file;
  }
  if (file->size != bytes.size()) {
    return Error{"its size field says " + Hex(file->size) + " bytes, but it has " + Hex(bytes.size())};
  }
  return file;
}

}  // namespace fv
