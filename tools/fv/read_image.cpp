/*
 * Reads a firmware image into a FirmwareImage: its volumes, their files, each file's sections and
 * whatever those sections hold. ScanImageFile finds volume headers on 8-byte boundaries of the
 * image file. ReadVolume confirms and checks each header and, for FFS2 or FFS3 volumes, has
 * ReadFiles walk the files. ReadFile checks each file's checksums and hands its sections to
 * ReadSections, which sends each one by type to readers for images, dependency expressions, nested
 * volumes and encapsulations. LZMA data is decoded into a new space appended to the image, drawing
 * on one decode budget for the whole read. Problems become defects: ReadFirmwareImage and
 * ReadFfsFile refuse on the first, while ListFirmwareImage keeps them.
 */
#include "tools/fv/read_image.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/common/utf16_text.h"
#include "tools/fv/checksums.h"
#include "tools/fv/depex.h"
#include "tools/fv/lzma_stream.h"
#include "tools/fv/section_header.h"
#include "tools/pe/image_reader.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::Hex;
using hostlib::OffsetFrom;
using hostlib::Result;
using hostlib::Status;

// The starts that offsets in locations and messages count from, each named with the offset.
constexpr char kFromImageFile[] = "the image file";
constexpr char kFromVolume[] = "the volume";
constexpr char kFromFile[] = "the file";
// Offsets inside decoded LZMA data count from that data's start, as those bytes lie nowhere in the
// image file.
constexpr char kFromDecoded[] = "the decoded LZMA data";

// An empty path gives the step alone, so a location read from the top (ReadFfsFile passes "") has
// no leading separator.
std::string Join(const std::string& path, const std::string& step) { return path.empty() ? step : path + ": " + step; }

// True for an empty span, so an empty remainder counts as erased.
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
    // When fewer bytes remain than a large header needs, a 24-byte header may still fit, so one
    // more file is counted for it.
    if (!header || AllBytesAre(header->first(kFileHeaderSize), erased)) {
      return count + (header ? 0 : 1);
    }
    // The size is read as ReadFile reads it: the 24-bit field, or the 64-bit one when the
    // large-file attribute is set.
    const bool large = ((*header)[kFileAttributesOffset] & kFileAttributeLargeFile) != 0;
    const uint64_t size = large ? LoadLe64(header->data() + kFileLargeSizeOffset)
                                : LoadLe32(header->data() + kFileSizeOffset) & kLargestSize24;
    ++count;
    // This file is counted even though ReadFile will reject it, so the count may come out one
    // over.
    if (size < kFileHeaderSize || size > bytes.size() - at) {
      return count;
    }
    // Files start on 8-byte boundaries: a 0x1D-byte file at 0x48 ends at 0x65, which puts the next
    // at 0x68.
    at = hostlib::AlignUp(at + size, kFileAlignment);
  }
  return count;
}

// How many sections a walk of `bytes` from `start` to `end` steps over, for the same reason
// as CountFiles: a file of 4-byte sections lists one header for each.
size_t CountSections(std::span<const uint8_t> bytes, uint64_t start, uint64_t end) {
  size_t count = 0;
  // Stops at the first header that cannot be parsed or that runs out of bytes, as ReadSections
  // does.
  for (uint64_t at = start; at < end; ++count) {
    const auto list = hostlib::SubRange(bytes, at, end - at);
    if (!list) {
      return count;
    }
    const hostlib::Result<SectionHeader> section = ParseSectionHeader(*list);
    if (!section) {
      return count;
    }
    // Aligned from the list's start rather than the space's, with the same step ReadSections
    // takes.
    at = start + hostlib::AlignUp(at - start + section->size, kSectionAlignment);
  }
  return count;
}

// The length test comes first, so the signature's bytes are in range before they are compared.
bool HasVolumeSignature(std::span<const uint8_t> bytes) {
  return bytes.size() >= kVolumeLeastHeaderLength &&
         std::equal(std::begin(kVolumeSignature), std::end(kVolumeSignature), bytes.data() + kVolumeSignatureOffset);
}

// Where a section list lies and what it belongs to.
struct SectionContext {
  size_t volume = 0;
  size_t file = 0;  // the index the file being read will have in its volume
  size_t space = 0;
  // The GUID-defined and compression sections around the list, outermost first; copied into
  // VolumeParent and SpaceOrigin so that nested data can be traced back through them.
  std::vector<Wrapper> wrappers;
  std::string path;       // of the list's container, from the image's start
  std::string file_path;  // of the same, from the file's start
  // Offsets in `space` less `base`, counted from what `base_name` names.
  uint64_t base = 0;
  const char* base_name = kFromFile;
};

// One Reader serves one read: the decode budget and the counts of kept dependencies and
// encapsulations run across every volume and file of the image.
class Reader {
 public:
  // The budget starts at the limit on decoded bytes and is shared by every LZMA decode.
  Reader(FirmwareImage& image, const ReadLimits& limits)
      : image_(image), limits_(limits), budget_(limits.decoded_bytes) {}

