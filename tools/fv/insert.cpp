/*
 * Inserts, replaces or removes FFS files in a firmware image. Each edit reads the image and the
 * new files (ReadStart), picks the volume, checks the new files against it, decides where the
 * volume runs (DecideRunBase) so that stored images can be rebased, and places the files in holes:
 * the free space and the space of pad files. Finish writes into `work`, a copy of the image as
 * read. Rewriter then carries the change up through the enclosing volume-image sections, resealing
 * their files, and through LZMA sections, re-encoding them. Finally CheckReadBack reads the new
 * bytes again and compares them with result.image, which stays as first read.
 */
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
#include "tools/pe/pe_layout.h"
#include "tools/pe/rebase.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::GuidText;
using hostlib::Hex;
using hostlib::OffsetFrom;
using hostlib::Result;
using hostlib::Status;

// `given` points into the vector passed to ReadNewFiles, so that vector must outlive every
// ReadNewFile made from it.
struct ReadNewFile {
  const NewFile* given = nullptr;
  File file;
};

bool IsPad(const File& file) { return file.type == kFileTypePad; }

// Searches every listed volume, nested ones too, and requires exactly one with a PEI Foundation
// file: both none and several are refused.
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

// A PE32 or TE image given where an FFS file belongs: the DOS or TE signature.
bool IsBareImage(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && ((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 'V' && bytes[1] == 'Z'));
}

Result<std::vector<ReadNewFile>> ReadNewFiles(const std::vector<NewFile>& files, const ReadLimits& limits) {
  std::vector<ReadNewFile> read;
  for (const NewFile& given : files) {
    // Checked before parsing, so that a PE or TE image gets this advice rather than an FFS parse
    // error.
    if (IsBareImage(given.bytes)) {
      return Error{given.label +
                   ": this is an image, not an FFS file; make one with: peim-pack ffs --image IMAGE --out FFS --guid GUID "
                   "--name NAME --depex-ppi GUID"};
    }
    Result<File> file = ReadFfsFile(given.bytes, limits);
    if (!file) {
      return Error{given.label + " is not an FFS file: " + file.error()};
    }
    if (IsPad(*file)) {
      return Error{given.label + " is a pad file: pad files are made where gaps need them, not inserted"};
    }
    // Two new files with one name are refused; the message names the earlier file of the pair.
    for (const ReadNewFile& earlier : read) {
      if (hostlib::SameGuid(earlier.file.name, file->name)) {
        return Error{given.label + " has the name " + GuidText(file->name) + " of " + earlier.given->label};
      }
    }
    read.push_back(ReadNewFile{&given, std::move(*file)});
  }
  return read;
}

// What a writer lets into a volume beyond what the reader checks, once the volume is known.
Status CheckNewFiles(const Volume& volume, const std::vector<ReadNewFile>& files, const ReadLimits& limits) {
  for (const ReadNewFile& file : files) {
    // The stricter check takes the volume's file system GUID; the first file that fails stops the
    // edit.
    if (Status strict = CheckNewFile(file.given->bytes, file.file, volume.file_system, limits); !strict) {
      return Error{file.given->label + ": " + strict.error()};
    }
  }
  return hostlib::Done{};
}

struct FileAt {
  size_t volume = 0;
  size_t file = 0;
};

// Every file (pad files aside) of that name, in every volume.
std::vector<FileAt> FindFiles(const FirmwareImage& image, const EFI_GUID& name) {
  std::vector<FileAt> found;
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    for (size_t f = 0; f < image.volumes[v].files.size(); ++f) {
      const File& file = image.volumes[v].files[f];
      // Pad files are skipped, so their names never count as present or editable.
      if (!IsPad(file) && hostlib::SameGuid(file.name, name)) {
        found.push_back(FileAt{v, f});
      }
    }
  }
  return found;
}

// Only images stored as they stand have a volume offset, and only those need a run base; the
// others sit in compressed sections.
bool HasStoredImages(const std::vector<ReadNewFile>& files) {
  return std::any_of(files.begin(), files.end(), [](const ReadNewFile& f) {
    return std::any_of(f.file.images.begin(), f.file.images.end(),
                       [](const Image& image) { return image.volume_offset.has_value(); });
  });
}

// Explains why InferRunBase gave no address: no such image, an image linked below its own offset,
// or two images that imply different bases.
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
  // Wrappers in the file's own bytes are given as offsets from the file; wrappers in decoded data
  // are given as offsets from the start of that data.
  const bool own = space == volume.space;
  const Wrapper& outer = wrappers.front();
  const std::string at =
      OffsetFrom(outer.section.offset - (own ? volume.offset + facts.offset : 0), own ? "its file" : "the decoded LZMA data") +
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
  // Holds references to the work image and to the caller's list; both must outlive the Rewriter.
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

