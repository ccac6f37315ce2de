// A section's common header (the 24-bit size or the extended u32 size, and the type) and a
// GUID-defined section's fields, each checked against the bytes that hold it.
#pragma once

#include <cstdint>
#include <span>

#include "include/efi_types.h"
#include "tools/common/result.h"

namespace fv {

// 16 bytes: a file's list keeps one for each section, as small as 4 bytes.
struct SectionHeader {
  uint64_t offset = 0;       // set by the caller: where the header lies
  uint32_t size = 0;         // header included
  uint16_t header_size = 0;  // 4, or 8 with the extended size
  uint8_t type = 0;
};

// The header at the start of `rest`, the bytes that remain for the section list.
hostlib::Result<SectionHeader> ParseSectionHeader(std::span<const uint8_t> rest);

struct GuidDefinedFields {
  EFI_GUID definition{};
  uint16_t data_offset = 0;  // from the section's start, at or past the fields' end
  uint16_t attributes = 0;
};

// `section` is the whole GUID-defined section; its common header is `headerSize` bytes.
hostlib::Result<GuidDefinedFields> ParseGuidDefined(std::span<const uint8_t> section, uint32_t headerSize);

}  // namespace fv