  // Reads the volume at `offset` of `space`, which may take at most `room` bytes, and every
  // volume nested in it; none when its header does not confirm it (a defect says why).
  std::optional<size_t> ReadVolume(size_t space, uint64_t offset, uint64_t room, std::optional<VolumeParent> parent,
                                   const std::string& path, unsigned depth);

  // Finds the volumes of the image file (space 0) wherever they lie.
  void ScanImageFile();

  // Reads the file whose header is at `offset` from the start of volume `volume`; none when
  // its size cannot be trusted (a defect says why).
  std::optional<File> ReadFile(size_t volume, uint64_t offset, const std::string& path, unsigned depth);

 private:
  // Space 0 is the image file; later spaces hold decoded LZMA data, appended as it is found.
  std::span<const uint8_t> Bytes(size_t space) const { return image_.spaces[space].bytes; }

  // Once limits_.defects are kept, only the count of dropped ones grows, so the first defects
  // found are the ones kept and FirstDefect reports.
  void AddDefect(const std::string& location, const std::string& message, std::optional<size_t> volume = std::nullopt,
                 std::optional<size_t> file = std::nullopt) {
    if (image_.defects.size() < limits_.defects) {
      image_.defects.push_back(Defect{location, message, volume, file});
    } else {
      ++image_.defects_not_kept;
    }
  }
  // Ties the defect to the file being read, using the index that file will have in its volume.
  void AddDefect(const SectionContext& context, const std::string& location, const std::string& message) {
    AddDefect(location, message, context.volume, context.file);
  }

  // The checks that tell a volume header from other bytes: signature, lengths, checksum.
  Status ConfirmVolumeHeader(std::span<const uint8_t> volume, Volume& facts) const;
  // The rest: revision, block map, extended header. What is irregular but readable goes into
  // `note`.
  Status CheckVolumeHeader(std::span<const uint8_t> volume, Volume& facts, std::string& note) const;
  void ReadFiles(size_t volume, unsigned depth);
  // `listed`, when given, gets the headers of this list (the file's own).
  void ReadSections(const SectionContext& context, File& file, uint64_t start, uint64_t end, unsigned depth,
                    std::vector<SectionHeader>* listed = nullptr);
  void ReadSection(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step,
                   unsigned depth);
  void ReadGuidDefined(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step,
                       unsigned depth);
  void ReadCompression(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step,
                       unsigned depth);
  void ReadDecoded(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step,
                   Encapsulation& encapsulation, uint16_t dataOffset, std::vector<uint8_t> decoded, unsigned depth);
  void ReadImage(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step);
  void ReadDepex(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step);
  void KeepDepex(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step,
                 std::span<const uint8_t> data, const Status& checked);

  // The cap counts encapsulations across the whole image, not per file; each one dropped is
  // counted on the file that would have held it.
  void KeepEncapsulation(File& file, const Encapsulation& encapsulation) {
    if (encapsulations_ < limits_.encapsulations) {
      ++encapsulations_;
      file.encapsulations.push_back(encapsulation);
    } else {
      ++file.encapsulations_not_kept;
    }
  }

  // Volumes and spaces are appended to the image while it is read, so references into those lists
  // do not last across calls that may read further.
  FirmwareImage& image_;
  const ReadLimits& limits_;
  DecodeBudget budget_;        // one for the whole image
  size_t dependencies_ = 0;    // kept
  size_t encapsulations_ = 0;  // kept
};

// Passing means header length is at least the least header and even, header length ≤ length ≤ the
// bytes given, and the checksum agrees; CheckVolumeHeader relies on these.
Status Reader::ConfirmVolumeHeader(std::span<const uint8_t> volume, Volume& facts) const {
  if (volume.size() < kVolumeLeastHeaderLength) {
    return Error{"only " + Hex(volume.size()) + " bytes, fewer than a volume header"};
  }
  if (!HasVolumeSignature(volume)) {
    return Error{"no volume signature (\"_FVH\" at offset 0x28)"};
  }
  // The fields are stored before they are judged, so ScanImageFile can still weigh the header
  // length and length of a header that fails; they stay zero when the size or signature check
  // fails first.
  facts.length = LoadLe64(volume.data() + kVolumeLengthOffset);
  facts.header_length = LoadLe16(volume.data() + kVolumeHeaderLengthOffset);
  facts.attributes = LoadLe32(volume.data() + kVolumeAttributesOffset);
  facts.file_system = hostlib::LoadGuid(volume.data() + kVolumeFileSystemGuidOffset);
  if (facts.header_length < kVolumeLeastHeaderLength || facts.header_length % 2 != 0) {
    return Error{"header length " + Hex(facts.header_length) + " is odd or under the least, " +
                 Hex(kVolumeLeastHeaderLength)};
  }
  // `volume.size()` is the room the caller allows, so a length over it means the volume runs past
  // its container.
  if (facts.length < facts.header_length || facts.length > volume.size()) {
    return Error{"length " + Hex(facts.length) + " is under its header length or over the " + Hex(volume.size()) +
                 " bytes that remain"};
  }
  const std::span<const uint8_t> header = volume.first(facts.header_length);
  const uint16_t checksum = LoadLe16(header.data() + kVolumeChecksumOffset);
  // The stored checksum lies inside the header it covers; the header passes only when
  // VolumeHeaderChecksum yields the stored value.
  if (VolumeHeaderChecksum(header) != checksum) {
    return Error{"header checksum " + Hex(checksum) + " does not make the header sum to zero (it should be " +
                 Hex(VolumeHeaderChecksum(header)) + ")"};
  }
  return hostlib::Done{};
}

