#include "tools/fv/insert.h"

#include <algorithm>
#include <utility>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/ffs_seal.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/lzma_stream.h"
#include "tools/fv/new_file_check.h"
#include "tools/fv/placement.h"
#include "tools/fv/read_image.h"
#include "tools/pe/rebase.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::GuidText;
using hostlib::Hex;
using hostlib::OffsetFrom;
using hostlib::Result;
using hostlib::Status;

struct ReadNewFile {
  const NewFile* given = nullptr;
  File file;
};

bool IsPad(const File& file) { return file.type == kFileTypePad; }

Result<size_t> FindPeiVolume(const FirmwareImage& image) {
  std::vector<size_t> found;
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const std::vector<File>& files = image.volumes[v].files;
    if (std::any_of(files.begin(), files.end(), [](const File& f) { return f.type == kFileTypePeiCore; })) {
      found.push_back(v);
    }
  }
  if (found.empty()) {
    return Error{"no PEI volume: no volume holds a PEI Foundation file (type 0x04)"};
  }
  if (found.size() > 1) {
    return Error{std::to_string(found.size()) +
                 " volumes hold a PEI Foundation file (type 0x04): which one to change is not clear"};
  }
  return found.front();
}

Result<std::vector<ReadNewFile>> ReadNewFiles(const FirmwareImage& image, const Volume& pei,
                                              const std::vector<NewFile>& files, const ReadLimits& limits) {
  std::vector<ReadNewFile> read;
  for (const NewFile& given : files) {
    Result<File> file = ReadFfsFile(given.bytes, limits);
    if (!file) {
      return Error{given.label + " is not an FFS file: " + file.error()};
    }
    if (IsPad(*file)) {
      return Error{given.label + " is a pad file: pad files are made where gaps need them, not inserted"};
    }
    if (Status strict = CheckNewFile(given.bytes, *file, pei.file_system, limits); !strict) {
      return Error{given.label + ": " + strict.error()};
    }
    for (size_t v = 0; v < image.volumes.size(); ++v) {
      for (const File& present : image.volumes[v].files) {
        if (!IsPad(present) && hostlib::SameGuid(present.name, file->name)) {
          return Error{given.label + ": a file named " + GuidText(file->name) + " is already present (volume " +
                       std::to_string(v) + ", file at " + OffsetFrom(present.offset, "that volume") + ")"};
        }
      }
    }
    for (const ReadNewFile& earlier : read) {
      if (hostlib::SameGuid(earlier.file.name, file->name)) {
        return Error{given.label + " has the name " + GuidText(file->name) + " of " + earlier.given->label};
      }
    }
    read.push_back(ReadNewFile{&given, std::move(*file)});
  }
  return read;
}

bool HasStoredImages(const std::vector<ReadNewFile>& files) {
  return std::any_of(files.begin(), files.end(), [](const ReadNewFile& f) {
    return std::any_of(f.file.images.begin(), f.file.images.end(),
                       [](const Image& image) { return image.volume_offset.has_value(); });
  });
}

std::string RunBaseReason(const RunBase& inferred) {
  if (inferred.basis == RunBaseBasis::kNoImages) {
    return "it holds no image stored as it stands";
  }
  if (!inferred.first || !inferred.other) {
    return "one of its images is linked below its own offset";
  }
  return "its images disagree (" + Hex(*inferred.first) + " and " + Hex(*inferred.other) + ")";
}