// Climbs from the changed volume to the image file. A volume in a file's own bytes reseals that
// file and carries on from the holder volume. A volume in decoded data re-encodes that data, which
// carries on in turn. A volume with no parent ends the climb.
Status Rewriter::VolumeChanged(size_t volume) {
  const std::optional<VolumeParent> parent = image_.volumes[volume].parent;
  if (!parent) {
    return hostlib::Done{};  // it lies in the image file itself
  }
  // Sections that carry their own checks around the volume are refused rather than rewritten.
  if (!parent->wrappers.empty()) {
    return Error{WrapperRefusal(image_, parent->volume, parent->file, parent->space, parent->wrappers)};
  }
  // The volume lies in decoded data, not in the holder's own bytes.
  if (parent->space != image_.volumes[parent->volume].space) {
    return RecompressSpace(parent->space);
  }
  // A volume-image section in the file's own bytes: the file keeps its size, only its data
  // checksum follows the content.
  const File& file = image_.volumes[parent->volume].files[parent->file];
  // Sealing writes into the holder volume's bytes, so the holder has changed too.
  SealFile(VolumeBytes(parent->volume).subspan(file.offset, file.size), file.header_size);
  return VolumeChanged(parent->volume);
}

// Encodes the decoded data of `space` again into the LZMA section it came from. That section must
// end its file and lie in the holder's own bytes. The file may grow up to the next file or the
// volume's end, or shrink; the room it leaves becomes a pad file, or free space when it is the
// last file.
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
  // The definition GUID follows the section header; SubRange gives none when it would run past the
  // container, and then this refusal does not apply.
  if (definition && hostlib::SameGuid(definition->data(), kLzmaX86SectionGuid)) {
    return Error{"the volume lies in an LZMA section over x86 code in file " + GuidText(file.name) +
                 ": it is read, but a volume there is not rewritten yet"};
  }
  // The section itself lies in decoded data when its space is not the holder volume's.
  if (origin.space != holder.space) {
    return Error{"the volume lies in an LZMA section nested in another LZMA section of file " +
                 GuidText(file.name) + ": such nesting is not rewritten"};
  }
  const uint64_t fileStart = holder.offset + file.offset;  // in the space
  // For a file at 0x200 of the space with size 0x300, the section must end at 0x500, so that only
  // the file's end moves when the stream changes length.
  if (origin.section.offset + origin.section.size != fileStart + file.size) {
    return Error{"the LZMA section at " + OffsetFrom(origin.section.offset - fileStart, "its file") +
                 " is not the last thing in file " + GuidText(file.name) + ": what follows it would move"};
  }

  // The old stream runs from stream_offset to the section's end; its leading properties bytes are
  // passed on, so the new stream is encoded with the same properties.
  const std::span<const uint8_t> oldStream(container.data() + origin.section.offset + origin.stream_offset,
                                           origin.section.size - origin.stream_offset);
  // The whole decoded space is encoded as it now stands, with the nested volume's changes
  // included.
  Result<std::vector<uint8_t>> stream = EncodeLzma(image_.spaces[space].bytes, oldStream.first(kLzmaPropertiesSize));
  if (!stream) {
    return Error{"recompressing the LZMA section of file " + GuidText(file.name) + ": " + stream.error()};
  }
  // Everything in the section before the stream stays, so only the stream's length changes the
  // section size.
  const uint64_t sectionSize = origin.stream_offset + stream->size();
  // The header size decides the size field: the short header's 24-bit field or the 32-bit one.
  const uint64_t largestSection =
      origin.section.header_size == kSectionHeaderSize ? uint64_t{kLargestSize24} : uint64_t{UINT32_MAX};
  if (sectionSize > largestSection) {
    return Error{"the recompressed LZMA section of file " + GuidText(file.name) + " (" + Hex(sectionSize) +
                 " bytes) no longer fits its size field"};
  }
  // The file changes by as much as the section does: a 0x300 file whose 0x280 section becomes
  // 0x2A0 grows to 0x320.
  const uint64_t fileSize = file.size - origin.section.size + sectionSize;
  // A short file header cannot hold a size above the 24-bit limit.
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
  // This is the room between the aligned new end and the limit. Before a next file, a non-zero
  // room must fit at least a file header so that it can hold a pad file.
  const uint64_t gap = limit - hostlib::AlignUp(newEnd, kFileAlignment);
  if (!last && gap != 0 && gap < kFileHeaderSize) {
    return Error{"file " + GuidText(file.name) + " shrinks too little to leave room for a pad file before the next"};
  }

  // Figures for the caller's report; the free size before is taken before free_offset changes
  // below.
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
  // The section's header lies at its offset from the file's start within rebuilt.
  StoreSectionSize(std::span<uint8_t>(rebuilt).subspan(origin.section.offset - fileStart), origin.section.header_size,
                   sectionSize);
  // Sizes go in before sealing, so that the file's checksums cover the final header and data.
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
  // The pad file ends exactly at the next file.
  if (!last && gap != 0) {
    const std::vector<uint8_t> pad = BuildPadFile(gap, erased, CompleteFileState(holder));
    std::copy(pad.begin(), pad.end(), volumeBytes.begin() + static_cast<ptrdiff_t>(limit - gap));
  }
  // Only the size changes; the file keeps its offset.
  file.size = fileSize;
  if (last) {
    // Only a last file moves the free space, which then starts at the new end aligned up and never
    // past the volume's length.
    holder.free_offset = std::min(hostlib::AlignUp(newEnd, kFileAlignment), holder.length);
  }
  figures.volume_free_after = FreeSize(holder);
  recompressed_.push_back(figures);
  // The holder volume's bytes have changed now, so the climb goes on from it.
  return VolumeChanged(origin.volume);
}

