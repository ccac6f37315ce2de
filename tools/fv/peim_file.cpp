/*
 * Builds a PEIM FFS file. It checks the parts, lays out the depex, an optional raw pad, the image
 * and the UI sections on 4-byte boundaries, then adds the file header and seals the file.
 * ImageHeaderOffset and AlignedPointOffset choose where the image section starts so that its
 * aligned point lands on the requested alignment. For a PE32 that point is the start of its data;
 * for a TE it is the image base. This holds because the attribute from DataAlignmentAttribute puts
 * data offset 0 on such a boundary.
 */
#include "tools/fv/peim_file.h"

#include <algorithm>
#include <optional>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/ffs_seal.h"
#include "tools/pe/image_reader.h"

namespace fv {
namespace {

using hostlib::Error;
using hostlib::StoreGuid;

// Zero is excluded; 4096 & 4095 is 0, so 4096 passes.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Appends a section of `type` holding `body` at the next 4-byte boundary; the gap is zeros.
void AppendSection(std::vector<uint8_t>& data, uint8_t type, std::span<const uint8_t> body) {
  // The zero gap comes before the header and is not counted in the section's size.
  data.resize(hostlib::AlignUp(data.size(), kSectionAlignment), 0);
  const size_t at = data.size();
  data.resize(at + kSectionHeaderSize, 0);
  // The header is written before `insert`, which may reallocate and leave this span invalid.
  const std::span<uint8_t> header(data.data() + at, kSectionHeaderSize);
  StoreSectionSize(header, kSectionHeaderSize, kSectionHeaderSize + body.size());
  header[kSectionTypeOffset] = type;
  data.insert(data.end(), body.begin(), body.end());
}

std::vector<uint8_t> Utf16Name(const std::string& name) {
  // Each character fills the low byte of one unit, and the last two zero bytes are the NUL. "AB"
  // becomes 41 00 42 00 00 00.
  std::vector<uint8_t> text(2 * (name.size() + 1), 0);
  for (size_t i = 0; i < name.size(); ++i) {
    StoreLe16(text.data() + 2 * i, static_cast<uint8_t>(name[i]));
  }
  return text;
}

// Where, at or after `end` (4-byte aligned), the image section's header goes so that its data
// plus `alignedPoint` lands on `alignment`: right at `end`, or far enough on for a pad section.
std::optional<size_t> ImageHeaderOffset(size_t end, int64_t alignedPoint, uint32_t alignment) {
  // For end=12, point 0 and alignment 32: tries 12 (16), 16 (20), 20, 24, then 28 gives 32, so the
  // pad section spans 12..28.
  const size_t last = end + kSectionHeaderSize + std::max<size_t>(alignment, kSectionAlignment);
  for (size_t at = end; at <= last; at += kSectionAlignment) {
    // A gap smaller than a header cannot hold a pad section, so only no gap or a full header's
    // worth will do.
    const bool room = at == end || at - end >= kSectionHeaderSize;
    // Unsigned wrap-around is harmless: `alignment` divides 2^64.
    const uint64_t point = at + kSectionHeaderSize + static_cast<uint64_t>(alignedPoint);
    if (room && (point & (alignment - 1)) == 0) {
      return at;
    }
  }
  // Since `at` steps by 4, `point` keeps its remainder mod 4. A TE point that is not a multiple of
  // 4 never lands on an alignment of 4 or more.
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> DepexWaitingFor(const EFI_GUID& ppi) {
  // One push opcode, 16 GUID bytes and one END byte: 18 in all.
  std::vector<uint8_t> depex(1 + sizeof(EFI_GUID) + 1);
  depex.front() = kDepexPush;
  StoreGuid(depex.data() + 1, ppi);
  depex.back() = kDepexEnd;
  return depex;
}

std::vector<uint8_t> DepexAlwaysTrue() { return {kDepexTrue, kDepexEnd}; }

hostlib::Result<uint8_t> DataAlignmentAttribute(uint32_t alignment) {
  if (!IsPowerOfTwo(alignment)) {
    return Error{"image alignment " + std::to_string(alignment) + " is not a power of two"};
  }
  // Index 0 is skipped. The smallest entry at or above `alignment` wins, shifted into bits 3-5.
  for (uint8_t value = 1; value < std::size(kFileDataAlignments); ++value) {
    if (kFileDataAlignments[value] >= alignment) {
      return static_cast<uint8_t>(value << kFileAttributeAlignmentShift);
    }
  }
  return Error{"image alignment " + std::to_string(alignment) + " is above the 64 KiB a file's data can be aligned on"};
}

int64_t AlignedPointOffset(uint8_t imageSectionType, uint16_t strippedSize) {
  // A negative result means the image base lies before the TE header.
  return imageSectionType == kSectionTe ? int64_t{strippedSize} - int64_t{pe::kTeHeaderSize} : 0;
}

hostlib::Result<std::vector<uint8_t>> BuildPeimFile(const PeimFileParts& parts) {
  if (parts.imageSectionType != kSectionPe32 && parts.imageSectionType != kSectionTe) {
    return Error{"image section type " + hostlib::Hex(parts.imageSectionType) +
                 " is neither PE32 (0x10) nor TE (0x12)"};
  }
  const auto info = pe::ReadImageInfo(parts.image);
  if (!info) {
    return Error{"the image: " + info.error()};
  }
  const pe::ImageForm form = parts.imageSectionType == kSectionTe ? pe::ImageForm::Te : pe::ImageForm::Pe32;
  if (info->form != form) {
    return Error{form == pe::ImageForm::Te ? "a PE32 image in a TE section" : "a TE image in a PE32 section"};
  }
  const auto attribute = DataAlignmentAttribute(parts.imageAlignment);
  if (!attribute) {
    return Error{attribute.error()};
  }
  // The image's own section alignment may not be larger than the requested one.
  if (info->sectionAlignment > parts.imageAlignment) {
    return Error{"the PE32 image's section alignment " + std::to_string(info->sectionAlignment) + " is above " +
                 std::to_string(parts.imageAlignment)};
  }
  if (parts.depex.empty() || parts.depex.back() != kDepexEnd) {
    return Error{"the dependency expression does not end with END (0x08)"};
  }
  if (parts.uiName.empty() ||
      std::any_of(parts.uiName.begin(), parts.uiName.end(), [](char c) { return c < 0x20 || c > 0x7E; })) {
    return Error{"the user-interface name must be printable ASCII, and not empty"};
  }

  std::vector<uint8_t> data;
  AppendSection(data, kSectionPeiDepex, parts.depex);
  // AppendSection aligns in the same way, so the next section's header lands at `end`.
  const size_t end = hostlib::AlignUp(data.size(), kSectionAlignment);
  const auto imageAt =
      ImageHeaderOffset(end, AlignedPointOffset(parts.imageSectionType, info->strippedSize), parts.imageAlignment);
  if (!imageAt) {
    return Error{"no 4-byte aligned place puts the TE image's base (stripped size " +
                 std::to_string(info->strippedSize) + ") on " + std::to_string(parts.imageAlignment) + " bytes"};
  }
  if (*imageAt != end) {
    // The raw section's header plus zero body fill the whole gap up to `imageAt`.
    AppendSection(data, kSectionRaw, std::vector<uint8_t>(*imageAt - end - kSectionHeaderSize, 0));
  }
  if (kSectionHeaderSize + parts.image.size() > kLargestSize24) {
    return Error{"the image of " + std::to_string(parts.image.size()) + " bytes does not fit a section's 24-bit size"};
  }
  AppendSection(data, parts.imageSectionType, parts.image);
  AppendSection(data, kSectionUserInterface, Utf16Name(parts.uiName));

  const uint64_t size = kFileHeaderSize + data.size();
  // The file size counts the header and every section, padding included.
  if (size > kLargestSize24) {
    return Error{"the file of " + std::to_string(size) + " bytes does not fit the 24-bit size field"};
  }
  std::vector<uint8_t> file(kFileHeaderSize, 0);
  StoreGuid(file.data() + kFileNameOffset, parts.name);
  file[kFileTypeOffset] = kFileTypePeim;
  file[kFileAttributesOffset] = *attribute;
  StoreFileSize(file, size);
  file[kFileStateOffset] = kFileStateComplete;
  file.insert(file.end(), data.begin(), data.end());
  // Sealing runs last, after size, state and data are in place.
  SealFile(file, kFileHeaderSize);
  return file;
}

}  // namespace fv