// `space` is where the wrappers lie, in a file of `holder`: its own bytes or data decoded from it.
std::string WrapperRefusal(const FirmwareImage& image, size_t holder, size_t file, size_t space,
                           const std::vector<Wrapper>& wrappers) {
  const Volume& volume = image.volumes[holder];
  const File& facts = volume.files[file];
  const bool own = space == volume.space;
  const uint64_t offset = wrappers.front().section.offset - (own ? volume.offset + facts.offset : 0);
  return "the PEI volume lies inside a GUID-defined section " + GuidText(wrappers.front().definition) + " at " +
         OffsetFrom(offset, own ? "its file" : "the decoded LZMA data") + " in file " + GuidText(facts.name) +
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
  std::span<uint8_t> VolumeBytes(size_t volume) {
    const Volume& facts = image_.volumes[volume];
    return std::span<uint8_t>(image_.spaces[facts.space].bytes).subspan(facts.offset, facts.length);
  }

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
  SealFile(VolumeBytes(parent->volume).subspan(file.offset, file.size), file.header_size);
  return VolumeChanged(parent->volume);
}

Status Rewriter::RecompressSpace(size_t space) {
  const SpaceOrigin origin = *image_.spaces[space].origin;
  Volume& holder = image_.volumes[origin.volume];
  File& file = holder.files[origin.file];
  if (!origin.wrappers.empty()) {
    return Error{WrapperRefusal(image_, origin.volume, origin.file, origin.space, origin.wrappers)};
  }
  if (origin.space != holder.space) {
    return Error{"the PEI volume lies in an LZMA section nested in another LZMA section of file " +
                 GuidText(file.name) + ": such nesting is not rewritten"};
  }
  const uint64_t fileStart = holder.offset + file.offset;  // in the space
  if (origin.section.offset + origin.section.size != fileStart + file.size) {
    return Error{"the LZMA section at " + OffsetFrom(origin.section.offset - fileStart, "its file") +
                 " is not the last thing in file " + GuidText(file.name) + ": what follows it would move"};
  }

  const std::vector<uint8_t>& container = image_.spaces[origin.space].bytes;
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

  // The file may end no further than the next file's start, or the volume's end.
  const bool last = origin.file + 1 == holder.files.size();
  const uint64_t limit = last ? holder.length : holder.files[origin.file + 1].offset;
  const uint64_t newEnd = file.offset + fileSize;
  if (newEnd > limit) {
    const std::string base = "volume " + std::to_string(origin.volume);
    return Error{"no room: file " + GuidText(file.name) + " at " + OffsetFrom(file.offset, base) + " grows to " +
                 Hex(fileSize) + " bytes and would end at " + OffsetFrom(newEnd, base) + ", past " +
                 (last ? "its volume's end at " + OffsetFrom(holder.length, base)
                       : "the next file at " + OffsetFrom(limit, base))};
  }
  const uint64_t gap = limit - hostlib::AlignUp(newEnd, kFileAlignment);
  if (!last && gap != 0 && gap < kFileHeaderSize) {
    return Error{"file " + GuidText(file.name) + " shrinks too little to leave room for a pad file before the next"};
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

  const std::span<uint8_t> volumeBytes = VolumeBytes(origin.volume);
  const uint8_t erased = ErasedByte(holder);
  std::copy(rebuilt.begin(), rebuilt.end(), volumeBytes.begin() + static_cast<ptrdiff_t>(file.offset));
  // What the old file and its alignment padding held past the new file's end is free space,
  // padding or the pad file below again.
  const uint64_t oldSpan = std::min(hostlib::AlignUp(file.offset + file.size, kFileAlignment), limit);
  if (oldSpan > newEnd) {
    std::fill(volumeBytes.begin() + static_cast<ptrdiff_t>(newEnd),
              volumeBytes.begin() + static_cast<ptrdiff_t>(oldSpan), erased);
  }
  if (!last && gap != 0) {
    const std::vector<uint8_t> pad = BuildPadFile(gap, erased, CompleteFileState(holder));
    std::copy(pad.begin(), pad.end(), volumeBytes.begin() + static_cast<ptrdiff_t>(limit - gap));
  }
  file.size = fileSize;
  if (last) {
    holder.free_offset = std::min(hostlib::AlignUp(newEnd, kFileAlignment), holder.length);
  }
  figures.volume_free_after = FreeSize(holder);
  recompressed_.push_back(figures);
  return VolumeChanged(origin.volume);
}

// Writes the pad files and the new files into the PEI volume of `work`, each image rebased to
// run where it lies, and records them in `result`.
Status WriteNewFiles(FirmwareImage& work, InsertResult& result, const std::vector<ReadNewFile>& files,
                     const std::vector<Placement>& placements) {
  Volume& volume = work.volumes[result.volume];
  const std::span<uint8_t> bytes =
      std::span<uint8_t>(work.spaces[volume.space].bytes).subspan(volume.offset, volume.length);
  const uint8_t erased = ErasedByte(volume);
  const uint8_t state = CompleteFileState(volume);
  for (size_t i = 0; i < files.size(); ++i) {
    const ReadNewFile& file = files[i];
    const Placement& place = placements[i];
    if (place.pad_offset) {
      const std::vector<uint8_t> pad = BuildPadFile(place.offset - *place.pad_offset, erased, state);
      std::copy(pad.begin(), pad.end(), bytes.begin() + static_cast<ptrdiff_t>(*place.pad_offset));
      result.pads.push_back(PadFile{*place.pad_offset, pad.size()});
    }
    const std::span<uint8_t> target = bytes.subspan(place.offset, file.file.size);
    std::copy(file.given->bytes.begin(), file.given->bytes.end(), target.begin());
    target[kFileStateOffset] = state;

    InsertedFile inserted;
    inserted.label = file.given->label;
    inserted.name = file.file.name;
    inserted.type = file.file.type;
    inserted.ui_name = file.file.ui_name;
    inserted.offset = place.offset;
    inserted.size = file.file.size;
    inserted.data_alignment = DataAlignment(file.file.attributes);
    for (const Image& image : file.file.images) {
      if (!image.volume_offset) {
        ++inserted.compressed_images;
        continue;
      }
      Image placed = image;
      placed.volume_offset = place.offset + *image.volume_offset;
      const std::optional<uint64_t> newBase = RunImageBase(placed, *result.run_base);
      if (!newBase) {
        return Error{file.given->label + ": its image at " + OffsetFrom(*placed.volume_offset, "the PEI volume") +
                     " would run past the end of the address space"};
      }
      if (*newBase != image.image_base) {
        const Status rebased = pe::RebaseImage(target.subspan(*image.volume_offset, image.size), *newBase);
        if (!rebased) {
          return Error{file.given->label + ": its image cannot move to " + Hex(*newBase) + ": " + rebased.error()};
        }
      }
      inserted.images.push_back(RebasedImage{image.section_type, *placed.volume_offset, image.image_base, *newBase});
    }
    SealFile(target, file.file.header_size);
    result.files.push_back(std::move(inserted));
  }
  volume.free_offset = std::min(
      hostlib::AlignUp(placements.empty() ? volume.free_offset : placements.back().end, kFileAlignment), volume.length);
  return hostlib::Done{};
}

// The alignment a file asks for holds in memory only when the volume runs on a base aligned
// at least as much; the volume's alignment attribute is what its placement promises.
Status CheckAlignment(const Volume& volume, std::optional<uint64_t> base, const ReadNewFile& file) {
  const uint64_t wanted = DataAlignment(file.file.attributes);
  if (wanted > DeclaredAlignment(volume)) {
    return Error{file.given->label + " asks for its data " + std::to_string(wanted) +
                 "-byte aligned, more than the PEI volume's alignment attribute promises (" +
                 std::to_string(DeclaredAlignment(volume)) + ")"};
  }
  if (base && *base % wanted != 0) {
    return Error{file.given->label + " asks for its data " + std::to_string(wanted) +
                 "-byte aligned, but the PEI volume runs at " + Hex(*base)};
  }
  return hostlib::Done{};
}

// The result read back: the volumes found before, the new files where they were placed.
Status CheckReadBack(const InsertResult& result, const FirmwareImage& work, const ReadLimits& limits) {
  Result<FirmwareImage> again = ReadFirmwareImage(result.bytes, limits);
  if (!again) {
    return Error{"the result does not read back: " + again.error()};
  }
  if (again->volumes.size() != work.volumes.size()) {
    return Error{"the result does not read back with the same volumes"};
  }
  const Volume& volume = again->volumes[result.volume];
  for (const InsertedFile& inserted : result.files) {
    const bool found = std::any_of(volume.files.begin(), volume.files.end(), [&](const File& f) {
      return f.offset == inserted.offset && hostlib::SameGuid(f.name, inserted.name) && f.size == inserted.size;
    });
    if (!found) {
      return Error{"the result does not read back with " + inserted.label + " at " +
                   OffsetFrom(inserted.offset, "the PEI volume")};
    }
  }
  if (volume.free_offset != work.volumes[result.volume].free_offset) {
    return Error{"the result does not read back with the free space where the files end"};
  }
  return hostlib::Done{};
}

}  // namespace