// Called only after ConfirmVolumeHeader has passed, so the header and the volume's length both lie
// within `volume`.
Status Reader::CheckVolumeHeader(std::span<const uint8_t> volume, Volume& facts, std::string& note) const {
  const std::span<const uint8_t> header = volume.first(facts.header_length);
  if (header[kVolumeRevisionOffset] != kVolumeRevision) {
    return Error{"revision " + std::to_string(header[kVolumeRevisionOffset]) + ", not 2"};
  }
  uint64_t blocks = 0;
  // Walks the block map one entry at a time until the {0, 0} entry; that entry must lie inside the
  // header.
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
      return Error{"block map entry at " + OffsetFrom(entry, kFromVolume) + " has a zero count or length"};
    }
    // Each product is under 2^64; their sum is held at its largest rather than let wrap.
    blocks += std::min(count * length, UINT64_MAX - blocks);
  }
  // The length is what firmware goes by: a map that covers more or less (a build that kept
  // the map of the whole flash device) reads all the same.
  if (blocks != facts.length) {
    // Only a note: the volume still reads, bounded by its length.
    note = "the block map covers " + Hex(blocks) + " bytes, not the volume's length " + Hex(facts.length) +
           ": the length is taken";
  }

  // Zero means no extended header, and the files then start after the header itself.
  const uint16_t extOffset = LoadLe16(header.data() + kVolumeExtHeaderOffsetOffset);
  uint64_t filesStart = facts.header_length;
  if (extOffset != 0) {
    // The extended header is looked for within the volume's length, not within the whole room.
    const auto ext = hostlib::SubRange(volume.first(facts.length), extOffset, kExtHeaderLeastSize);
    if (extOffset < facts.header_length || !ext) {
      return Error{"extended header at " + OffsetFrom(extOffset, kFromVolume) +
                   " lies in the header or past the volume's end"};
    }
    const uint32_t extSize = LoadLe32(ext->data() + kExtHeaderSizeOffset);
    if (extSize < kExtHeaderLeastSize || !hostlib::SubRange(volume.first(facts.length), extOffset, extSize)) {
      return Error{"extended header size " + Hex(extSize) + " is under its least or runs past the volume's end"};
    }
    facts.name = hostlib::LoadGuid(ext->data() + kExtHeaderNameOffset);
    // Added in 64 bits, so offset plus size cannot wrap.
    filesStart = uint64_t{extOffset} + extSize;
  }
  // Aligned to 8 and held at the length, so ReadFiles starts inside the volume: an extended header
  // of 0x14 bytes at 0x48 ends at 0x5C, putting the first file at 0x60.
  facts.first_file_offset = std::min(hostlib::AlignUp(filesStart, kFileAlignment), facts.length);
  return hostlib::Done{};
}

// A volume that fails confirmation gets no index, and the defect is pinned on the file holding it,
// if any. One that fails the later checks is listed with its header marked unsound and its files
// unread.
std::optional<size_t> Reader::ReadVolume(size_t space, uint64_t offset, uint64_t room,
                                         std::optional<VolumeParent> parent, const std::string& path, unsigned depth) {
  // These tie defects to the holding file while the volume has no index of its own.
  const std::optional<size_t> holderVolume = parent ? std::optional<size_t>(parent->volume) : std::nullopt;
  const std::optional<size_t> holderFile = parent ? std::optional<size_t>(parent->file) : std::nullopt;
  // Depth counts volumes and section lists together, so nesting through either kind is capped.
  if (depth > limits_.depth) {
    AddDefect(path, "volumes and sections nest more than " + std::to_string(limits_.depth) + " deep", holderVolume,
              holderFile);
    return std::nullopt;
  }
  const auto bytes = hostlib::SubRange(Bytes(space), offset, room);
  if (!bytes) {
    AddDefect(path, "the volume's room runs past its bytes", holderVolume, holderFile);
    return std::nullopt;
  }
  Volume facts;
  facts.path = path;
  facts.space = space;
  facts.offset = offset;
  facts.parent = parent;
  if (Status confirmed = ConfirmVolumeHeader(*bytes, facts); !confirmed) {
    AddDefect(path, confirmed.error(), holderVolume, holderFile);
    return std::nullopt;
  }
  // Only FFS2 and FFS3 volumes have their files walked; others are listed with free_offset at
  // their length.
  facts.files_read = hostlib::SameGuid(facts.file_system, kFfs2FileSystemGuid) ||
                     hostlib::SameGuid(facts.file_system, kFfs3FileSystemGuid);
  facts.free_offset = facts.length;
  // The index the volume will have once it is pushed, taken before the push.
  const size_t index = image_.volumes.size();
  std::string note;
  const Status checked = CheckVolumeHeader(*bytes, facts, note);
  facts.header_sound = checked.ok();
  image_.volumes.push_back(std::move(facts));
  // Listed with files unread; the returned index still lets the caller find it.
  if (!checked) {
    AddDefect(path, checked.error(), index);
    return index;
  }
  if (!note.empty()) {
    image_.notes.push_back(Note{path, note, index, std::nullopt});
  }
  // Indexed again, since `facts` was moved into the list and ReadFiles may append more volumes.
  if (image_.volumes[index].files_read) {
    ReadFiles(index, depth);
  }
  return index;
}