std::span<uint8_t> VolumeBytes(FirmwareImage& work, size_t volume) {
  const Volume& facts = work.volumes[volume];
  return std::span<uint8_t>(work.spaces[facts.space].bytes).subspan(facts.offset, facts.length);
}

// Writes a pad file of `size` bytes at `offset` and records it for the caller's report.
void WritePad(std::span<uint8_t> bytes, const Volume& volume, uint64_t offset, uint64_t size,
              std::vector<PadFile>& pads) {
  const std::vector<uint8_t> pad = BuildPadFile(size, ErasedByte(volume), CompleteFileState(volume));
  std::copy(pad.begin(), pad.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
  pads.push_back(PadFile{offset, size});
}

// Where the file at `index` may be rewritten: up to the next file's start, or for the last
// file to the volume's end.
Hole OwnPlace(const Volume& volume, size_t index) {
  const bool last = index + 1 == volume.files.size();
  // The place is bounded when a next file follows; the last file's place runs to the volume's
  // length.
  return Hole{volume.files[index].offset, last ? volume.length : volume.files[index + 1].offset, !last};
}

// The free space first, then the space of each pad file in order.
std::vector<Hole> Holes(const Volume& volume) {
  // Placements name holes by index, and WriteNewFiles reads the holes in this order; the free
  // space is the only unbounded hole.
  std::vector<Hole> holes{Hole{volume.free_offset, volume.length, false}};
  for (size_t i = 0; i < volume.files.size(); ++i) {
    if (IsPad(volume.files[i])) {
      const bool last = i + 1 == volume.files.size();
      // A pad file that is the last file reaches the start of the free space.
      holes.push_back(Hole{volume.files[i].offset, last ? volume.free_offset : volume.files[i + 1].offset, true});
    }
  }
  return holes;
}

// Takes the file at `index` out of `work`'s volume: a pad file where it stood, or free space
// when it was the last file. The volume's file list is not updated: the read-back is the list.
void ClearFile(FirmwareImage& work, size_t volumeIndex, size_t index, InsertResult& result) {
  Volume& volume = work.volumes[volumeIndex];
  const File& file = volume.files[index];
  const Hole place = OwnPlace(volume, index);
  const std::span<uint8_t> bytes = VolumeBytes(work, volumeIndex);
  // A last file is erased up to free_offset, its alignment padding included.
  const uint64_t end = place.bounded ? place.end : volume.free_offset;
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(file.offset), bytes.begin() + static_cast<ptrdiff_t>(end),
            ErasedByte(volume));
  // The last field marks a file whose place became free space.
  RemovedFile removed{file.name, file.type, file.ui_name, file.offset, file.size, !place.bounded};
  if (place.bounded) {
    // A pad file fills the cleared place up to the next file.
    WritePad(bytes, volume, file.offset, place.end - file.offset, result.pads);
  } else {
    // The free space now begins where the last file began.
    volume.free_offset = file.offset;
  }
  result.removed = removed;
}

