/*
 * Parses one FFS file into header fields and a list of sections, returning an error that names the
 * position at the first fault. The 24-bit size field must equal the span's length. Sections are
 * then walked from the end of the header: each must start 4-byte aligned and have a size that
 * covers its own header and fits the file. Each section's body is copied out.
 */
#include "tests/support/ffs_file_reader.h"

#include <string>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/fv/fv_layout.h"

namespace testsupport {

hostlib::Result<FfsFile> ReadFfsFile(std::span<const uint8_t> bytes) {
  const auto header = hostlib::SubRange(bytes, 0, fv::kFileHeaderSize);
  if (!header) {
    return hostlib::Error{"file header cut off"};
  }
  const uint8_t* h = header->data();
  FfsFile file;
  // Read field by field in little-endian order, so the result does not depend on the host's
  // EFI_GUID layout.
  file.name.Data1 = LoadLe32(h + fv::kFileNameOffset);
  file.name.Data2 = LoadLe16(h + fv::kFileNameOffset + 4);
  file.name.Data3 = LoadLe16(h + fv::kFileNameOffset + 6);
  std::copy(h + fv::kFileNameOffset + 8, h + fv::kFileNameOffset + 16, file.name.Data4);
  file.headerChecksum = h[fv::kFileHeaderChecksumOffset];
  file.dataChecksum = h[fv::kFileDataChecksumOffset];
  file.type = h[fv::kFileTypeOffset];
  file.attributes = h[fv::kFileAttributesOffset];
  // A 24-bit size: two little-endian bytes plus a third high byte, so 34 12 01 gives 0x011234.
  file.size = LoadLe16(h + fv::kFileSizeOffset) | (uint32_t{h[fv::kFileSizeOffset + 2]} << 16);
  file.state = h[fv::kFileStateOffset];
  if (file.size != bytes.size()) {
    return hostlib::Error{"size field " + std::to_string(file.size) + " is not the file's " +
                          std::to_string(bytes.size()) + " bytes"};
  }
  size_t at = fv::kFileHeaderSize;
  while (at < bytes.size()) {
    if (at % fv::kSectionAlignment != 0) {
      return hostlib::Error{"section at " + std::to_string(at) + " is not 4-byte aligned"};
    }
    const auto sectionHeader = hostlib::SubRange(bytes, at, fv::kSectionHeaderSize);
    if (!sectionHeader) {
      return hostlib::Error{"section header at " + std::to_string(at) + " cut off"};
    }
    const uint8_t* s = sectionHeader->data();
    const uint32_t size = LoadLe16(s + fv::kSectionSizeOffset) | (uint32_t{s[fv::kSectionSizeOffset + 2]} << 16);
    const auto section = hostlib::SubRange(bytes, at, size);
    // A size below the header would leave the cursor stuck or give a negative body. The extended
    // marker is refused, and SubRange fails for a section that runs past the file.
    if (size < fv::kSectionHeaderSize || size == fv::kSectionSizeExtended || !section) {
      return hostlib::Error{"section at " + std::to_string(at) + " has size " + std::to_string(size)};
    }
    file.sections.push_back({s[fv::kSectionTypeOffset], at, {section->begin() + fv::kSectionHeaderSize, section->end()}});
    at += size;
    // Padding is added only when more bytes follow, so the last section may end the file off a
    // 4-byte boundary.
    if (at < bytes.size()) {
      at = hostlib::AlignUp(at, fv::kSectionAlignment);
    }
  }
  return file;
}

}  // namespace testsupport
