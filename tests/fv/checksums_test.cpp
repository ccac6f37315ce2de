// The three checksums: each makes the sum it guards zero, done here byte by byte.
#include <gtest/gtest.h>

#include <numeric>

#include "include/le_access.h"
#include "tests/fv/fv_fixture.h"
#include "tools/fv/checksums.h"

namespace fvtest {
namespace {

// The 72 header bytes are i*37+11 modulo 256. After the volume checksum is stored, the 36
// little-endian 16-bit words must sum to zero. The 24 file-header bytes count up from 200 and wrap
// past 255. The header checksum must zero the byte sum taken without the data checksum and state
// bytes.
TEST(Checksums, MakeEachSumZero) {
  Bytes header(72);
  for (size_t i = 0; i < header.size(); ++i) {
    header[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  StoreLe16(header.data() + fv::kVolumeChecksumOffset, fv::VolumeHeaderChecksum(header));
  uint16_t words = 0;
  for (size_t i = 0; i < header.size(); i += 2) {
    words = static_cast<uint16_t>(words + LoadLe16(header.data() + i));
  }
  EXPECT_EQ(words, 0);

  Bytes file(24);
  std::iota(file.begin(), file.end(), uint8_t{200});
  file[fv::kFileHeaderChecksumOffset] = fv::FileHeaderChecksum(file);
  uint8_t sum = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (i != fv::kFileDataChecksumOffset && i != fv::kFileStateOffset) {
      sum = static_cast<uint8_t>(sum + file[i]);
    }
  }
  EXPECT_EQ(sum, 0);

  const Bytes data = {1, 2, 3, 250};
  // These four bytes already sum to 256, which is 0 in a byte, so the sum is zero only if the data
  // checksum is 0.
  EXPECT_EQ(static_cast<uint8_t>(1 + 2 + 3 + 250 + fv::FileDataChecksum(data)), 0);
}

}  // namespace
}  // namespace fvtest
