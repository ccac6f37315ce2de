// The checksums a firmware volume's readers verify: the volume header's 16-bit sum, a file
// header's 8-bit sum and a file's data sum.
#pragma once

#include <cstdint>
#include <span>

namespace fv {

// The value for the checksum field that makes the header's 16-bit words sum to zero, the
// field itself counted as zero. `header` has an even length.
uint16_t VolumeHeaderChecksum(std::span<const uint8_t> header);

// The value for the header checksum byte: the header's bytes sum to zero with the data
// checksum and state bytes counted as zero. `header` is the whole 24- or 32-byte header.
uint8_t FileHeaderChecksum(std::span<const uint8_t> header);

// The value for the data checksum byte of a file with kFileAttributeChecksum: the data bytes
// and it sum to zero.
uint8_t FileDataChecksum(std::span<const uint8_t> data);

}  // namespace fv
