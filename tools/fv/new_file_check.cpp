/*
 * Checks a file that is about to go into a volume: its attribute bits, its type, the data
 * alignment of PE32 images stored as they are, and then, for types that hold sections, every
 * section down through encapsulations. CheckNewFile does the file-level checks and passes the
 * file's data to a Checker. The Checker's Sections walks a list, parses each header and dispatches
 * on type in Section. Compression and GuidDefined call Sections again at one more depth, and
 * ImageSection reads PE32 and TE bodies. One Checker serves the whole file, so its running LZMA
 * total applies the decode bound across every nested stream.
 */
#include "tools/fv/new_file_check.h"

#include <string>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/depex.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/lzma_stream.h"
#include "tools/fv/placement.h"
#include "tools/fv/section_header.h"
#include "tools/pe/image_reader.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::Hex;
using hostlib::Status;

// The starts a section's offset counts from: its file, or the data its LZMA section decodes to.
constexpr char kFromFile[] = "the file";
// Offsets inside decoded data count from zero, since those bytes are not in the file itself.
constexpr char kFromLzma[] = "the decoded LZMA data";

// Each caller up the recursion wraps the error again, so a message reads from the outermost
// location inward.
Error Within(const std::string& where, const std::string& error) { return Error{where + ": " + error}; }

// The second range runs from the first OEM type through the last debug type, so OEM and debug
// types form one span.
bool IsDefinedType(uint8_t type) {
  return (type >= kFileTypeRaw && type <= kFileTypeLastSectioned) ||
         (type >= kFileTypeOemFirst && type <= kFileTypeDebugLast);
}

// UTF-16 text ending with its NUL character, as names and version strings are stored.
bool IsTerminatedUtf16(std::span<const uint8_t> text) {
  // Only the final 16-bit unit is tested. A 4-byte body "41 00 00 00" passes; 3 bytes, or 0 bytes,
  // fail.
  return text.size() >= 2 && text.size() % 2 == 0 && text[text.size() - 2] == 0 && text.back() == 0;
}

// Carries the file type, which decides whether a PEI dependency expression may appear, together
// with the limits and the decoded-byte total shared by all recursive calls.
class Checker {
 public:
  Checker(uint8_t fileType, const ReadLimits& limits) : file_type_(fileType), limits_(limits) {}

  // `list` holds sections back to back, 4-byte aligned from its start, which lies at `first`
  // counted from `base`.
  Status Sections(std::span<const uint8_t> list, uint64_t first, const char* base, unsigned depth);

 private:
  Status Section(std::span<const uint8_t> whole, const SectionHeader& header, uint64_t offset, const char* base,
                 unsigned depth);
  Status Compression(std::span<const uint8_t> whole, uint32_t headerSize, uint64_t offset, const char* base,
                     unsigned depth);
  Status GuidDefined(std::span<const uint8_t> whole, uint32_t headerSize, uint64_t offset, const char* base,
                     unsigned depth);
  Status ImageSection(std::span<const uint8_t> body, uint8_t type) const;

  uint8_t file_type_;
  // Held by reference, so the ReadLimits must outlive the Checker; in CheckNewFile they are the
  // caller's.
  const ReadLimits& limits_;
  // Each decode is bounded by what remains, and that bound limits its output, so this total never
  // passes limits_.decoded_bytes and the subtraction does not wrap.
  uint64_t decoded_ = 0;
};

Status Checker::Sections(std::span<const uint8_t> list, uint64_t first, const char* base, unsigned depth) {
  // The top list is depth 1 and each encapsulation adds one. With a limit of 3, a list inside two
  // encapsulations passes and one inside three fails.
  if (depth > limits_.depth) {
    return Error{"sections nest more than " + std::to_string(limits_.depth) + " deep"};
  }
  uint64_t at = 0;
  while (at < list.size()) {
    // Built before parsing so that both header and body errors name the section's offset from
    // `base`.
    const std::string where = "section at " + hostlib::OffsetFrom(first + at, base);
    hostlib::Result<SectionHeader> header = ParseSectionHeader(list.subspan(at));
    if (!header) {
      return Within(where, header.error());
    }
    // The section's span holds its header and body, as far as its declared size.
    if (Status checked = Section(list.subspan(at, header->size), *header, first + at, base, depth); !checked) {
      return Within(where, checked.error());
    }
    // Alignment counts from the list's start. For a 10-byte list holding one 10-byte section, `at`
    // becomes 12 and the loop ends.
    at = hostlib::AlignUp(at + header->size, kSectionAlignment);
  }
  return hostlib::Done{};
}

