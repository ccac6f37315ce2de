/*
 * Parses section headers at the front of a byte span without reading past it, and refuses any
 * header whose declared size or data offset falls outside the bytes given. ParseSectionHeader
 * yields the header length that ParseGuidDefined takes as `headerSize`. That lets the GUID-defined
 * fields be found after either header form.
 */
#include "tools/fv/section_header.h"

#include <string>

#include "include/le_access.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace fv {

hostlib::Result<SectionHeader> ParseSectionHeader(std::span<const uint8_t> rest) {
  if (rest.size() < kSectionHeaderSize) {
    return hostlib::Error{"the section header is cut off: " + std::to_string(rest.size()) + " bytes remain"};
  }
  SectionHeader header;
  header.type = rest[kSectionTypeOffset];
  header.header_size = kSectionHeaderSize;
  header.size = LoadLe32(rest.data() + kSectionSizeOffset) & kLargestSize24;
  // A 24-bit size equal to kSectionSizeExtended marks the extended header, whose 32-bit field
  // replaces the size. That field needs its own cut-off check, because the first check covered
  // only the common header.
  if (header.size == kSectionSizeExtended) {
    if (rest.size() < kSectionExtendedHeaderSize) {
      return hostlib::Error{"the extended section header is cut off: " + std::to_string(rest.size()) + " bytes remain"};
    }
    header.header_size = kSectionExtendedHeaderSize;
    header.size = LoadLe32(rest.data() + kSectionExtendedSizeOffset);
  }
  if (header.size < header.header_size || header.size > rest.size()) {
    return hostlib::Error{"size " + hostlib::Hex(header.size) + " is under its header or over the " +
                          hostlib::Hex(rest.size()) + " bytes that remain"};
  }
  return header;
}

hostlib::Result<GuidDefinedFields> ParseGuidDefined(std::span<const uint8_t> section, uint32_t headerSize) {
  // The sum is taken in 64 bits, so no headerSize can make it wrap.
  const uint64_t fieldsEnd = uint64_t{headerSize} + kGuidSectionFieldsSize;
  if (section.size() < fieldsEnd) {
    return hostlib::Error{"the GUID-defined section is shorter than its header"};
  }
  // The fixed offsets are those of the 4-byte common header; the extended one moves them on.
  const size_t shift = headerSize - kSectionHeaderSize;
  GuidDefinedFields fields;
  fields.definition = hostlib::LoadGuid(section.data() + shift + kGuidSectionGuidOffset);
  fields.data_offset = LoadLe16(section.data() + shift + kGuidSectionDataOffsetOffset);
  fields.attributes = LoadLe16(section.data() + shift + kGuidSectionAttributesOffset);
  if (fields.data_offset < fieldsEnd || fields.data_offset > section.size()) {
    return hostlib::Error{"data offset " + hostlib::OffsetFrom(fields.data_offset, "the section's start") +
                          " lies in its header or past its end"};
  }
  return fields;
}

}  // namespace fv
