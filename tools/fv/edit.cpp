#include "tools/fv/edit.h"

#include <algorithm>
#include <utility>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/ffs_seal.h"
#include "tools/fv/file_type_name.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/new_file_check.h"
#include "tools/fv/placement.h"
#include "tools/fv/read_back.h"
#include "tools/fv/read_image.h"
#include "tools/fv/run_base_decision.h"
#include "tools/pe/machine_name.h"
#include "tools/pe/rebase.h"

namespace fv {

namespace {

using hostlib::AlignUp;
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
  if (bytes.size() < 2) {
    return false;
  }
  const uint16_t signature = LoadLe16(bytes.data());
  return signature == pe::kDosSignature || signature == pe::kTeSignature;
}

Result<std::vector<ReadNewFile>> ReadNewFiles(const std::vector<NewFile>& files, const ReadLimits& limits) {
  std::vector<ReadNewFile> read;
  for (const NewFile& given : files) {
    if (IsBareImage(given.bytes)) {
      return Error{
          given.label +
          ": this is an image, not an FFS file; make one with: peim-pack ffs --image IMAGE --out FFS --guid GUID "
          "--name NAME --depex-ppi GUID"};
    }
    Result<File> file = ReadFfsFile(given.bytes, limits);
    if (!file) {
      return Error{given.label + " is not an FFS file: " + file.error()};
    }
    if (IsPadFile(*file)) {
      return Error{given.label + " is a pad file: pad files are made where gaps need them, not inserted"};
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

// What a writer lets into a volume beyond what the reader checks, once the volume is known.
Status CheckNewFiles(const Volume& volume, const std::vector<ReadNewFile>& files, const ReadLimits& limits) {
  for (const ReadNewFile& file : files) {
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
      if (!IsPadFile(file) && hostlib::SameGuid(file.name, name)) {
        found.push_back(FileAt{v, f});
      }
    }
  }
  return found;
}

bool HasStoredImages(const std::vector<ReadNewFile>& files) {
  return std::any_of(files.begin(), files.end(), [](const ReadNewFile& f) {
    return std::any_of(f.file.images.begin(), f.file.images.end(),
                       [](const Image& image) { return image.volume_offset.has_value(); });
  });
}

// Refused for a pad file over 16 MiB in an FFS2 volume, whose files have no large-file header.
Status WritePad(std::span<uint8_t> bytes, const Volume& volume, uint64_t offset, uint64_t size,
                std::vector<PadFile>& pads) {
  if (size > kLargestSize24 && !hostlib::SameGuid(volume.file_system, kFfs3FileSystemGuid)) {
    return Error{"a pad file of " + Hex(size) + " bytes at " + OffsetFrom(offset, "its volume") +
                 " would need the large-file header, which only an FFS3 volume has: not supported in this volume"};
  }
  const std::vector<uint8_t> pad = BuildPadFile(size, ErasedByte(volume), CompleteFileState(volume));
  std::copy(pad.begin(), pad.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
  pads.push_back(PadFile{offset, size});
  return hostlib::Done{};
}

// Where the file at `index` may be rewritten: up to the next file's start, or for the last
// file to the volume's end.
Hole OwnPlace(const Volume& volume, size_t index) {
  const bool last = index + 1 == volume.files.size();
  return Hole{volume.files[index].offset, last ? volume.length : volume.files[index + 1].offset, !last};
}

// A pad file as an edit writes it: its space may take new files, and what is left of it is
// written again as it was. Any other pad file (a name, data not erased, a data checksum) keeps
// its bytes, so that removing what was inserted beside it gives back the volume.
bool IsWrittenPad(const FirmwareImage& image, size_t volumeIndex, const File& file) {
  const Volume& volume = image.volumes[volumeIndex];
  return IsPadFile(file) && IsWrittenPadFile(image.VolumeBytes(volumeIndex).subspan(file.offset, file.size),
                                             ErasedByte(volume), CompleteFileState(volume));
}

// The free space first, then the space of each pad file an edit may rewrite, in order.
std::vector<Hole> Holes(const FirmwareImage& image, size_t volumeIndex) {
  const Volume& volume = image.volumes[volumeIndex];
  std::vector<Hole> holes{Hole{volume.free_offset, volume.length, false}};
  for (size_t i = 0; i < volume.files.size(); ++i) {
    if (IsWrittenPad(image, volumeIndex, volume.files[i])) {
      const bool last = i + 1 == volume.files.size();
      holes.push_back(Hole{volume.files[i].offset, last ? volume.free_offset : volume.files[i + 1].offset, true});
    }
  }
  return holes;
}

// The pad files whose space new files do not take, for the refusal when none fits.
size_t KeptPads(const FirmwareImage& image, size_t volumeIndex) {
  const std::vector<File>& files = image.volumes[volumeIndex].files;
  return static_cast<size_t>(std::count_if(
      files.begin(), files.end(), [&](const File& f) { return IsPadFile(f) && !IsWrittenPad(image, volumeIndex, f); }));
}

std::string KeptPadsWords(const FirmwareImage& image, size_t volumeIndex) {
  const size_t kept = KeptPads(image, volumeIndex);
  if (kept == 0) {
    return "";
  }
  return "; " + std::to_string(kept) + (kept == 1 ? " pad file is" : " pad files are") +
         " not in the form this tool writes (a name, data not erased or a data checksum) and keep" +
         (kept == 1 ? "s its" : " their") + " bytes";
}

// The span a removal gives back: what the file took, with the pad files an insertion of it
// would have made around it. A pad file just before it was made by the insertion when it is
// as an edit writes one and the file lies where placing it from that pad file's start puts
// it; one just after it when it is as an edit writes one and starts where the file's
// alignment padding ends. An existing pad file that is exactly that is taken too: the bytes
// cannot tell it apart.
struct GivenBack {
  uint64_t start = 0;
  uint64_t end = 0;
  bool free_space = false;  // no file follows: the span joins the free space
};

GivenBack InsertionSpan(const FirmwareImage& image, size_t volumeIndex, size_t index) {
  const Volume& volume = image.volumes[volumeIndex];
  const File& file = volume.files[index];
  const uint64_t next = AlignUp(file.offset + file.size, kFileAlignment);
  GivenBack span{file.offset, volume.length, index + 1 == volume.files.size()};
  if (!span.free_space) {
    const File& after = volume.files[index + 1];
    const bool made = after.offset == next && IsWrittenPad(image, volumeIndex, after);
    span.end = made ? after.offset + after.size : after.offset;
  }
  if (index > 0) {
    const File& before = volume.files[index - 1];
    if (before.offset + before.size == file.offset && IsWrittenPad(image, volumeIndex, before)) {
      const FileToPlace place{file.size, file.header_size, DataAlignment(file.attributes)};
      const std::optional<Placement> placed = PlaceInHole(Hole{before.offset, span.end, !span.free_space}, place);
      if (placed && placed->offset == file.offset) {
        span.start = before.offset;
      }
    }
  }
  return span;
}

// How ClearFile treats the pad files beside the file it takes out.
enum class Neighbours {
  kKept,    // replace: the new file may take the old one's place, so only that place changes
  kFolded,  // remove: they and the file's place become one pad file, or free space
};

// Takes the file at `index` out of `work`'s volume: a pad file where it stood, or free space
// when no file follows it. Folded, the span it gives back is what an insertion of it would
// have taken (InsertionSpan): removing a file just inserted gives back the volume it went into,
// and every other pad file keeps its bytes. The volume's file list is not updated: the
// read-back is the list.
Status ClearFile(FirmwareImage& work, size_t volumeIndex, size_t index, Neighbours neighbours, EditResult& result) {
  Volume& volume = work.volumes[volumeIndex];
  const File& file = volume.files[index];
  GivenBack span = InsertionSpan(work, volumeIndex, index);
  if (neighbours == Neighbours::kKept) {
    span.start = file.offset;
    span.end = span.free_space ? volume.length : volume.files[index + 1].offset;
  }
  const uint64_t end = span.free_space ? volume.free_offset : span.end;
  const std::span<uint8_t> bytes = work.VolumeBytes(volumeIndex);
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(span.start), bytes.begin() + static_cast<ptrdiff_t>(end),
            ErasedByte(volume));
  result.removed = RemovedFile{file.name, file.type, file.ui_name, file.offset, file.size, span.free_space};
  if (span.free_space) {
    volume.free_offset = span.start;
    return hostlib::Done{};
  }
  return WritePad(bytes, volume, span.start, span.end - span.start, result.pads);
}

// Writes the pad files and the new files into the volume of `work`, each image rebased to
// run where it lies, and records them in `result`.
Status WriteNewFiles(FirmwareImage& work, EditResult& result, const std::vector<ReadNewFile>& files,
                     const std::vector<Hole>& holes, const std::vector<Placement>& placements) {
  Volume& volume = work.volumes[result.volume];
  const std::span<uint8_t> bytes = work.VolumeBytes(result.volume);
  const uint8_t erased = ErasedByte(volume);
  const uint8_t state = CompleteFileState(volume);
  for (size_t i = 0; i < files.size(); ++i) {
    const ReadNewFile& file = files[i];
    const Placement& place = placements[i];
    const Hole& hole = holes[place.hole];
    // What the file and the pads around it take is erased first: a pad file's old header and
    // data go, and the alignment padding after the file reads as erased.
    const uint64_t from = place.pad_offset.value_or(place.offset);
    const uint64_t to = hole.bounded ? hole.end : std::min(hostlib::AlignUp(place.end, kFileAlignment), volume.length);
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(to), erased);
    if (place.pad_offset) {
      if (Status pad = WritePad(bytes, volume, *place.pad_offset, place.offset - *place.pad_offset, result.pads);
          !pad) {
        return pad;
      }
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
      if (!result.run_base) {
        // The volume's images are loaded, not run where they lie: they stay as linked.
        inserted.images.push_back(
            RebasedImage{image.section_type, *placed.volume_offset, image.image_base, image.image_base});
        continue;
      }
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
    if (place.tail_pad_offset) {
      if (Status pad = WritePad(bytes, volume, *place.tail_pad_offset, hole.end - *place.tail_pad_offset, result.pads);
          !pad) {
        return pad;
      }
    }
    if (!hole.bounded) {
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
  const uint64_t wanted = DataAlignment(file.file.attributes);
  if (wanted > DeclaredAlignment(volume)) {
    return Error{file.given->label + " asks for its data " + std::to_string(wanted) + "-byte aligned, more than " +
                 volumeWords + "'s alignment attribute promises (" + std::to_string(DeclaredAlignment(volume)) + ")"};
  }
  if (base && *base % wanted != 0) {
    return Error{file.given->label + " asks for its data " + std::to_string(wanted) + "-byte aligned, but " +
                 volumeWords + " runs at " + Hex(*base)};
  }
  return hostlib::Done{};
}

std::string MachineWords(uint16_t machine) {
  const std::string name = pe::MachineName(machine);
  const std::string number = Hex(machine, 4);
  return name == number ? "of machine type " + number : name + " (machine type " + number + ")";
}

// An image runs only on the machine it was built for: a new image's machine type must be one
// the volume's images have.
Status CheckMachine(const Volume& volume, const std::string& volumeWords, const ReadNewFile& file) {
  std::vector<uint16_t> theirs;
  for (const File& present : volume.files) {
    for (const Image& image : present.images) {
      if (std::find(theirs.begin(), theirs.end(), image.machine) == theirs.end()) {
        theirs.push_back(image.machine);
      }
    }
  }
  for (const Image& image : file.file.images) {
    if (theirs.empty() || std::find(theirs.begin(), theirs.end(), image.machine) != theirs.end()) {
      continue;
    }
    std::string names;
    for (const uint16_t machine : theirs) {
      names += (names.empty() ? "" : " and ") + MachineWords(machine);
    }
    return Error{file.given->label + ": " + volumeWords + "'s images are " + names + "; this file's image is " +
                 MachineWords(image.machine)};
  }
  return hostlib::Done{};
}

// Reads the image and the new files: what every edit starts from.
struct Start {
  EditResult result;
  std::vector<ReadNewFile> files;
};

Result<Start> ReadStart(std::span<const uint8_t> image, const std::vector<NewFile>& files, const EditOptions& options) {
  Start start;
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

std::string VolumeWords(const FirmwareImage& image, size_t volume) {
  const std::vector<File>& files = image.volumes[volume].files;
  const bool pei = std::any_of(files.begin(), files.end(), [](const File& f) { return f.type == kFileTypePeiCore; });
  return pei ? "the PEI volume" : "volume " + std::to_string(volume);
}

// Where the changed volume runs: decided once the volume is known, before anything is placed.
Status DecideRunBase(EditResult& result, uint64_t imageSize, const std::vector<ReadNewFile>& files,
                     const EditOptions& options) {
  Result<RunBaseDecision> decision =
      fv::DecideRunBase(result.image, result.volume, imageSize, VolumeWords(result.image, result.volume),
                        HasStoredImages(files), options);
  if (!decision) {
    return Error{decision.error()};
  }
  result.inferred = decision->inferred;
  result.run_base = decision->address;
  result.run_base_source = decision->source;
  result.run_base_given = decision->source == RunBaseSource::kGiven;
  return hostlib::Done{};
}

// What the new files ask of the volume, checked before any is placed.
Status CheckFilesFit(const EditResult& result, const std::vector<ReadNewFile>& files) {
  const Volume& volume = result.image.volumes[result.volume];
  const std::string words = VolumeWords(result.image, result.volume);
  for (const ReadNewFile& file : files) {
    if (Status machine = CheckMachine(volume, words, file); !machine) {
      return machine;
    }
    if (Status aligned = CheckAlignment(volume, words, result.run_base, file); !aligned) {
      return aligned;
    }
  }
  return hostlib::Done{};
}

// Places the new files in `holes`; PlaceFiles's one refusal is that a file fits nowhere.
Result<std::vector<Placement>> PlaceNewFiles(const std::vector<ReadNewFile>& files, const std::vector<Hole>& holes) {
  std::vector<FileToPlace> toPlace;
  for (const ReadNewFile& file : files) {
    toPlace.push_back(FileToPlace{file.file.size, file.file.header_size, DataAlignment(file.file.attributes)});
  }
  return PlaceFiles(holes, toPlace);
}

// Writes the placed files, rewrites what encloses the volume and reads the result back. `work`
// is spent: its records are let go before the read back, which builds as many again.
Status Finish(EditResult& result, FirmwareImage& work, const std::vector<ReadNewFile>& files,
              const std::vector<Hole>& holes, const std::vector<Placement>& placements, const ReadLimits& limits) {
  if (Status written = WriteNewFiles(work, result, files, holes, placements); !written) {
    return written;
  }
  result.free_after = FreeSize(work.volumes[result.volume]);
  if (Status rewritten = RewriteEnclosing(work, result.volume, result.recompressed); !rewritten) {
    return rewritten;
  }
  result.bytes = std::move(work.spaces[0].bytes);
  const uint64_t freeOffset = work.volumes[result.volume].free_offset;
  work = FirmwareImage{};
  return CheckReadBack(result, freeOffset, limits);
}

std::string TypeWords(uint8_t type) { return Hex(type, 2) + " (" + FileTypeName(type) + ")"; }

// The security core, the PEI Foundation and the DXE Foundation: without one the image does not boot.
bool IsFoundation(uint8_t type) {
  return type == kFileTypeSecurityCore || type == kFileTypePeiCore || type == kFileTypeDxeCore;
}

// A file is replaced by one of its own type: always for a Foundation, unless `anyType` for the others.
Status CheckReplacementType(const File& old, const ReadNewFile& file, bool anyType, bool offersOptions) {
  if (old.type == file.file.type) {
    return hostlib::Done{};
  }
  const std::string both = "file " + GuidText(old.name) + " is of type " + TypeWords(old.type) + ", " +
                           file.given->label + " of type " + TypeWords(file.file.type);
  if (IsFoundation(old.type)) {
    return Error{both + ": a Foundation is replaced only by a file of its own type"};
  }
  if (!anyType) {
    return Error{both + (offersOptions ? "; give --any-type to replace it by a file of another type"
                                       : ": a file is replaced only by one of its own type")};
  }
  return hostlib::Done{};
}

// The one file named `name`, which an edit may take out.
Result<FileAt> FindEditable(const FirmwareImage& image, const EFI_GUID& name, const std::string& verb) {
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
    return Error{"the volume top file is not " + verb +
                 "d: it holds the reset vector and must end at its volume's end"};
  }
  if (file.type == kFileTypeVolumeImage) {
    return Error{"file " + GuidText(name) + " is a volume image: the volumes in it are not " + verb + "d whole"};
  }
  return found[0];
}

}  // namespace

Result<EditResult> InsertFiles(std::span<const uint8_t> image, const std::vector<NewFile>& files,
                               const EditOptions& options) {
  Result<Start> start = ReadStart(image, files, options);
  if (!start) {
    return Error{start.error()};
  }
  EditResult& result = start->result;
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
  if (Status fit = CheckFilesFit(result, start->files); !fit) {
    return Error{fit.error()};
  }
  const Volume& pei = result.image.volumes[result.volume];
  const std::vector<Hole> holes = Holes(result.image, result.volume);
  Result<std::vector<Placement>> placements = PlaceNewFiles(start->files, holes);
  if (!placements) {
    return Error{placements.error() + " (PEI volume: " + Hex(FreeSize(pei)) + " bytes free at " +
                 OffsetFrom(pei.free_offset, "the PEI volume") + KeptPadsWords(result.image, result.volume) + ")"};
  }
  result.free_before = FreeSize(pei);
  FirmwareImage work = result.image;
  if (Status done = Finish(result, work, start->files, holes, *placements, options.limits); !done) {
    return Error{done.error()};
  }
  return std::move(result);
}

Result<EditResult> ReplaceFile(std::span<const uint8_t> image, const NewFile& file, const EditOptions& options) {
  const std::vector<NewFile> files{file};
  Result<Start> start = ReadStart(image, files, options);
  if (!start) {
    return Error{start.error()};
  }
  EditResult& result = start->result;
  Result<FileAt> old = FindEditable(result.image, start->files[0].file.name, "replace");
  if (!old) {
    return Error{old.error()};
  }
  result.volume = old->volume;
  const File& replaced = result.image.volumes[old->volume].files[old->file];
  if (Status type = CheckReplacementType(replaced, start->files[0], options.any_type, options.offers_options); !type) {
    return Error{type.error()};
  }
  if (Status strict = CheckNewFiles(result.image.volumes[result.volume], start->files, options.limits); !strict) {
    return Error{strict.error()};
  }
  if (Status base = DecideRunBase(result, image.size(), start->files, options); !base) {
    return Error{base.error()};
  }
  if (Status fit = CheckFilesFit(result, start->files); !fit) {
    return Error{fit.error()};
  }
  const Volume& volume = result.image.volumes[result.volume];
  result.free_before = FreeSize(volume);
  FirmwareImage work = result.image;

  // Its own place first: the old file's bytes and, for the last file, the free space after it.
  std::vector<Hole> holes{OwnPlace(volume, old->file)};
  Result<std::vector<Placement>> placements = PlaceNewFiles(start->files, holes);
  if (Status cleared = ClearFile(work, result.volume, old->file, Neighbours::kKept, result); !cleared) {
    return Error{cleared.error()};
  }
  result.replaced_in_place = placements.ok();
  if (!placements) {
    holes = Holes(work, result.volume);
    if (const Hole own = OwnPlace(volume, old->file); own.bounded) {
      holes.push_back(own);  // now a pad file's space
    }
    placements = PlaceNewFiles(start->files, holes);
    if (!placements) {
      return Error{placements.error() + KeptPadsWords(result.image, result.volume)};
    }
  } else {
    result.pads.clear();  // the old file's pad is written over
  }
  if (Status done = Finish(result, work, start->files, holes, *placements, options.limits); !done) {
    return Error{done.error()};
  }
  return std::move(result);
}

Result<EditResult> RemoveFile(std::span<const uint8_t> image, const EFI_GUID& name, const EditOptions& options) {
  Result<Start> start = ReadStart(image, {}, options);
  if (!start) {
    return Error{start.error()};
  }
  EditResult& result = start->result;
  Result<FileAt> old = FindEditable(result.image, name, "remove");
  if (!old) {
    return Error{old.error()};
  }
  const File& file = result.image.volumes[old->volume].files[old->file];
  if (IsFoundation(file.type)) {
    return Error{"file " + GuidText(name) + " is the " + FileTypeName(file.type) +
                 ": without it the image does not boot; it is replaced, never removed"};
  }
  result.volume = old->volume;
  result.inferred = InferRunBase(result.image.volumes[result.volume]);
  result.free_before = FreeSize(result.image.volumes[result.volume]);
  FirmwareImage work = result.image;
  if (Status cleared = ClearFile(work, result.volume, old->file, Neighbours::kFolded, result); !cleared) {
    return Error{cleared.error()};
  }
  if (Status done = Finish(result, work, {}, {}, {}, options.limits); !done) {
    return Error{done.error()};
  }
  return std::move(result);
}

}  // namespace fv
