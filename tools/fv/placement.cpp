#include "tools/fv/placement.h"

#include <string>

#include "tools/common/byte_range.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace fv {

uint64_t DataAlignment(uint8_t attributes) {
  const size_t bits = (attributes & kFileAttributeAlignmentMask) >> kFileAttributeAlignmentShift;
  return (attributes & kFileAttributeDataAlignment2) != 0 ? kFileDataAlignments2[bits] : kFileDataAlignments[bits];
}

hostlib::Result<std::vector<Placement>> PlaceFiles(uint64_t freeOffset, uint64_t length,
                                                   const std::vector<FileToPlace>& files) {
  std::vector<Placement> placements;
  uint64_t at = freeOffset;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileToPlace& file = files[i];
    // Offsets stay under the volume's length, far from wrapping: the arithmetic is checked
    // against `length` before anything is added to it.
    if (at > length || file.header_size > length - at) {
      return hostlib::Error{"no room for new file " + std::to_string(i + 1) + ": the free space ends at " +
                            hostlib::OffsetFrom(length, "the volume's start")};
    }
    // Alignments are powers of two at least 16 when above 8, and headers multiples of 8, so
    // this offset is 8-byte aligned and any gap before it a multiple of 8.
    uint64_t offset = hostlib::AlignUp(at + file.header_size, file.data_alignment) - file.header_size;
    if (offset != at && offset - at < kFileHeaderSize) {
      offset += file.data_alignment;
    }
    if (offset > length || file.size > length - offset) {
      return hostlib::Error{"no room for new file " + std::to_string(i + 1) + ": it needs " + hostlib::Hex(file.size) +
                            " bytes from " + hostlib::Hex(offset) + " (its data " +
                            std::to_string(file.data_alignment) + "-byte aligned), so it would end at " +
                            hostlib::Hex(offset + file.size) + ", past the free space's end at " +
                            hostlib::Hex(length) + " (offsets from the volume's start)"};
    }
    Placement placement;
    placement.offset = offset;
    if (offset != at) {
      placement.pad_offset = at;
    }
    placement.end = offset + file.size;
    placements.push_back(placement);
    at = hostlib::AlignUp(placement.end, kFileAlignment);
  }
  return placements;
}

}  // namespace fv
