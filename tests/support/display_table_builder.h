// Display tables for tests: seeded random bytes with a table-size field, a stride, eight
// recognisable child-device records and non-zero delay fields. Every field the board table
// writes holds a value no row writes (flag bytes 0xA2 have the ORed bits clear), so each
// write shows in a byte-by-byte comparison. Only what fits the file is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct VbtShape {
  size_t size = 2048;         // bytes of the file
  uint16_t tableSize = 2048;  // the table-size field
  uint8_t stride = 38;
  uint32_t seed = 1;
  bool balanced = false;  // set the checksum so the covered bytes sum to zero
};

std::vector<uint8_t> MakeVbt(const VbtShape& shape);

uint8_t SumOf(const uint8_t* bytes, size_t length);
inline uint8_t SumOf(const std::vector<uint8_t>& bytes, size_t length) { return SumOf(bytes.data(), length); }

}  // namespace testsupport
