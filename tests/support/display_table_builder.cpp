/*
 * Builds a test display table by filling the whole file with seeded pseudo-random bytes and then
 * overwriting the known fields at offsets from the layout header. It writes the signature, the
 * table-size field, the delay fields, the child-device stride and one record per child device. It
 * optionally balances the checksum last, so the sum covers every other write.
 */
#include "tests/support/display_table_builder.h"

#include <cstring>
#include <random>

#include "display/vbt_layout.h"
#include "include/le_access.h"

namespace testsupport {

namespace {

// sizeof counts the terminating NUL, so it is copied too unless the file is shorter.
constexpr char kSignature[] = "$VBT TESTBOARD     ";

bool Fits(const std::vector<uint8_t>& vbt, size_t offset, size_t width) { return offset + width <= vbt.size(); }

}  // namespace

std::vector<uint8_t> MakeVbt(const VbtShape& shape) {
  std::vector<uint8_t> vbt(shape.size);
  std::mt19937 random(shape.seed);
  for (uint8_t& byte : vbt) {
    byte = static_cast<uint8_t>(random());
  }
  std::memcpy(vbt.data(), kSignature, std::min(vbt.size(), sizeof(kSignature)));
  if (Fits(vbt, kVbtTableSizeOffset, 2)) {
    StoreLe16(vbt.data() + kVbtTableSizeOffset, shape.tableSize);
  }
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    const size_t at = kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing;
    if (Fits(vbt, at, 2)) {
      StoreLe16(vbt.data() + at, static_cast<uint16_t>(0xBEEF ^ (k * 0x0101)));
    }
  }
  if (Fits(vbt, kChildDeviceStrideOffset, 1)) {
    vbt[kChildDeviceStrideOffset] = shape.stride;
  }
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    // Records are spaced by the shape's stride, not a fixed one, and the loop stops at the first
    // record whose least size does not fit.
    const size_t at = kChildDeviceArrayOffset + k * shape.stride;
    if (!Fits(vbt, at, kChildDeviceLeastStride)) {
      break;
    }
    uint8_t* record = vbt.data() + at;
    StoreLe16(record + kChildDeviceTypeOffset, static_cast<uint16_t>(0x1200 + 0x11 * k));
    record[kChildDevicePortOffset] = 0x03;
    record[kChildDeviceLspconOffset] = 0xA2;
    record[kChildDeviceAuxChannelOffset] = static_cast<uint8_t>(0x41 + k);
    record[kChildDeviceTypeCOffset] = 0xA2;
  }
  if (shape.balanced && shape.tableSize > kVbtChecksumOffset && shape.tableSize <= vbt.size()) {
    // Subtracting the current sum, which includes this byte, makes the sum zero mod 256. Example:
    // sum 0x37, byte 0x10 gives 0xD9, and the other bytes' 0x27 plus 0xD9 wraps to 0.
    vbt[kVbtChecksumOffset] = static_cast<uint8_t>(vbt[kVbtChecksumOffset] - SumOf(vbt, shape.tableSize));
  }
  return vbt;
}

// Wraps mod 256.
uint8_t SumOf(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

}  // namespace testsupport
