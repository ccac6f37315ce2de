#include "tools/fv/leaf_sections.h"

#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/section_header.h"

namespace fv {

namespace {

class LeafWalk {
 public:
  LeafWalk(const FirmwareImage& image, size_t volume, size_t file) : image_(image), volume_(volume), file_(file) {}

  // The reader refused anything nested deeper than its limit, so a walk of what it read
  // stops there too.
  void Walk(size_t space, uint64_t start, uint64_t end, unsigned depth) {
    if (depth > ReadLimits{}.depth) {
      return;
    }
    const std::vector<uint8_t>& bytes = image_.spaces[space].bytes;
    for (uint64_t at = start; at < end;) {
      const auto rest = hostlib::SubRange(bytes, at, end - at);
      if (!rest) {
        return;
      }
      hostlib::Result<SectionHeader> section = ParseSectionHeader(*rest);
      if (!section) {
        return;
      }
      section->offset = at;
      Visit(space, *section, depth);
      at = start + hostlib::AlignUp(at - start + section->size, kSectionAlignment);
    }
  }

  std::vector<LeafSection> leaves;

 private:
  void Visit(size_t space, const SectionHeader& section, unsigned depth) {
    const std::span<const uint8_t> whole =
        std::span<const uint8_t>(image_.spaces[space].bytes).subspan(section.offset, section.size);
    if (section.type == kSectionGuidDefined) {
      const hostlib::Result<GuidDefinedFields> fields = ParseGuidDefined(whole, section.header_size);
      if (fields && (hostlib::SameGuid(fields->definition, kLzmaSectionGuid) ||
                     hostlib::SameGuid(fields->definition, kLzmaX86SectionGuid))) {
        if (const std::optional<size_t> decoded = DecodedSpace(space, section)) {
          Walk(*decoded, 0, image_.spaces[*decoded].bytes.size(), depth + 1);
          return;
        }
      } else if (fields && hostlib::SameGuid(fields->definition, kCrc32SectionGuid)) {
        if (fields->data_offset >= uint64_t{section.header_size} + kGuidSectionFieldsSize + kCrc32Size) {
          Walk(space, section.offset + fields->data_offset, section.offset + section.size, depth + 1);
          return;
        }
      } else if (fields && (fields->attributes & kGuidSectionProcessingRequired) == 0) {
        Walk(space, section.offset + fields->data_offset, section.offset + section.size, depth + 1);
        return;
      }
    } else if (section.type == kSectionCompression) {
      // The fixed offsets are those of the 4-byte common header; the extended one moves them on.
      const size_t shift = section.header_size - kSectionHeaderSize;
      const auto fields = hostlib::SubRange(whole, shift, kCompressionHeaderSize);
      if (fields && (*fields)[kCompressionTypeOffset] == kCompressionNone) {
        Walk(space, section.offset + shift + kCompressionHeaderSize, section.offset + section.size, depth + 1);
        return;
      }
    }
    leaves.push_back(LeafSection{space, section});
  }

  // The space the reader decoded the LZMA section at `section` of `space` into; none when it
  // did not decode.
  std::optional<size_t> DecodedSpace(size_t space, const SectionHeader& section) const {
    for (size_t s = 0; s < image_.spaces.size(); ++s) {
      const std::optional<SpaceOrigin>& origin = image_.spaces[s].origin;
      if (origin && origin->volume == volume_ && origin->file == file_ && origin->space == space &&
          origin->section.offset == section.offset) {
        return s;
      }
    }
    return std::nullopt;
  }

  const FirmwareImage& image_;
  size_t volume_;
  size_t file_;
};

}  // namespace

std::vector<LeafSection> LeafSections(const FirmwareImage& image, size_t volume, size_t file) {
  const Volume& facts = image.volumes[volume];
  const File& held = facts.files[file];
  LeafWalk walk(image, volume, file);
  if (HoldsSections(held.type)) {
    const uint64_t start = facts.offset + held.offset;
    walk.Walk(facts.space, start + held.header_size, start + held.size, 0);
  }
  return std::move(walk.leaves);
}

std::span<const uint8_t> LeafBody(const FirmwareImage& image, const LeafSection& leaf) {
  return std::span<const uint8_t>(image.spaces[leaf.space].bytes)
      .subspan(leaf.section.offset + leaf.section.header_size, leaf.section.size - leaf.section.header_size);
}

}  // namespace fv
