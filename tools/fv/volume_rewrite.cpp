#include "tools/fv/volume_rewrite.h"

#include <algorithm>

#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/ffs_seal.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/lzma_stream.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::GuidText;
using hostlib::Hex;
using hostlib::OffsetFrom;
using hostlib::Result;
using hostlib::Status;

// `space` is where the wrappers lie, in a file of `holder`: its own bytes or data decoded from it.
std::string WrapperRefusal(const FirmwareImage& image, size_t holder, size_t file, size_t space,
                           const std::vector<Wrapper>& wrappers) {
  const Volume& volume = image.volumes[holder];
  const File& facts = volume.files[file];
  const bool own = space == volume.space;
  const Wrapper& outer = wrappers.front();
  const std::string at = OffsetFrom(outer.section.offset - (own ? volume.offset + facts.offset : 0),
                                    own ? "its file" : "the decoded LZMA data") +
                         " in file " + GuidText(facts.name);
  if (hostlib::SameGuid(outer.definition, kCrc32SectionGuid)) {
    return "the volume lies inside a CRC32 section at " + at + ": it is read, but a volume there is not rewritten yet";
  }
  return "the volume lies inside a GUID-defined section " + GuidText(outer.definition) + " at " + at +
         ", whose own checks would not be rewritten";
}

// Rewrites what a change to a volume's bytes touches, from the volume up to the image file.
class Rewriter {
 public:
  Rewriter(FirmwareImage& work, std::vector<Recompressed>& recompressed) : image_(work), recompressed_(recompressed) {}

  // The volume's bytes changed; its length did not.
  Status VolumeChanged(size_t volume);

 private:
  Status RecompressSpace(size_t space);

  FirmwareImage& image_;
  std::vector<Recompressed>& recompressed_;
};

Status Rewriter::VolumeChanged(size_t volume) {
  const std::optional<VolumeParent> parent = image_.volumes[volume].parent;
  if (!parent) {
    return hostlib::Done{};  // it lies in the image file itself
  }
  if (!parent->wrappers.empty()) {
    return Error{WrapperRefusal(image_, parent->volume, parent->file, parent->space, parent->wrappers)};
  }
  if (parent->space != image_.volumes[parent->volume].space) {
    return RecompressSpace(parent->space);
  }
  // A volume-image section in the file's own bytes: the file keeps its size, only its data
  // checksum follows the content.
  const File& file = image_.volumes[parent->volume].files[parent->file];
  SealFile(image_.VolumeBytes(parent->volume).subspan(file.offset, file.size), file.header_size);
  return VolumeChanged(parent->volume);
}

