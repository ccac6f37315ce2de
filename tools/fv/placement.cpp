#include "tools/fv/placement.h"

#include <algorithm>
#include <string>

#include "tools/common/byte_range.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace fv {

uint64_t DataAlignment(uint8_t attributes) {
  const size_t bits = (attributes & kFileAttributeAlignmentMask) >> kFileAttributeAlignmentShift;
  return (attributes & kFileAttributeDataAlignment2) != 0 ? kFileDataAlignments2[bits] : kFileDataAlignments[bits];
}

std::optional<Placement> PlaceInHole(const Hole& hole, const FileToPlace& file) {
  // Offsets stay under the hole's end, far from wrapping: each is checked against `end`
  // before anything is added to it.
  if (hole.start > hole.end || file.header_size > hole.end - hole.start) {
    return std::nullopt;
  }
  // Alignments are powers of two at least 16 when above 8, and headers multiples of 8, so
  // every offset tried is 8-byte aligned and any gap before it a multiple of 8.
  const uint64_t step = std::max<uint64_t>(file.data_alignment, kFileAlignment);
  const uint64_t first = hostlib::AlignUp(hole.start + file.header_size, file.data_alignment) - file.header_size;
  for (uint64_t offset = first; offset <= hole.end && file.size <= hole.end - offset; offset += step) {
    if (offset != hole.start && offset - hole.start < kFileHeaderSize) {
      continue;  // the gap before it could hold no pad file
    }
    const uint64_t next = hostlib::AlignUp(offset + file.size, kFileAlignment);
    const uint64_t rest = next >= hole.end ? 0 : hole.end - next;
    if (hole.bounded && rest != 0 && rest < kFileHeaderSize) {
      continue;  // what it leaves could hold no pad file
    }
    Placement placement;
    placement.offset = offset;
    if (offset != hole.start) {
      placement.pad_offset = hole.start;
    }
    placement.end = offset + file.size;
    if (hole.bounded && rest != 0) {
      placement.tail_pad_offset = next;
    }
    return placement;
  }
  return std::nullopt;
}

hostlib::Result<std::vector<Placement>> PlaceFiles(std::vector<Hole> holes, const std::vector<FileToPlace>& files) {
  std::vector<Placement> placements;
  std::vector<std::optional<size_t>> lastIn(holes.size());  // the placement last made in each hole
  for (size_t i = 0; i < files.size(); ++i) {
    const FileToPlace& file = files[i];
    std::optional<Placement> placed;
    for (size_t h = 0; h < holes.size() && !placed; ++h) {
      placed = PlaceInHole(holes[h], file);
      if (placed) {
        placed->hole = h;
      }
    }
    if (!placed) {
      return hostlib::Error{"no room for new file " + std::to_string(i + 1) + ": it needs " + hostlib::Hex(file.size) +
                            " bytes with its data " + std::to_string(file.data_alignment) +
                            "-byte aligned, and no free space or pad file holds that"};
    }
    Hole& hole = holes[placed->hole];
    if (const std::optional<size_t> earlier = lastIn[placed->hole]) {
      placements[*earlier].tail_pad_offset.reset();  // this file takes the rest the earlier one left
    }
    lastIn[placed->hole] = placements.size();
    hole.start = std::min(hostlib::AlignUp(placed->end, kFileAlignment), hole.end);
    placements.push_back(*placed);
  }
  return placements;
}

}  // namespace fv