// Writes the pad files and the new files into the volume of `work`, each image rebased to
// run where it lies, and records them in `result`.
Status WriteNewFiles(FirmwareImage& work, InsertResult& result, const std::vector<ReadNewFile>& files,
                     const std::vector<Hole>& holes, const std::vector<Placement>& placements) {
  Volume& volume = work.volumes[result.volume];
  const std::span<uint8_t> bytes = VolumeBytes(work, result.volume);
  const uint8_t erased = ErasedByte(volume);
  const uint8_t state = CompleteFileState(volume);
  for (size_t i = 0; i < files.size(); ++i) {
    const ReadNewFile& file = files[i];
    // Each file is written with the placement of the same index.
    const Placement& place = placements[i];
    const Hole& hole = holes[place.hole];
    // What the file and the pads around it take is erased first: a pad file's old header and
    // data go, and the alignment padding after the file reads as erased.
    const uint64_t from = place.pad_offset.value_or(place.offset);
    // A bounded hole is erased to its end; the free space is erased only to the file's aligned
    // end, capped at the volume's length.
    const uint64_t to = hole.bounded ? hole.end : std::min(hostlib::AlignUp(place.end, kFileAlignment), volume.length);
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(to), erased);
    if (place.pad_offset) {
      // The pad file fills from pad_offset up to the file's start.
      WritePad(bytes, volume, *place.pad_offset, place.offset - *place.pad_offset, result.pads);
    }
    const std::span<uint8_t> target = bytes.subspan(place.offset, file.file.size);
    // The file goes in as given; then its state byte takes the volume's complete state, whatever
    // the given file held.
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
      // An image without a volume offset sits in a compressed section: it is counted, not rebased.
      if (!image.volume_offset) {
        ++inserted.compressed_images;
        continue;
      }
      Image placed = image;
      // A file placed at 0x2000 with its image 0x48 bytes in puts the image at 0x2048.
      placed.volume_offset = place.offset + *image.volume_offset;
      if (!result.run_base) {
        // The volume's images are loaded, not run where they lie: they stay as linked.
        inserted.images.push_back(RebasedImage{image.section_type, *placed.volume_offset, image.image_base,
                                               image.image_base});
        continue;
      }
      // RunImageBase gives none when the image would run past the end of the address space.
      const std::optional<uint64_t> newBase = RunImageBase(placed, *result.run_base);
      if (!newBase) {
        return Error{file.given->label + ": its image at " + OffsetFrom(*placed.volume_offset, "the PEI volume") +
                     " would run past the end of the address space"};
      }
      if (*newBase != image.image_base) {
        // image.volume_offset is still the image's offset within the file, so this addresses the
        // image inside the placed copy.
        const Status rebased = pe::RebaseImage(target.subspan(*image.volume_offset, image.size), *newBase);
        if (!rebased) {
          return Error{file.given->label + ": its image cannot move to " + Hex(*newBase) + ": " + rebased.error()};
        }
      }
      inserted.images.push_back(RebasedImage{image.section_type, *placed.volume_offset, image.image_base, *newBase});
    }
    // Sealed after any rebase, so that the checksum covers the rebased bytes.
    SealFile(target, file.file.header_size);
    if (place.tail_pad_offset) {
      // The tail pad fills the rest of a bounded hole after the file.
      WritePad(bytes, volume, *place.tail_pad_offset, hole.end - *place.tail_pad_offset, result.pads);
    }
    if (!hole.bounded) {
      // For the free space, the new free offset is where the erase above stopped.
      volume.free_offset = to;
    }
    result.files.push_back(std::move(inserted));
  }
  return hostlib::Done{};
}

// The alignment a file asks for holds in memory only when the volume runs on a base aligned
// at least as much; the volume's alignment attribute is what its placement promises.
Status CheckAlignment(const Volume& volume, const std::string& volumeWords, std::optional<uint64_t> base,
                      const ReadNewFile& file) {
  // Two limits apply: the alignment the volume declares, and the run base when it is known. A
  // 0x1000-byte request on a volume running at 0xFFF81800 leaves a remainder of 0x800, so it is
  // refused.
  const uint64_t wanted = DataAlignment(file.file.attributes);
  if (wanted > DeclaredAlignment(volume)) {
    return Error{file.given->label + " asks for its data " + std::to_string(wanted) +
                 "-byte aligned, more than " + volumeWords + "'s alignment attribute promises (" +
                 std::to_string(DeclaredAlignment(volume)) + ")"};
  }
  if (base && *base % wanted != 0) {
    return Error{file.given->label + " asks for its data " + std::to_string(wanted) +
                 "-byte aligned, but " + volumeWords + " runs at " + Hex(*base)};
  }
  return hostlib::Done{};
}

