/*
 * Computes the value to store in each checksum field of a firmware volume header, an FFS file
 * header and an FFS file's data. Each sums little-endian 16-bit words or bytes, skipping the
 * fields the sum must not cover, and returns the two's complement.
 */
#include "tools/fv/checksums.h"

#include "include/le_access.h"
#include "tools/fv/fv_layout.h"

namespace fv {

uint16_t VolumeHeaderChecksum(std::span<const uint8_t> header) {
  uint16_t sum = 0;
  // With an odd length the last byte is never added.
  for (size_t i = 0; i + 1 < header.size(); i += 2) {
    if (i != kVolumeChecksumOffset) {
      sum = static_cast<uint16_t>(sum + LoadLe16(header.data() + i));
    }
  }
  // A sum of 0x1234 gives 0xEDCC; a sum of 0 gives 0x10000, which the cast turns to 0.
  return static_cast<uint16_t>(0x10000 - sum);
}

uint8_t FileHeaderChecksum(std::span<const uint8_t> header) {
  uint8_t sum = 0;
  for (size_t i = 0; i < header.size(); ++i) {
    if (i != kFileHeaderChecksumOffset && i != kFileDataChecksumOffset && i != kFileStateOffset) {
      sum = static_cast<uint8_t>(sum + header[i]);
    }
  }
  return static_cast<uint8_t>(0x100 - sum);
}

uint8_t FileDataChecksum(std::span<const uint8_t> data) {
  uint8_t sum = 0;
  for (const uint8_t byte : data) {
    sum = static_cast<uint8_t>(sum + byte);
  }
  return static_cast<uint8_t>(0x100 - sum);
}

}  // namespace fv
