// Where new files go in a volume's free space: each in turn, at the first 8-byte aligned
// offset that puts its data (its first section header) on the alignment it asks for, a pad
// file filling the gap before it. A gap is never under a file header's 24 bytes: the next
// aligned offset is taken instead.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/common/result.h"

namespace fv {

struct FileToPlace {
  uint64_t size = 0;         // header included
  uint32_t header_size = 0;  // 24, or 32 for a large file
  uint64_t data_alignment = 1;
};

struct Placement {
  uint64_t offset = 0;                 // of the file's header, from the volume's start
  std::optional<uint64_t> pad_offset;  // a pad file from here up to `offset`, when there is a gap
  uint64_t end = 0;                    // the file's end, from the volume's start
};

// The data alignment bits 3-5 of a file's attributes ask for, raised by the second alignment bit.
uint64_t DataAlignment(uint8_t attributes);

// Places `files` from `freeOffset` (8-byte aligned) on, within a volume of `length` bytes.
// Refused when a file does not fit: the message names it by its index in `files`.
hostlib::Result<std::vector<Placement>> PlaceFiles(uint64_t freeOffset, uint64_t length,
                                                   const std::vector<FileToPlace>& files);

}  // namespace fv
