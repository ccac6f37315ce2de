// Reads back one FFS file as the tests see it: header fields and the section list, every
// size checked against what holds it. Written apart from the writer it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/result.h"

namespace testsupport {

struct FfsSection {
  uint8_t type = 0;
  size_t offset = 0;  // of its header, from the file's start
  std::vector<uint8_t> body;  // after the 4-byte header
};

struct FfsFile {
  EFI_GUID name{};
  uint8_t headerChecksum = 0;
  uint8_t dataChecksum = 0;
  uint8_t type = 0;
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint8_t state = 0;
  std::vector<FfsSection> sections;
};

// The file must be exactly its size field's bytes, with a 24-byte header and sections in
// 4-byte aligned places covering its data; extended section sizes are refused.
hostlib::Result<FfsFile> ReadFfsFile(std::span<const uint8_t> bytes);

}  // namespace testsupport