std::string WidthName(const Image& image) {
  // Wide images are 64-bit; otherwise an i386 machine is IA-32, and any other machine is plain
  // 32-bit.
  if (image.wide) {
    return "64-bit";
  }
  return image.machine == pe::kMachineI386 ? "IA-32" : "32-bit";
}

// A volume's images share one width: a 32-bit image cannot run from a 64-bit PEI volume.
Status CheckWidth(const Volume& volume, const std::string& volumeWords, const ReadNewFile& file) {
  // The first stored image found stands for the volume's width; every image of the new file,
  // compressed ones included, must match it.
  const Image* theirs = nullptr;
  for (const File& present : volume.files) {
    for (const Image& image : present.images) {
      if (image.volume_offset && !theirs) {
        theirs = &image;
      }
    }
  }
  // A volume with no stored image accepts any width.
  if (!theirs) {
    return hostlib::Done{};
  }
  for (const Image& image : file.file.images) {
    if (image.wide != theirs->wide) {
      return Error{file.given->label + ": " + volumeWords + "'s images are " + WidthName(*theirs) +
                   "; this file's image is " + WidthName(image)};
    }
  }
  return hostlib::Done{};
}

// A volume whose images run where they lie: one the PEI phase runs from. Other volumes' images
// are loaded, wherever they are stored.
bool RunsInPlace(const Volume& volume) {
  return std::any_of(volume.files.begin(), volume.files.end(), [](const File& f) {
    // PEI Foundation, PEIM and SEC files mark a volume whose images run in place.
    return f.type == kFileTypePeiCore || f.type == kFileTypePeim || f.type == kFileTypeSecurityCore;
  });
}

// The flash address of a volume in the image file, when the image's end in the address space
// is known: given, or 4 GiB when its last volume ends with a volume top file.
std::optional<uint64_t> FlashBase(const FirmwareImage& image, uint64_t imageSize, const Volume& volume,
                                  const InsertOptions& options, RunBaseSource& source) {
  // A nested volume has no flash address of its own.
  if (volume.parent) {
    return std::nullopt;
  }
  std::optional<uint64_t> end;
  if (options.flash_end) {
    end = options.flash_end;
    source = RunBaseSource::kFlashEnd;
  } else {
    // The top-level volume lying last in the image file; a volume top file at its end puts the
    // image's end at 4 GiB.
    const Volume* top = nullptr;
    for (const Volume& v : image.volumes) {
      if (!v.parent && (!top || v.offset > top->offset)) {
        top = &v;
      }
    }
    if (top && !top->files.empty() && hostlib::SameGuid(top->files.back().name, kVolumeTopFileName)) {
      end = uint64_t{1} << 32;
      source = RunBaseSource::kFlashTop;
    }
  }
  // An end below the image's size cannot hold the image.
  if (!end || *end < imageSize) {
    return std::nullopt;
  }
  // An image of 0x800000 bytes ending at 0x100000000 starts at 0xFF800000, so a volume at 0x700000
  // runs at 0xFFF00000.
  return *end - imageSize + volume.offset;
}

std::string VolumeWords(const FirmwareImage& image, size_t volume) {
  // Names the volume for messages: the PEI volume when it holds a PEI Foundation file, otherwise
  // by its index.
  const std::vector<File>& files = image.volumes[volume].files;
  const bool pei = std::any_of(files.begin(), files.end(), [](const File& f) { return f.type == kFileTypePeiCore; });
  return pei ? "the PEI volume" : "volume " + std::to_string(volume);
}

// Where the volume runs, for a volume whose images run in place.
Status DecideRunBase(InsertResult& result, uint64_t imageSize, const std::vector<ReadNewFile>& files,
                     const InsertOptions& options) {
  // InferRunBase's answer is recorded for the report in every case. Only a volume whose images run
  // in place gets a run base; otherwise the new images stay as linked. The base comes from
  // --pei-base, else from the volume's images, else from the flash end. A given base that
  // contradicts the images is refused unless forced.
  const Volume& volume = result.image.volumes[result.volume];
  result.inferred = InferRunBase(volume);
  if (!RunsInPlace(volume)) {
    return hostlib::Done{};
  }
  if (options.pei_base && result.inferred.address && *options.pei_base != *result.inferred.address &&
      !options.force_pei_base) {
    const size_t images = result.inferred.images;
    return Error{"--pei-base " + Hex(*options.pei_base) + " contradicts " + Hex(*result.inferred.address) + ", where " +
                 VolumeWords(result.image, result.volume) + "'s " + std::to_string(images) +
                 (images == 1 ? " image is" : " images are") + " linked to run; give --force-pei-base to link the new " +
                 "files for " + Hex(*options.pei_base) + " all the same"};
  }
  if (options.pei_base) {
    result.run_base = options.pei_base;
    result.run_base_given = true;
    result.run_base_source = RunBaseSource::kGiven;
  } else if (result.inferred.address) {
    result.run_base = result.inferred.address;
    result.run_base_source = RunBaseSource::kImages;
  } else {
    RunBaseSource source = RunBaseSource::kNone;
    result.run_base = FlashBase(result.image, imageSize, volume, options, source);
    if (result.run_base) {
      result.run_base_source = source;
    }
  }
  // Refused only when a new file has a stored image that would need rebasing.
  if (!result.run_base && HasStoredImages(files)) {
    return Error{"where " + VolumeWords(result.image, result.volume) + " runs is not known: " +
                 RunBaseReason(result.inferred) +
                 "; give it with --pei-base, or where the image ends with --flash-end"};
  }
  return hostlib::Done{};
}