// Bytes before the first volume, between volumes and after the last are recorded as gaps.
void Reader::ScanImageFile() {
  const std::span<const uint8_t> file = Bytes(0);
  uint64_t covered = 0;  // where the last volume found ends
  // Candidates are tried at every 8-byte offset; after a confirmed volume the scan resumes at the
  // first boundary at or after its end.
  for (uint64_t at = 0; at < file.size(); at += kFileAlignment) {
    const std::span<const uint8_t> rest = file.subspan(at);
    if (!HasVolumeSignature(rest)) {
      continue;
    }
    Volume probe;
    if (Status confirmed = ConfirmVolumeHeader(rest, probe); !confirmed) {
      // Bytes that merely hold the signature say nothing. A header that lies in the file and
      // either sums to zero or has a length that fits is a damaged or cut-off volume.
      const bool headerInFile = probe.header_length >= kVolumeLeastHeaderLength && probe.header_length % 2 == 0 &&
                                probe.header_length <= rest.size();
      const bool sums = headerInFile && VolumeHeaderChecksum(rest.first(probe.header_length)) ==
                                            LoadLe16(rest.data() + kVolumeChecksumOffset);
      const bool fits = probe.length >= probe.header_length && probe.length <= rest.size();
      // A damaged header is reported but never read, and the scan goes on 8 bytes later, so a
      // volume inside it may still be found.
      if (headerInFile && (sums || fits)) {
        AddDefect("volume at " + OffsetFrom(at, kFromImageFile), confirmed.error() + "; not read as a volume");
      }
      continue;
    }
    // Bytes between the end of the last volume and this one form a gap.
    if (at > covered) {
      image_.gaps.push_back(Gap{covered, at - covered});
    }
    const std::optional<size_t> volume =
        ReadVolume(0, at, rest.size(), std::nullopt, "volume at " + OffsetFrom(at, kFromImageFile), 0);
    // A confirmed header's length lies within the rest, so ReadVolume always returns an index
    // here; e.g. a volume at 0x1000 of length 0x2005 covers to 0x3005, and the loop then resumes
    // at 0x3008.
    covered = at + image_.volumes[*volume].length;
    // The next volume starts on the grid at or after this one's end.
    at = hostlib::AlignUp(covered, kFileAlignment) - kFileAlignment;
  }
  // What follows the last volume, or the whole file when no volume was found, is a trailing gap.
  if (covered < file.size()) {
    image_.gaps.push_back(Gap{covered, file.size() - covered});
  }
}

void Reader::ReadFiles(size_t volume, unsigned depth) {
  // Reading a file may add volumes, so no reference into the volume list is kept across it;
  // the space's bytes stay where they are.
  const std::span<const uint8_t> bytes = image_.VolumeBytes(volume);
  // Copied, since the volume list may grow and move while files are read.
  const std::string path = image_.volumes[volume].path;
  const uint8_t erased = ErasedByte(image_.volumes[volume]);
  uint64_t at = image_.volumes[volume].first_file_offset;
  // Reserved once with the CountFiles estimate, so the list does not grow in steps during the
  // walk.
  image_.volumes[volume].files.reserve(CountFiles(bytes, at, erased));
  while (at < bytes.size()) {
    const std::span<const uint8_t> rest = bytes.subspan(at);
    // A header's worth of erased bytes (fewer at the volume's end) marks where the free space
    // starts. The rest must then be erased too, otherwise a defect names the first written byte.
    if (AllBytesAre(rest.first(std::min<size_t>(rest.size(), kFileHeaderSize)), erased)) {
      image_.volumes[volume].free_offset = at;
      if (!AllBytesAre(rest, erased)) {
        const size_t firstUsed = static_cast<size_t>(
            std::find_if(rest.begin(), rest.end(), [erased](uint8_t b) { return b != erased; }) - rest.begin());
        AddDefect(Join(path, "free space at " + OffsetFrom(at, kFromVolume)),
                  "holds written bytes at " + OffsetFrom(at + firstUsed, kFromVolume), volume);
      }
      return;
    }
    std::optional<File> file = ReadFile(volume, at, Join(path, "file at " + OffsetFrom(at, kFromVolume)), depth);
    if (!file) {
      return;  // nothing after a file of unknown size can be placed
    }
    // The next header starts at the next 8-byte boundary after this file.
    at = hostlib::AlignUp(at + file->size, kFileAlignment);
    image_.volumes[volume].files.push_back(std::move(*file));
  }
  // The walk reached the end without erased bytes, so the free space begins at the volume's end
  // and is empty.
  image_.volumes[volume].free_offset = bytes.size();
}