Result<InsertResult> InsertFiles(std::span<const uint8_t> image, const std::vector<NewFile>& files,
                                 const InsertOptions& options) {
  InsertResult result;
  Result<FirmwareImage> read = ReadFirmwareImage(image, options.limits);
  if (!read) {
    return Error{read.error()};
  }
  result.image = std::move(*read);
  Result<size_t> volume = FindPeiVolume(result.image);
  if (!volume) {
    return Error{volume.error()};
  }
  result.volume = *volume;
  const Volume& pei = result.image.volumes[result.volume];
  Result<std::vector<ReadNewFile>> newFiles = ReadNewFiles(result.image, pei, files, options.limits);
  if (!newFiles) {
    return Error{newFiles.error()};
  }

  result.inferred = InferRunBase(pei);
  if (options.pei_base && result.inferred.address && *options.pei_base != *result.inferred.address &&
      !options.force_pei_base) {
    const size_t images = result.inferred.images;
    return Error{"--pei-base " + Hex(*options.pei_base) + " contradicts " + Hex(*result.inferred.address) +
                 ", where the PEI volume's " + std::to_string(images) + (images == 1 ? " image is" : " images are") +
                 " linked to run; give --force-pei-base to link the new files for " + Hex(*options.pei_base) +
                 " all the same"};
  }
  result.run_base = options.pei_base ? options.pei_base : result.inferred.address;
  result.run_base_given = options.pei_base.has_value();
  if (!result.run_base && HasStoredImages(*newFiles)) {
    return Error{"where the PEI volume runs is not known: " + RunBaseReason(result.inferred) +
                 "; give it with --pei-base"};
  }
  std::vector<FileToPlace> toPlace;
  for (const ReadNewFile& file : *newFiles) {
    if (Status aligned = CheckAlignment(pei, result.run_base, file); !aligned) {
      return Error{aligned.error()};
    }
    toPlace.push_back(FileToPlace{file.file.size, file.file.header_size, DataAlignment(file.file.attributes)});
  }
  Result<std::vector<Placement>> placements = PlaceFiles(pei.free_offset, pei.length, toPlace);
  if (!placements) {
    return Error{placements.error() + " (PEI volume: " + Hex(FreeSize(pei)) + " bytes free at " +
                 OffsetFrom(pei.free_offset, "the PEI volume") + ")"};
  }
  result.free_before = FreeSize(pei);

  FirmwareImage work = result.image;
  if (Status written = WriteNewFiles(work, result, *newFiles, *placements); !written) {
    return Error{written.error()};
  }
  result.free_after = FreeSize(work.volumes[result.volume]);
  Rewriter rewriter(work, result.recompressed);
  if (Status rewritten = rewriter.VolumeChanged(result.volume); !rewritten) {
    return Error{rewritten.error()};
  }
  result.bytes = std::move(work.spaces[0].bytes);
  if (Status back = CheckReadBack(result, work, options.limits); !back) {
    return Error{back.error()};
  }
  return result;
}

}  // namespace fv