// The files an edit rewrites by necessity: those holding, through a volume-image or LZMA
// section, the changed volume.
std::vector<FileAt> Holders(const FirmwareImage& image, size_t volume) {
  // Each level adds the file holding the volume, then, through each decoded space's origin, the
  // files whose LZMA sections hold that data, and then climbs to the holder volume's own parent.
  std::vector<FileAt> holders;
  std::optional<VolumeParent> parent = image.volumes[volume].parent;
  while (parent) {
    holders.push_back(FileAt{parent->volume, parent->file});
    for (size_t space = parent->space; image.spaces[space].origin;) {
      const SpaceOrigin& origin = *image.spaces[space].origin;
      holders.push_back(FileAt{origin.volume, origin.file});
      space = origin.space;
    }
    parent = image.volumes[parent->volume].parent;
  }
  return holders;
}

// The result read back: the volumes found before, the new files where they were placed, and
// every other file (pad files aside) with its name, place and bytes, in decoded volumes too.
Status CheckReadBack(const InsertResult& result, const FirmwareImage& work, const ReadLimits& limits) {
  // Reads result.bytes afresh with the same limits.
  Result<FirmwareImage> again = ReadFirmwareImage(result.bytes, limits);
  if (!again) {
    return Error{"the result does not read back: " + again.error()};
  }
  // Volumes are compared by index below, which needs the same count on both sides.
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
  // work's free offset is what WriteNewFiles and ClearFile left.
  if (volume.free_offset != work.volumes[result.volume].free_offset) {
    return Error{"the result does not read back with the free space where the files end"};
  }
  const std::vector<FileAt> holders = Holders(result.image, result.volume);
  for (size_t v = 0; v < result.image.volumes.size(); ++v) {
    const Volume& before = result.image.volumes[v];
    const Volume& after = again->volumes[v];
    for (size_t f = 0; f < before.files.size(); ++f) {
      const File& file = before.files[f];
      // Pad files, the removed file and the files holding the volume are rewritten by the edit, so
      // they are not compared.
      const bool changed =
          IsPad(file) || (result.removed && v == result.volume && file.offset == result.removed->offset) ||
          std::any_of(holders.begin(), holders.end(), [&](const FileAt& h) { return h.volume == v && h.file == f; });
      if (changed) {
        continue;
      }
      // Every other file must read back at its old offset with its old size, name and bytes.
      const auto same = std::find_if(after.files.begin(), after.files.end(), [&](const File& g) {
        return g.offset == file.offset && g.size == file.size && hostlib::SameGuid(g.name, file.name);
      });
      const auto bytesBefore =
          hostlib::SubRange(result.image.spaces[before.space].bytes, before.offset + file.offset, file.size);
      const auto bytesAfter = hostlib::SubRange(again->spaces[after.space].bytes, after.offset + file.offset, file.size);
      if (same == after.files.end() || !bytesBefore || !bytesAfter ||
          !std::equal(bytesBefore->begin(), bytesBefore->end(), bytesAfter->begin(), bytesAfter->end())) {
        return Error{"the result does not read back with file " + GuidText(file.name) + " of volume " +
                     std::to_string(v) + " unchanged at " + OffsetFrom(file.offset, "that volume")};
      }
    }
  }
  return hostlib::Done{};
}

// Reads the image and the new files: what every edit starts from.
struct Start {
  InsertResult result;
  std::vector<ReadNewFile> files;
};