// The same index labels this file's defects and section contexts, as ReadFiles appends it in that
// place.
std::optional<File> Reader::ReadFile(size_t volume, uint64_t offset, const std::string& path, unsigned depth) {
  const std::span<const uint8_t> bytes = image_.VolumeBytes(volume);
  // The index this file will have once ReadFiles appends it; it is 0 when ReadFfsFile reads a lone
  // file.
  const size_t index = image_.volumes[volume].files.size();
  const auto fixed = hostlib::SubRange(bytes, offset, kFileHeaderSize);
  if (!fixed) {
    AddDefect(path, "the file header is cut off by the volume's end", volume);
    return std::nullopt;
  }
  File file;
  file.offset = offset;
  file.name = hostlib::LoadGuid(fixed->data() + kFileNameOffset);
  file.type = (*fixed)[kFileTypeOffset];
  file.attributes = (*fixed)[kFileAttributesOffset];
  file.state = (*fixed)[kFileStateOffset];
  file.header_size = kFileHeaderSize;
  // The 24-bit size field; for a large file the 64-bit size that follows the fixed header replaces
  // it.
  file.size = LoadLe32(fixed->data() + kFileSizeOffset) & kLargestSize24;
  if ((file.attributes & kFileAttributeLargeFile) != 0) {
    const auto large = hostlib::SubRange(bytes, offset, kFileLargeHeaderSize);
    if (!large) {
      AddDefect(path, "the large-file header is cut off by the volume's end", volume);
      return std::nullopt;
    }
    file.header_size = kFileLargeHeaderSize;
    file.size = LoadLe64(large->data() + kFileLargeSizeOffset);
  }
  // `bytes.size() - offset` cannot wrap, as the fixed header lies within the volume.
  if (file.size < file.header_size || file.size > bytes.size() - offset) {
    AddDefect(path,
              "size " + Hex(file.size) + " is under its " + std::to_string(file.header_size) +
                  "-byte header or over the " + Hex(bytes.size() - offset) + " bytes left in the volume",
              volume);
    return std::nullopt;
  }
  const std::span<const uint8_t> header = bytes.subspan(offset, file.header_size);
  const uint8_t headerChecksum = header[kFileHeaderChecksumOffset];
  // A bad checksum is a defect, yet the file is still returned, since its size lets the walk go
  // on.
  if (FileHeaderChecksum(header) != headerChecksum) {
    AddDefect(path, "header checksum " + Hex(headerChecksum) + ", should be " + Hex(FileHeaderChecksum(header)), volume,
              index);
  }
  const std::span<const uint8_t> data = bytes.subspan(offset + file.header_size, file.size - file.header_size);
  const uint8_t dataChecksum = header[kFileDataChecksumOffset];
  // Without the checksum attribute the data checksum byte must hold the fixed unused value.
  const uint8_t expected =
      (file.attributes & kFileAttributeChecksum) != 0 ? FileDataChecksum(data) : kFileDataChecksumUnused;
  if (dataChecksum != expected) {
    AddDefect(path, "data checksum " + Hex(dataChecksum) + ", should be " + Hex(expected), volume, index);
  }
  if (HoldsSections(file.type)) {
    SectionContext context;
    context.volume = volume;
    context.file = index;
    context.space = image_.volumes[volume].space;
    context.path = path;
    // Sections are located by offsets in the volume's space: the file's start there is the
    // volume's offset plus the file's, and `base` makes locations read from the file's start.
    const uint64_t fileStart = image_.volumes[volume].offset + offset;
    context.base = fileStart;
    // Only the file's own list fills file.sections; lists inside encapsulations are read without a
    // `listed` vector.
    ReadSections(context, file, fileStart + file.header_size, fileStart + file.size, depth + 1, &file.sections);
  }
  return file;
}

void Reader::ReadSections(const SectionContext& context, File& file, uint64_t start, uint64_t end, unsigned depth,
                          std::vector<SectionHeader>* listed) {
  if (depth > limits_.depth) {
    AddDefect(context, context.path, "volumes and sections nest more than " + std::to_string(limits_.depth) + " deep");
    return;
  }
  if (listed != nullptr) {
    // Reserved once from the CountSections estimate, as for files.
    listed->reserve(CountSections(Bytes(context.space), start, end));
  }
  uint64_t at = start;
  while (at < end) {
    const std::string step = "section at " + OffsetFrom(at - context.base, context.base_name);
    // The remainder of the list, from this header to its end, is what the header is parsed
    // against.
    const auto list = hostlib::SubRange(Bytes(context.space), at, end - at);
    if (!list) {
      AddDefect(context, Join(context.path, step), "the section list runs past its bytes");
      return;
    }
    const std::string where = "section at " + OffsetFrom(at - context.base, context.base_name);
    Result<SectionHeader> section = ParseSectionHeader(*list);
    if (!section) {
      AddDefect(context, Join(context.path, step), section.error());
      return;
    }
    // Kept as an absolute offset in the space, which the per-type readers and nested volumes use
    // to find the data.
    section->offset = at;
    ReadSection(context, file, *section, step, depth);
    if (listed != nullptr) {
      listed->push_back(*section);
    }
    // Aligned from the list's start, so a list that itself starts unaligned in the space keeps its
    // own grid.
    at = start + hostlib::AlignUp(at - start + section->size, kSectionAlignment);
  }
}