Status Checker::Section(std::span<const uint8_t> whole, const SectionHeader& header, uint64_t offset, const char* base,
                        unsigned depth) {
  // header_size covers whichever header form ParseSectionHeader found, so the body starts after it
  // in either case.
  const std::span<const uint8_t> body = whole.subspan(header.header_size);
  switch (header.type) {
    case kSectionCompression:
      return Compression(whole, header.header_size, offset, base, depth);
    case kSectionGuidDefined:
      return GuidDefined(whole, header.header_size, offset, base, depth);
    case kSectionPe32:
    case kSectionPic:
    case kSectionTe:
      return ImageSection(body, header.type);
    case kSectionPeiDepex:
      // The PEI rule is enforced only here, so a PEI depex is refused in any other file type.
      if (file_type_ != kFileTypePeim && file_type_ != kFileTypeCombinedPeimDriver) {
        return Error{"a PEI dependency expression in a file of type " + Hex(file_type_) +
                     ", which the PEI Foundation does not dispatch"};
      }
      if (Status depex = CheckDepex(body, DepexKind::kPei); !depex) {
        return Within("its PEI dependency expression", depex.error());
      }
      return hostlib::Done{};
    case kSectionDxeDepex:
    case kSectionMmDepex:
      if (Status depex = CheckDepex(body, DepexKind::kDxe); !depex) {
        return Within("its dependency expression", depex.error());
      }
      return hostlib::Done{};
    case kSectionVersion:
      // The first 2 bytes are the build number. A 2-byte body fails because the empty text that
      // follows has no NUL.
      if (body.size() < 2 || !IsTerminatedUtf16(body.subspan(2))) {
        return Error{"a version section holds a build number, then UTF-16 text ending with NUL"};
      }
      return hostlib::Done{};
    case kSectionUserInterface:
      if (!IsTerminatedUtf16(body)) {
        return Error{"a user-interface section holds UTF-16 text ending with NUL"};
      }
      return hostlib::Done{};
    case kSectionFreeformSubtypeGuid:
      // This amounts to a body of at least one GUID.
      if (whole.size() < header.header_size + sizeof(EFI_GUID)) {
        return Error{"the freeform subtype section of " + Hex(whole.size()) + " bytes is too short for its GUID"};
      }
      return hostlib::Done{};
    // Both are accepted without looking at their bodies.
    case kSectionVolumeImage:  // the reader reads it as a volume
    case kSectionRaw:
      return hostlib::Done{};
    default:
      return Error{"section type " + Hex(header.type) + " is not one a new file may hold"};
  }
}

Status Checker::Compression(std::span<const uint8_t> whole, uint32_t headerSize, uint64_t offset, const char* base,
                            unsigned depth) {
  // The fixed offsets are those of the 4-byte common header; the extended one moves them on.
  const size_t shift = headerSize - kSectionHeaderSize;
  if (whole.size() < shift + kCompressionHeaderSize) {
    return Error{"the compression section is shorter than its header"};
  }
  const uint32_t length = LoadLe32(whole.data() + shift + kCompressionLengthOffset);
  const uint8_t type = whole[shift + kCompressionTypeOffset];
  const std::span<const uint8_t> data = whole.subspan(shift + kCompressionHeaderSize);
  switch (type) {
    case kCompressionNone:
      // With no compression, the declared length must match the bytes after the header exactly.
      if (data.size() != length) {
        return Error{"its uncompressed length says " + Hex(length) + " bytes, but " + Hex(data.size()) +
                     " follow its header"};
      }
      // The nested list's offset counts from the same `base`, so errors inside it still name
      // offsets in the file.
      return Sections(data, offset + shift + kCompressionHeaderSize, base, depth + 1);
    case kCompressionStandard:
      // Sections inside are never checked.
      return hostlib::Done{};  // opaque here: a loader decompresses it
    default:
      return Error{"compression type " + std::to_string(type) +
                   " is not a known one (0 none, 1 the standard EFI compression)"};
  }
}