Result<Start> ReadStart(std::span<const uint8_t> image, const std::vector<NewFile>& files,
                        const InsertOptions& options) {
  Start start;
  // The image is read before the new files; the first error stops the edit.
  Result<FirmwareImage> read = ReadFirmwareImage(image, options.limits);
  if (!read) {
    return Error{read.error()};
  }
  start.result.image = std::move(*read);
  Result<std::vector<ReadNewFile>> newFiles = ReadNewFiles(files, options.limits);
  if (!newFiles) {
    return Error{newFiles.error()};
  }
  start.files = std::move(*newFiles);
  return start;
}

// Checks what the new files ask of the volume and places them: `own` first when given.
Result<std::vector<Placement>> PlaceNewFiles(const InsertResult& result, const std::vector<ReadNewFile>& files,
                                             const std::vector<Hole>& holes) {
  const Volume& volume = result.image.volumes[result.volume];
  const std::string words = VolumeWords(result.image, result.volume);
  std::vector<FileToPlace> toPlace;
  // Every file must pass the width and alignment checks before any file is placed.
  for (const ReadNewFile& file : files) {
    if (Status wide = CheckWidth(volume, words, file); !wide) {
      return Error{wide.error()};
    }
    if (Status aligned = CheckAlignment(volume, words, result.run_base, file); !aligned) {
      return Error{aligned.error()};
    }
    toPlace.push_back(FileToPlace{file.file.size, file.file.header_size, DataAlignment(file.file.attributes)});
  }
  return PlaceFiles(holes, toPlace);
}

// Writes the placed files, rewrites what encloses the volume and reads the result back.
Status Finish(InsertResult& result, FirmwareImage& work, const std::vector<ReadNewFile>& files,
              const std::vector<Hole>& holes, const std::vector<Placement>& placements, const ReadLimits& limits) {
  // The order matters: the files are written, the free size is taken before the enclosing
  // rewrites, Rewriter climbs to the image file, and only then are space 0's bytes, the image
  // file's, moved into result.bytes.
  if (Status written = WriteNewFiles(work, result, files, holes, placements); !written) {
    return written;
  }
  result.free_after = FreeSize(work.volumes[result.volume]);
  Rewriter rewriter(work, result.recompressed);
  if (Status rewritten = rewriter.VolumeChanged(result.volume); !rewritten) {
    return rewritten;
  }
  result.bytes = std::move(work.spaces[0].bytes);
  // After the move, only work's volume facts are read.
  return CheckReadBack(result, work, limits);
}

// The one file named `name`, which an edit may take out.
Result<FileAt> FindEditable(const FirmwareImage& image, const EFI_GUID& name, const std::string& verb) {
  // Requires exactly one non-pad file of that name that is neither the volume top file nor a
  // volume image file; `verb` with a d appended reads replaced or removed.
  const std::vector<FileAt> found = FindFiles(image, name);
  if (found.empty()) {
    return Error{"no file is named " + GuidText(name)};
  }
  if (found.size() > 1) {
    return Error{std::to_string(found.size()) + " files are named " + GuidText(name) + ": which one to " + verb +
                 " is not clear"};
  }
  const File& file = image.volumes[found[0].volume].files[found[0].file];
  if (hostlib::SameGuid(file.name, kVolumeTopFileName)) {
    return Error{"the volume top file is not " + verb + "d: it holds the reset vector and must end at its volume's end"};
  }
  if (file.type == kFileTypeVolumeImage) {
    return Error{"file " + GuidText(name) + " is a volume image: the volumes in it are not " + verb + "d whole"};
  }
  return found[0];
}

}  // namespace

Result<InsertResult> InsertFiles(std::span<const uint8_t> image, const std::vector<NewFile>& files,
                                 const InsertOptions& options) {
  // Inserts into the one volume that holds a PEI Foundation file; a name already present anywhere
  // in the image is refused.
  Result<Start> start = ReadStart(image, files, options);
  if (!start) {
    return Error{start.error()};
  }
  InsertResult& result = start->result;
  Result<size_t> volume = FindPeiVolume(result.image);
  if (!volume) {
    return Error{volume.error()};
  }
  result.volume = *volume;
  if (Status strict = CheckNewFiles(result.image.volumes[result.volume], start->files, options.limits); !strict) {
    return Error{strict.error()};
  }
  for (const ReadNewFile& file : start->files) {
    const std::vector<FileAt> present = FindFiles(result.image, file.file.name);
    if (!present.empty()) {
      return Error{file.given->label + ": a file named " + GuidText(file.file.name) + " is already present (volume " +
                   std::to_string(present[0].volume) + ", file at " +
                   OffsetFrom(result.image.volumes[present[0].volume].files[present[0].file].offset, "that volume") +
                   ")"};
    }
  }
  if (Status base = DecideRunBase(result, image.size(), start->files, options); !base) {
    return Error{base.error()};
  }
  const Volume& pei = result.image.volumes[result.volume];
  const std::vector<Hole> holes = Holes(pei);
  Result<std::vector<Placement>> placements = PlaceNewFiles(result, start->files, holes);
  if (!placements) {
    // A placement failure that starts with no room gets the PEI volume's free size and offset
    // appended.
    const bool noRoom = placements.error().rfind("no room", 0) == 0;
    return Error{placements.error() + (noRoom ? " (PEI volume: " + Hex(FreeSize(pei)) + " bytes free at " +
                                                    OffsetFrom(pei.free_offset, "the PEI volume") + ")"
                                              : "")};
  }
  result.free_before = FreeSize(pei);
  // Edits go into a copy, so that result.image stays as read for CheckReadBack.
  FirmwareImage work = result.image;
  if (Status done = Finish(result, work, start->files, holes, *placements, options.limits); !done) {
    return Error{done.error()};
  }
  return std::move(result);
}