// Types not listed here are still kept in the file's section list but are not looked into.
void Reader::ReadSection(const SectionContext& context, File& file, const SectionHeader& section,
                         const std::string& step, unsigned depth) {
  const std::span<const uint8_t> data =
      Bytes(context.space).subspan(section.offset + section.header_size, section.size - section.header_size);
  switch (section.type) {
    case kSectionUserInterface:
      // Only the first user-interface section names the file.
      if (file.ui_name.empty()) {
        file.ui_name = hostlib::DecodeUtf16(data);
      }
      return;
    case kSectionPe32:
    case kSectionTe:
      ReadImage(context, file, section, step);
      return;
    case kSectionPeiDepex:
    case kSectionDxeDepex:
    case kSectionMmDepex:
      ReadDepex(context, file, section, step);
      return;
    case kSectionGuidDefined:
      ReadGuidDefined(context, file, section, step, depth);
      return;
    case kSectionCompression:
      ReadCompression(context, file, section, step, depth);
      return;
    case kSectionVolumeImage: {
      // The nested volume records its holding file, its space, the section's offset and the
      // wrappers around it; its room is the section's data, one level deeper.
      const VolumeParent parent{context.volume, context.file, context.space, section.offset, context.wrappers};
      const uint64_t at = section.offset + section.header_size;
      const std::string path =
          Join(Join(context.path, step), "volume at " + OffsetFrom(at - context.base, context.base_name));
      ReadVolume(context.space, at, data.size(), parent, path, depth + 1);
      return;
    }
    default:
      return;
  }
}

// LZMA data is decoded into a new space and read there; CRC32 sections are checked and their data
// read in place; other GUIDs are read in place unless processing is required.
void Reader::ReadGuidDefined(const SectionContext& context, File& file, const SectionHeader& section,
                             const std::string& step, unsigned depth) {
  const std::span<const uint8_t> whole = Bytes(context.space).subspan(section.offset, section.size);
  const std::string location = Join(context.path, step);
  Result<GuidDefinedFields> fields = ParseGuidDefined(whole, section.header_size);
  if (!fields) {
    AddDefect(context, location, fields.error());
    return;
  }
  Encapsulation encapsulation;
  encapsulation.location = Join(context.file_path, step);
  encapsulation.size = section.size;
  encapsulation.definition = fields->definition;
  encapsulation.attributes = fields->attributes;
  const bool lzma = hostlib::SameGuid(fields->definition, kLzmaSectionGuid);
  if (lzma || hostlib::SameGuid(fields->definition, kLzmaX86SectionGuid)) {
    encapsulation.kind = lzma ? EncapsulationKind::kLzma : EncapsulationKind::kLzmaX86;
    const std::span<const uint8_t> stream = whole.subspan(fields->data_offset);
    // Both decoders draw on budget_, so the bytes decoded across the whole image stay within one
    // limit.
    Result<std::vector<uint8_t>> decoded = lzma ? DecodeLzma(stream, budget_) : DecodeLzmaX86(stream, budget_);
    // A failed decode keeps the encapsulation without a decoded size, and its contents go unread.
    if (!decoded) {
      KeepEncapsulation(file, encapsulation);
      AddDefect(context, location, decoded.error());
      return;
    }
    ReadDecoded(context, file, section, step, encapsulation, fields->data_offset, std::move(*decoded), depth);
    return;
  }
  // Data read in place lies within this section, which becomes the innermost wrapper of what is
  // inside.
  SectionContext inner = context;
  inner.wrappers.push_back(Wrapper{section, fields->definition});
  if (hostlib::SameGuid(fields->definition, kCrc32SectionGuid)) {
    encapsulation.kind = EncapsulationKind::kCrc32;
    // The CRC32 follows the common GUID-defined fields, so the data must start at least four bytes
    // after that.
    const uint64_t crcOffset = uint64_t{section.header_size} + kGuidSectionFieldsSize;
    if (fields->data_offset < crcOffset + kCrc32Size) {
      KeepEncapsulation(file, encapsulation);
      AddDefect(context, location,
                "data offset " + OffsetFrom(fields->data_offset, "the section's start") +
                    " leaves no room for the CRC32 at " + OffsetFrom(crcOffset, "the section's start"));
      return;
    }
    const std::span<const uint8_t> data = whole.subspan(fields->data_offset);
    encapsulation.crc_stored = LoadLe32(whole.data() + crcOffset);
    // zlib's CRC-32, begun from its initial value, over the data after the data offset.
    encapsulation.crc_computed = static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
    KeepEncapsulation(file, encapsulation);
    if (encapsulation.crc_stored != encapsulation.crc_computed) {
      AddDefect(context, location,
                "CRC32 " + Hex(encapsulation.crc_stored) + " stored, the data's is " + Hex(encapsulation.crc_computed));
    }
  } else if ((fields->attributes & kGuidSectionProcessingRequired) != 0) {
    // The data cannot be read as sections without decoding, so the list stops here.
    encapsulation.kind = EncapsulationKind::kGuidNotDecoded;
    KeepEncapsulation(file, encapsulation);
    return;  // an encoding this reader does not know: its data stays opaque
  } else {
    // Without the processing-required attribute the data is a section list as it stands.
    encapsulation.kind = EncapsulationKind::kGuidAsItStands;
    KeepEncapsulation(file, encapsulation);
  }
  // Reached for CRC32 sections, whatever their check found, and for GUIDs read as they stand.
  ReadSections(inner, file, section.offset + fields->data_offset, section.offset + section.size, depth + 1);
}