Status Rewriter::RecompressSpace(size_t space) {
  const SpaceOrigin origin = *image_.spaces[space].origin;
  Volume& holder = image_.volumes[origin.volume];
  File& file = holder.files[origin.file];
  if (!origin.wrappers.empty()) {
    return Error{WrapperRefusal(image_, origin.volume, origin.file, origin.space, origin.wrappers)};
  }
  const std::vector<uint8_t>& container = image_.spaces[origin.space].bytes;
  const std::optional<std::span<const uint8_t>> definition =
      hostlib::SubRange(container, origin.section.offset + origin.section.header_size, sizeof(EFI_GUID));
  if (definition && hostlib::SameGuid(definition->data(), kLzmaX86SectionGuid)) {
    return Error{"the volume lies in an LZMA section over x86 code in file " + GuidText(file.name) +
                 ": it is read, but a volume there is not rewritten yet"};
  }
  if (origin.space != holder.space) {
    return Error{"the volume lies in an LZMA section nested in another LZMA section of file " + GuidText(file.name) +
                 ": such nesting is not rewritten"};
  }
  const uint64_t fileStart = holder.offset + file.offset;  // in the space
  if (origin.section.offset + origin.section.size != fileStart + file.size) {
    return Error{"the LZMA section at " + OffsetFrom(origin.section.offset - fileStart, "its file") +
                 " is not the last thing in file " + GuidText(file.name) + ": what follows it would move"};
  }

  const std::span<const uint8_t> oldStream(container.data() + origin.section.offset + origin.stream_offset,
                                           origin.section.size - origin.stream_offset);
  Result<std::vector<uint8_t>> stream = EncodeLzma(image_.spaces[space].bytes, oldStream.first(kLzmaPropertiesSize));
  if (!stream) {
    return Error{"recompressing the LZMA section of file " + GuidText(file.name) + ": " + stream.error()};
  }
  const uint64_t sectionSize = origin.stream_offset + stream->size();
  const uint64_t largestSection =
      origin.section.header_size == kSectionHeaderSize ? uint64_t{kLargestSize24} : uint64_t{UINT32_MAX};
  if (sectionSize > largestSection) {
    return Error{"the recompressed LZMA section of file " + GuidText(file.name) + " (" + Hex(sectionSize) +
                 " bytes) no longer fits its size field"};
  }
  const uint64_t fileSize = file.size - origin.section.size + sectionSize;
  if (file.header_size == kFileHeaderSize && fileSize > kLargestSize24) {
    return Error{"file " + GuidText(file.name) + " would need the large-file header for its new size " + Hex(fileSize)};
  }

  // The file may end no further than the next file's start, or the volume's end; a pad file
  // right after it, as an edit writes one, gives and takes its room: it stays the one pad
  // file there, so that an edit undone leaves the volume as it was.
  const bool last = origin.file + 1 == holder.files.size();
  const File* const pad = last ? nullptr : &holder.files[origin.file + 1];
  const bool padFollows = pad && pad->offset == hostlib::AlignUp(file.offset + file.size, kFileAlignment) &&
                          IsPadFile(*pad) &&
                          IsWrittenPadFile(image_.VolumeBytes(origin.volume).subspan(pad->offset, pad->size),
                                           ErasedByte(holder), CompleteFileState(holder));
  const uint64_t limit = last ? holder.length : padFollows ? pad->offset + pad->size : pad->offset;
  const uint64_t newEnd = file.offset + fileSize;
  if (newEnd > limit) {
    const std::string base = "volume " + std::to_string(origin.volume);
    return Error{"no room: file " + GuidText(file.name) + " at " + OffsetFrom(file.offset, base) + " grows to " +
                 Hex(fileSize) + " bytes and would end at " + OffsetFrom(newEnd, base) + ", past " +
                 (last         ? "its volume's end at " + OffsetFrom(holder.length, base)
                  : padFollows ? "the end of the pad file after it at " + OffsetFrom(limit, base)
                               : "the next file at " + OffsetFrom(limit, base))};
  }
  const uint64_t gap = limit - std::min(hostlib::AlignUp(newEnd, kFileAlignment), limit);
  if (!last && gap != 0 && gap < kFileHeaderSize) {
    return Error{"file " + GuidText(file.name) + " would leave " + std::to_string(gap) +
                 " bytes before the next file, too few for a pad file"};
  }

  Recompressed figures;
  figures.volume = origin.volume;
  figures.file = file.name;
  figures.file_offset = file.offset;
  figures.decoded_size = image_.spaces[space].bytes.size();
  figures.stream_before = oldStream.size();
  figures.stream_after = stream->size();
  figures.file_size_before = file.size;
  figures.file_size_after = fileSize;
  figures.volume_free_before = FreeSize(holder);

  // The file's header and everything up to the stream stay; the stream and the sizes change.
  std::vector<uint8_t> rebuilt(
      container.begin() + static_cast<ptrdiff_t>(fileStart),
      container.begin() + static_cast<ptrdiff_t>(origin.section.offset + origin.stream_offset));
  rebuilt.insert(rebuilt.end(), stream->begin(), stream->end());
  StoreSectionSize(std::span<uint8_t>(rebuilt).subspan(origin.section.offset - fileStart), origin.section.header_size,
                   sectionSize);
  StoreFileSize(rebuilt, fileSize);
  SealFile(rebuilt, file.header_size);

  const std::span<uint8_t> volumeBytes = image_.VolumeBytes(origin.volume);
  const uint8_t erased = ErasedByte(holder);
  std::copy(rebuilt.begin(), rebuilt.end(), volumeBytes.begin() + static_cast<ptrdiff_t>(file.offset));
  // What the old file, its alignment padding and the pad file after it held past the new
  // file's end is free space, padding or the pad file below again.
  const uint64_t oldSpan = last ? std::min(hostlib::AlignUp(file.offset + file.size, kFileAlignment), limit) : limit;
  if (oldSpan > newEnd) {
    std::fill(volumeBytes.begin() + static_cast<ptrdiff_t>(newEnd),
              volumeBytes.begin() + static_cast<ptrdiff_t>(oldSpan), erased);
  }
  if (!last && gap != 0) {
    const std::vector<uint8_t> built = BuildPadFile(gap, erased, CompleteFileState(holder));
    std::copy(built.begin(), built.end(), volumeBytes.begin() + static_cast<ptrdiff_t>(limit - gap));
  }
  file.size = fileSize;
  if (last) {
    holder.free_offset = std::min(hostlib::AlignUp(newEnd, kFileAlignment), holder.length);
  }
  figures.volume_free_after = FreeSize(holder);
  recompressed_.push_back(figures);
  return VolumeChanged(origin.volume);
}

}  // namespace

Status RewriteEnclosing(FirmwareImage& work, size_t volume, std::vector<Recompressed>& recompressed) {
  return Rewriter(work, recompressed).VolumeChanged(volume);
}

}  // namespace fv