Status Checker::GuidDefined(std::span<const uint8_t> whole, uint32_t headerSize, uint64_t offset, const char* base,
                            unsigned depth) {
  hostlib::Result<GuidDefinedFields> fields = ParseGuidDefined(whole, headerSize);
  if (!fields) {
    return Error{fields.error()};
  }
  const std::span<const uint8_t> data = whole.subspan(fields->data_offset);
  if (hostlib::SameGuid(fields->definition, kLzmaSectionGuid)) {
    // The stream may decode only what the file's total has left.
    hostlib::Result<std::vector<uint8_t>> decoded = DecodeLzma(data, limits_.decoded_bytes - decoded_);
    if (!decoded) {
      return Within("its LZMA data", decoded.error());
    }
    // Charged only on success; a failed decode returns the error before this line.
    decoded_ += decoded->size();
    // `decoded` lives until Sections returns, so the nested check reads the buffer while it still
    // exists.
    return Sections(*decoded, 0, kFromLzma, depth + 1);
  }
  if ((fields->attributes & kGuidSectionProcessingRequired) != 0) {
    return hostlib::Done{};  // an encoding this tool does not know: its data stays opaque
  }
  // Sections that need no processing are read in place, with offsets still counted from `base`.
  return Sections(data, offset + fields->data_offset, base, depth + 1);
}

Status Checker::ImageSection(std::span<const uint8_t> body, uint8_t type) const {
  hostlib::Result<pe::ImageInfo> info = pe::ReadImageInfo(body);
  const bool te = type == kSectionTe;
  if (!info) {
    return Within(te ? "its TE image" : "its PE32 image", info.error());
  }
  // TE sections need a TE image; PE32 and PIC sections need a PE32 image.
  if ((info->form == pe::ImageForm::Te) != te) {
    return Error{type == kSectionPic ? "a position-independent (PIC) section holds a TE image, not a PE32 image"
                 : te                ? "a TE section holds a PE32 image"
                                     : "a PE32 section holds a TE image"};
  }
  return hostlib::Done{};
}

}  // namespace

hostlib::Status CheckNewFile(std::span<const uint8_t> bytes, const File& file, const EFI_GUID& fileSystem,
                             const ReadLimits& limits) {
  // Any set bit outside the honoured mask is refused.
  const uint8_t unknown = file.attributes & static_cast<uint8_t>(~kFileAttributesHonoured);
  if (unknown != 0) {
    return Error{"attribute bits " + Hex(unknown) +
                 " are not ones this tool honours (0x01 large file, 0x02 and 0x38 data alignment, 0x40 data "
                 "checksum)"};
  }
  if ((file.attributes & kFileAttributeLargeFile) != 0 && hostlib::SameGuid(fileSystem, kFfs2FileSystemGuid)) {
    return Error{"it has the large-file attribute (0x01), which an FFS2 volume does not take (only FFS3 does)"};
  }
  // A PE32 image stored as it stands lies where the file's data alignment puts it; a TE image
  // records no section alignment to hold it to, and a compressed one is copied by its loader.
  for (const Image& image : file.images) {
    // Only PE32 sections that have a volume offset are held to this. For example, a 16-byte data
    // alignment under a 4096-byte section alignment fails.
    if (image.section_type == kSectionPe32 && image.volume_offset &&
        DataAlignment(file.attributes) < image.section_alignment) {
      return Error{"its data alignment (attribute bits 3-5) is " + std::to_string(DataAlignment(file.attributes)) +
                   " bytes, below the " + std::to_string(image.section_alignment) +
                   "-byte section alignment of its PE32 image at " + hostlib::OffsetFrom(image.offset, kFromFile)};
    }
  }
  if (!IsDefinedType(file.type)) {
    return Error{"file type " + Hex(file.type) +
                 " is not a defined one (0x01 to 0x0F, OEM 0xC0 to 0xDF, debug 0xE0 to 0xEF)"};
  }
  // Types without sections stop here, so their data is never examined.
  if (!HoldsSections(file.type)) {
    return hostlib::Done{};
  }
  Checker checker(file.type, limits);
  // The data after the header becomes the top list at depth 1, with offsets counted from the
  // file's start.
  return checker.Sections(bytes.subspan(file.header_size, file.size - file.header_size), file.header_size, kFromFile,
                          1);
}

}  // namespace fv