void Reader::ReadCompression(const SectionContext& context, File& file, const SectionHeader& section,
                             const std::string& step, unsigned depth) {
  const std::span<const uint8_t> whole = Bytes(context.space).subspan(section.offset, section.size);
  const std::string location = Join(context.path, step);
  // The fixed offsets are those of the 4-byte common header; the extended one moves them on.
  const size_t shift = section.header_size - kSectionHeaderSize;
  // Field offsets count from the 4-byte common header, so an extended header 4 bytes longer moves
  // each field on by 4.
  const auto fields = hostlib::SubRange(whole, shift, kCompressionHeaderSize);
  if (!fields) {
    AddDefect(context, location, "the compression section is shorter than its header");
    return;
  }
  Encapsulation encapsulation;
  encapsulation.location = Join(context.file_path, step);
  encapsulation.size = section.size;
  encapsulation.compression_type = (*fields)[kCompressionTypeOffset];
  encapsulation.decoded_size = LoadLe32(fields->data() + kCompressionLengthOffset);
  const uint64_t dataStart = shift + kCompressionHeaderSize;
  // Only uncompressed data is read; any other compression type is kept undecoded.
  if (encapsulation.compression_type != kCompressionNone) {
    encapsulation.kind = EncapsulationKind::kCompressionNotDecoded;
    KeepEncapsulation(file, encapsulation);
    return;
  }
  encapsulation.kind = EncapsulationKind::kCompressionNone;
  KeepEncapsulation(file, encapsulation);
  // A length that disagrees is a defect, but the sections that follow are still read.
  if (*encapsulation.decoded_size != section.size - dataStart) {
    AddDefect(context, location,
              "its uncompressed length says " + Hex(*encapsulation.decoded_size) + " bytes, but " +
                  Hex(section.size - dataStart) + " follow");
  }
  SectionContext inner = context;
  // An all-zero GUID marks a compression section among the wrappers.
  inner.wrappers.push_back(Wrapper{section, EFI_GUID{}});
  ReadSections(inner, file, section.offset + dataStart, section.offset + section.size, depth + 1);
}

void Reader::ReadDecoded(const SectionContext& context, File& file, const SectionHeader& section,
                         const std::string& step, Encapsulation& encapsulation, uint16_t dataOffset,
                         std::vector<uint8_t> decoded, unsigned depth) {
  // The decoded size is set before the encapsulation is kept, so the kept copy carries it.
  encapsulation.decoded_size = decoded.size();
  KeepEncapsulation(file, encapsulation);
  const size_t space = image_.spaces.size();
  const uint64_t decodedSize = decoded.size();
  // The decoded bytes become a new space with an origin naming the file, its space, the section,
  // the data offset and the wrappers, so an edit can trace them back.
  image_.spaces.push_back(Space{std::move(decoded), SpaceOrigin{context.volume, context.file, context.space, section,
                                                                dataOffset, context.wrappers}});
  // Inside decoded data the wrappers start empty and offsets count from the data's start.
  SectionContext inner;
  inner.volume = context.volume;
  inner.file = context.file;
  inner.space = space;
  inner.path = Join(context.path, step);
  inner.file_path = Join(context.file_path, step);
  inner.base = 0;
  inner.base_name = kFromDecoded;
  ReadSections(inner, file, 0, decodedSize, depth + 1);
}

