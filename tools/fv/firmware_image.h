// What the reader finds in a firmware image file: its volumes (nested ones included), their
// files, the images those files hold, and the byte spaces the volumes lie in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/section_header.h"

namespace fv {

// A GUID-defined section whose data the reader read as sections as they stand (it does not
// require processing); it may still check them, so what lies inside it is not rewritten.
struct Wrapper {
  SectionHeader section;  // its offset in the space it lies in
  EFI_GUID definition{};
};

// The LZMA GUID-defined section a decoded space comes from.
struct SpaceOrigin {
  size_t volume = 0;              // the volume whose file holds the section
  size_t file = 0;                // that file's index in the volume
  size_t space = 0;               // where the section lies: the volume's own space or one decoded from the file
  SectionHeader section;          // its offset in `space`
  uint64_t stream_offset = 0;     // the LZMA stream, from the section's start (its data offset)
  std::vector<Wrapper> wrappers;  // around it in `space`, outermost first
};

// Bytes volumes lie in: the image file itself (space 0), or the decoded data of an LZMA section.
struct Space {
  std::vector<uint8_t> bytes;
  std::optional<SpaceOrigin> origin;  // none for the file itself
};

// A PE32 (section 0x10) or TE (section 0x12) image.
struct Image {
  uint8_t section_type = 0;
  uint64_t section_offset = 0;  // of the section's header, in `space`
  size_t space = 0;
  uint64_t offset = 0;  // of the image (the section's data), in `space`
  uint64_t size = 0;
  // From the volume's start, when the image lies in its volume's own bytes as it stands
  // rather than in data decoded from the file: only then does it run where it lies.
  std::optional<uint64_t> volume_offset;
  uint64_t image_base = 0;        // as linked
  uint16_t te_stripped_size = 0;  // TE: the PE32 bytes its header replaced
  uint16_t machine = 0;
  uint32_t section_alignment = 0;  // PE32: the optional header's; TE: 0, its header keeps none
  uint32_t entry_point = 0;        // RVA
  bool wide = false;               // a PE32+ image
};

// A section that wraps others: what it is, and what came of reading its data.
enum class EncapsulationKind {
  kLzma,                   // LZMA GUID-defined section, decoded
  kLzmaX86,                // LZMA over x86-converted code, decoded
  kCrc32,                  // CRC32 GUID-defined section: the value checked, the data read as it stands
  kGuidAsItStands,         // another GUID-defined section that needs no processing: read as it stands
  kGuidNotDecoded,         // another GUID-defined section that needs processing: opaque
  kCompressionNone,        // compression section of type 0: read as it stands
  kCompressionNotDecoded,  // compression section of another type: opaque
};

struct Encapsulation {
  EncapsulationKind kind = EncapsulationKind::kGuidNotDecoded;
  std::string location;          // the path from its file: "section at file offset 0x18"
  uint64_t size = 0;             // the whole section, header included
  EFI_GUID definition{};         // GUID-defined sections
  uint16_t attributes = 0;       // GUID-defined sections
  uint8_t compression_type = 0;  // compression sections
  // The decoded data's size, or for a compression section the size its header declares;
  // none when decoding failed.
  std::optional<uint64_t> decoded_size;
  // kCrc32: the value stored and the one the data has.
  uint32_t crc_stored = 0;
  uint32_t crc_computed = 0;
};

// One opcode of a dependency expression, with the GUID of PUSH, BEFORE and AFTER.
struct DepexOp {
  uint8_t opcode = 0;
  std::optional<EFI_GUID> guid;
};

// A PEI (0x1B), DXE (0x13) or MM (0x1C) dependency expression section.
struct DependencyExpression {
  uint8_t section_type = 0;
  std::string location;      // the path from its file
  std::vector<DepexOp> ops;  // as far as they parse
  bool valid = true;         // false: a defect names why
};

struct File {
  uint64_t offset = 0;       // of its header, from the volume's start
  uint64_t size = 0;         // header included
  uint32_t header_size = 0;  // 24, or 32 for a large file
  EFI_GUID name{};
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint8_t state = 0;
  std::string ui_name;  // UTF-8 of its user-interface section; empty when it has none
  std::vector<Image> images;
  // Every one, nested ones included, in order, as far as ReadLimits::encapsulations over the
  // image; past it counted only.
  std::vector<Encapsulation> encapsulations;
  std::vector<DependencyExpression> dependencies;
  // Found past ReadLimits::dependencies and ReadLimits::encapsulations over the image: counted
  // only. A file holds fewer than 2^32 sections; two counts of 32 bits keep the record as small
  // as one of 64 did, which matters at millions of files.
  uint32_t dependencies_not_kept = 0;
  uint32_t encapsulations_not_kept = 0;
  // Its own section list in order, offsets in the space it lies in; the sections inside
  // encapsulation sections are not listed.
  std::vector<SectionHeader> sections;
};

// The volume-image section a nested volume comes from.
struct VolumeParent {
  size_t volume = 0;  // the volume whose file holds the section
  size_t file = 0;    // that file's index in the volume
  size_t space = 0;   // where the section lies: the volume's own space or one decoded from the file
  uint64_t section_offset = 0;
  std::vector<Wrapper> wrappers;  // around the section in `space`, outermost first
};

struct Volume {
  // The path from the image file's start, every offset counted from a base it names:
  // "volume at image offset 0x0: file at volume offset 0x78: section at file offset 0x90:
  // decoded data: section at decoded offset 0x10: volume at decoded offset 0x14".
  std::string path;
  size_t space = 0;
  uint64_t offset = 0;  // in `space`
  uint64_t length = 0;
  uint16_t header_length = 0;
  uint32_t attributes = 0;
  EFI_GUID file_system{};
  std::optional<EFI_GUID> name;  // from the extended header
  // Whether its file system is one whose files are read (FFS2, FFS3); the others are listed bare.
  bool files_read = false;
  // False when its header failed a check past those that confirm it: its files are not read.
  bool header_sound = true;
  uint64_t first_file_offset = 0;
  // Where the free space begins and how long it is (from the volume's start); the free space
  // runs to the volume's end.
  uint64_t free_offset = 0;
  std::vector<File> files;
  std::optional<VolumeParent> parent;  // none for a volume that lies in the image file itself
};

inline bool HoldsSections(uint8_t fileType) {
  return fileType >= kFileTypeFirstSectioned && fileType <= kFileTypeLastSectioned;
}

inline bool IsPadFile(const File& file) { return file.type == kFileTypePad; }

inline bool ErasePolarityOne(uint32_t attributes) { return (attributes & kVolumeAttributeErasePolarity) != 0; }

// What free space and the bytes of a pad file read as in this volume.
inline uint8_t ErasedByte(const Volume& volume) {
  return ErasePolarityOne(volume.attributes) ? kErasedByte : kErasedBytePolarity0;
}

// The state byte of a complete file in this volume.
inline uint8_t CompleteFileState(const Volume& volume) {
  return ErasePolarityOne(volume.attributes) ? kFileStateComplete : kFileStateCompletePolarity0;
}

// The alignment the volume asks of where it is placed; within it, file data aligned to at
// most this much is aligned in memory too.
inline uint64_t DeclaredAlignment(const Volume& volume) {
  return uint64_t{1} << ((volume.attributes >> kVolumeAttributeAlignmentShift) & kVolumeAttributeAlignmentMask);
}

inline uint64_t FreeSize(const Volume& volume) { return volume.length - volume.free_offset; }

// What the reader found where it lies: a defect, a fault (reading went on with all the fault
// left readable), or a note, something irregular that reads all the same.
struct Finding {
  std::string location;  // the path from the image file's start, as Volume::path
  std::string message;
  std::optional<size_t> volume;  // the listed volume it lies in
  std::optional<size_t> file;    // the listed file of that volume it lies in
};
using Defect = Finding;
using Note = Finding;

// Bytes of the image file that no volume covers.
struct Gap {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Volumes in the order they were found: each before the volumes nested in it.
struct FirmwareImage {
  std::vector<Space> spaces;
  std::vector<Volume> volumes;
  std::vector<Gap> gaps;          // in the image file, in order
  std::vector<Defect> defects;    // in the order found, as many as ReadLimits::defects
  std::vector<Note> notes;        // in the order found
  uint64_t defects_not_kept = 0;  // found past ReadLimits::defects: counted only

  uint64_t DefectCount() const { return defects.size() + defects_not_kept; }

  // The bytes of volume `volume`, in the space it lies in.
  std::span<uint8_t> VolumeBytes(size_t volume) {
    const Volume& facts = volumes[volume];
    return std::span<uint8_t>(spaces[facts.space].bytes).subspan(facts.offset, facts.length);
  }
  std::span<const uint8_t> VolumeBytes(size_t volume) const {
    const Volume& facts = volumes[volume];
    return std::span<const uint8_t>(spaces[facts.space].bytes).subspan(facts.offset, facts.length);
  }
};

// Limits that keep a hostile image from taking unbounded memory or stack.
struct ReadLimits {
  uint64_t decoded_bytes = 64u << 20;  // LZMA output in all, over every section
  unsigned depth = 16;                 // volumes and sections nested in each other
  // Records kept whole over the image; past them each is only counted. A record costs about
  // ten times the bytes that can make one (8 for a section of one invalid expression byte, 12
  // for an empty compression section), so what is kept is bounded by a constant instead of by
  // the input.
  size_t defects = 10000;
  size_t dependencies = 10000;
  size_t encapsulations = 10000;
};

}  // namespace fv