Result<InsertResult> ReplaceFile(std::span<const uint8_t> image, const NewFile& file, const InsertOptions& options) {
  // Lives to the end of the function, as the ReadNewFile pointing into it requires.
  const std::vector<NewFile> files{file};
  Result<Start> start = ReadStart(image, files, options);
  if (!start) {
    return Error{start.error()};
  }
  InsertResult& result = start->result;
  // The file to replace is the one named like the new file.
  Result<FileAt> old = FindEditable(result.image, start->files[0].file.name, "replace");
  if (!old) {
    return Error{old.error()};
  }
  result.volume = old->volume;
  if (Status strict = CheckNewFiles(result.image.volumes[result.volume], start->files, options.limits); !strict) {
    return Error{strict.error()};
  }
  if (Status base = DecideRunBase(result, image.size(), start->files, options); !base) {
    return Error{base.error()};
  }
  const Volume& volume = result.image.volumes[result.volume];
  result.free_before = FreeSize(volume);
  FirmwareImage work = result.image;

  // Its own place first: the old file's bytes and, for the last file, the free space after it.
  std::vector<Hole> holes{OwnPlace(volume, old->file)};
  // Tried before the old file is cleared; the placement reads result.image, not work.
  Result<std::vector<Placement>> placements = PlaceNewFiles(result, start->files, holes);
  // The old file is cleared in either case: the new file either takes its place or goes elsewhere.
  ClearFile(work, result.volume, old->file, result);
  result.replaced_in_place = placements.ok();
  if (!placements) {
    // work's file list still holds the old file, so a pad file written in its place is not among
    // these holes and is added by hand; a cleared last file has already moved the free space back.
    holes = Holes(work.volumes[result.volume]);
    if (const Hole own = OwnPlace(volume, old->file); own.bounded) {
      holes.push_back(own);  // now a pad file's space
    }
    placements = PlaceNewFiles(result, start->files, holes);
    if (!placements) {
      return Error{placements.error()};
    }
  } else {
    result.pads.clear();  // the old file's pad is written over
  }
  if (Status done = Finish(result, work, start->files, holes, *placements, options.limits); !done) {
    return Error{done.error()};
  }
  return std::move(result);
}

Result<InsertResult> RemoveFile(std::span<const uint8_t> image, const EFI_GUID& name, const InsertOptions& options) {
  // Removes the one file of that name and refuses the PEI Foundation. With no new files, no run
  // base is decided and only the inferred one is kept for the report. Finish then writes nothing
  // but still reseals what encloses the volume.
  Result<Start> start = ReadStart(image, {}, options);
  if (!start) {
    return Error{start.error()};
  }
  InsertResult& result = start->result;
  Result<FileAt> old = FindEditable(result.image, name, "remove");
  if (!old) {
    return Error{old.error()};
  }
  const File& file = result.image.volumes[old->volume].files[old->file];
  if (file.type == kFileTypePeiCore) {
    return Error{"file " + GuidText(name) + " is the PEI Foundation: without it the volume does not boot"};
  }
  result.volume = old->volume;
  result.inferred = InferRunBase(result.image.volumes[result.volume]);
  result.free_before = FreeSize(result.image.volumes[result.volume]);
  FirmwareImage work = result.image;
  ClearFile(work, result.volume, old->file, result);
  if (Status done = Finish(result, work, {}, {}, {}, options.limits); !done) {
    return Error{done.error()};
  }
  return std::move(result);
}

}  // namespace fv