void Reader::ReadImage(const SectionContext& context, File& file, const SectionHeader& section,
                       const std::string& step) {
  const std::span<const uint8_t> data =
      Bytes(context.space).subspan(section.offset + section.header_size, section.size - section.header_size);
  const std::string location = Join(context.path, step);
  Result<pe::ImageInfo> info = pe::ReadImageInfo(data);
  if (!info) {
    AddDefect(context, location,
              std::string(section.type == kSectionPe32 ? "PE32 image: " : "TE image: ") + info.error());
    return;
  }
  const bool te = info->form == pe::ImageForm::Te;
  // The section type must agree with what the image reader found.
  if (te != (section.type == kSectionTe)) {
    AddDefect(context, location,
              section.type == kSectionTe ? "a TE section holds a PE32 image" : "a PE32 section holds a TE image");
    return;
  }
  Image image;
  image.section_type = section.type;
  image.section_offset = section.offset;
  image.space = context.space;
  image.offset = section.offset + section.header_size;
  image.size = data.size();
  image.image_base = info->imageBase;
  image.te_stripped_size = info->strippedSize;
  image.machine = info->machine;
  image.section_alignment = info->sectionAlignment;
  image.entry_point = info->entryPoint;
  image.wide = info->wide;
  const Volume& volume = image_.volumes[context.volume];
  // An image's offset within its volume is set only when the image lies in the volume's own space;
  // in decoded data it stays unset.
  if (context.space == volume.space) {
    image.volume_offset = image.offset - volume.offset;
  }
  file.images.push_back(image);
}

void Reader::ReadDepex(const SectionContext& context, File& file, const SectionHeader& section,
                       const std::string& step) {
  const std::span<const uint8_t> data =
      Bytes(context.space).subspan(section.offset + section.header_size, section.size - section.header_size);
  // DXE and MM dependency sections are both checked as DXE expressions.
  const Status checked = CheckDepex(data, section.type == kSectionPeiDepex ? DepexKind::kPei : DepexKind::kDxe);
  // The cap counts across the whole image; a defect is still recorded for an expression that was
  // not kept.
  if (dependencies_ < limits_.dependencies) {
    ++dependencies_;
    KeepDepex(context, file, section, step, data, checked);
  } else {
    ++file.dependencies_not_kept;
  }
  if (!checked) {
    const char* what =
        section.type == kSectionPeiDepex ? "its PEI dependency expression: " : "its dependency expression: ";
    AddDefect(context, Join(context.path, step), what + checked.error());
  }
}

void Reader::KeepDepex(const SectionContext& context, File& file, const SectionHeader& section, const std::string& step,
                       std::span<const uint8_t> data, const Status& checked) {
  DependencyExpression expression;
  expression.section_type = section.type;
  expression.location = Join(context.file_path, step);
  expression.ops = ListDepexOps(data);
  expression.valid = checked.ok();
  file.dependencies.push_back(std::move(expression));
}

// Callers first check that there is at least one defect.
Error FirstDefect(const FirmwareImage& image) {
  const Defect& first = image.defects.front();
  return Error{Join(first.location, first.message)};
}

}  // namespace

Result<FirmwareImage> ListFirmwareImage(std::span<const uint8_t> file, const ReadLimits& limits) {
  // The bytes are copied, since the image keeps them as its first space.
  return ListFirmwareImage(std::vector<uint8_t>(file.begin(), file.end()), limits);
}

Result<FirmwareImage> ListFirmwareImage(std::vector<uint8_t>&& file, const ReadLimits& limits) {
  FirmwareImage image;
  // Space 0 is the image file itself and has no origin.
  image.spaces.push_back(Space{std::move(file), std::nullopt});
  Reader reader(image, limits);
  reader.ScanImageFile();
  // A file with defects but no volume is still returned so its defects can be listed; only a file
  // with neither is refused.
  if (image.volumes.empty() && image.defects.empty()) {
    return Error{
        "not a firmware image: no volume header (\"_FVH\" at offset 0x28 of a header on an 8-byte "
        "boundary, with a sound checksum and a length within the file)"};
  }
  return image;
}

Result<FirmwareImage> ReadFirmwareImage(std::span<const uint8_t> file, const ReadLimits& limits) {
  Result<FirmwareImage> image = ListFirmwareImage(file, limits);
  // Any defect, even one in a nested volume or section, refuses the whole image.
  if (image && !image->defects.empty()) {
    return FirstDefect(*image);
  }
  return image;
}

// Reads a lone file by building an image of one volume that covers all the bytes at offset 0 of
// space 0, with the erase-polarity attribute set.
Result<File> ReadFfsFile(std::span<const uint8_t> bytes, const ReadLimits& limits) {
  FirmwareImage image;
  image.spaces.push_back(Space{std::vector<uint8_t>(bytes.begin(), bytes.end()), std::nullopt});
  Volume whole;
  whole.length = bytes.size();
  whole.attributes = kVolumeAttributeErasePolarity;
  image.volumes.push_back(whole);
  Reader reader(image, limits);
  std::optional<File> file = reader.ReadFile(0, 0, "", 0);
  if (!image.defects.empty()) {
    return FirstDefect(image);
  }
  // The file must take up every byte it was given; trailing bytes are refused.
  if (file->size != bytes.size()) {
    return Error{"its size field says " + Hex(file->size) + " bytes, but it has " + Hex(bytes.size())};
  }
  return *file;
}

}  // namespace fv
