// The byte and GUID primitives: GuidEquals, GuidCopy, CopyBytes, ZeroBytes, SumBytes.
#include "hob/primitives.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emu/guarded_buffer.h"

namespace {

// Every byte of this GUID differs from the others (67 45 23 01 AB 89 EF CD 10 32 ... FE in
// memory), so a copy or compare that moved, swapped or skipped a byte shows up.
constexpr EFI_GUID kGuid = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

// Views bytes at any offset as a GUID, so the primitives get pointers with no alignment promised.
EFI_GUID* GuidAt(uint8_t* p) { return reinterpret_cast<EFI_GUID*>(p); }

TEST(GuidEquals, SameAddressAndEqualCopies) {
  EXPECT_TRUE(GuidEquals(&kGuid, &kGuid));
  const EFI_GUID copy = kGuid;
  EXPECT_TRUE(GuidEquals(&kGuid, &copy));
  EXPECT_TRUE(GuidEquals(&copy, &kGuid));
}

// Offsets 0 to 3 on each side give all sixteen alignment pairs; a 24-byte buffer holds the GUID at
// offset 3 (3 + 16 = 19).
TEST(GuidEquals, UnalignedOperands) {
  for (size_t a = 0; a < 4; ++a) {
    for (size_t b = 0; b < 4; ++b) {
      alignas(8) uint8_t left[24] = {};
      alignas(8) uint8_t right[24] = {};
      std::memcpy(left + a, &kGuid, sizeof(EFI_GUID));
      std::memcpy(right + b, &kGuid, sizeof(EFI_GUID));
      EXPECT_TRUE(GuidEquals(GuidAt(left + a), GuidAt(right + b))) << a << "," << b;
      // Flipping the top bit of the last byte, index 15, catches a compare that stops before the
      // sixteenth byte.
      right[b + 15] ^= 0x80;
      EXPECT_FALSE(GuidEquals(GuidAt(left + a), GuidAt(right + b))) << a << "," << b;
    }
  }
}

class GuidEqualsByteTest : public ::testing::TestWithParam<size_t> {};

// The parameter is the byte index, 0 to 15; flipping the low bit, the high bit and all bits, in
// both argument orders, leaves no single-byte difference unseen.
TEST_P(GuidEqualsByteTest, OneDifferingByteIsUnequal) {
  for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
    EFI_GUID other = kGuid;
    reinterpret_cast<uint8_t*>(&other)[GetParam()] ^= flip;
    EXPECT_FALSE(GuidEquals(&kGuid, &other)) << "flip " << int{flip};
    EXPECT_FALSE(GuidEquals(&other, &kGuid)) << "flip " << int{flip};
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, GuidEqualsByteTest, ::testing::Range<size_t>(0, sizeof(EFI_GUID)));

// The 0xEE and 0x11 fills tell source from destination bytes, so a write outside the sixteen bytes
// at dest + d fails below.
TEST(GuidCopy, CopiesSixteenBytesAndReturnsDest) {
  for (size_t d = 0; d < 4; ++d) {
    for (size_t s = 0; s < 4; ++s) {
      alignas(8) uint8_t src[24];
      alignas(8) uint8_t dest[24];
      std::memset(src, 0xEE, sizeof(src));
      std::memset(dest, 0x11, sizeof(dest));
      std::memcpy(src + s, &kGuid, sizeof(EFI_GUID));

      EXPECT_EQ(GuidCopy(GuidAt(dest + d), GuidAt(src + s)), GuidAt(dest + d));

      EXPECT_EQ(std::memcmp(dest + d, &kGuid, sizeof(EFI_GUID)), 0) << d << "," << s;
      for (size_t i = 0; i < sizeof(dest); ++i) {
        if (i < d || i >= d + sizeof(EFI_GUID)) {
          ASSERT_EQ(dest[i], 0x11) << "byte " << i << " outside the GUID, " << d << "," << s;
        }
      }
    }
  }
}

// Each buffer is sized so the GUID ends on its last byte: 3 + 16 for the source, 1 + 16 for the
// destination.
TEST(GuidCopy, WorksFlushAgainstTheGuardPage) {
  emu::GuardedBuffer src(sizeof(EFI_GUID) + 3, 1);
  emu::GuardedBuffer dest(sizeof(EFI_GUID) + 1, 1);
  std::memcpy(src.data() + 3, &kGuid, sizeof(EFI_GUID));
  GuidCopy(GuidAt(dest.data() + 1), GuidAt(src.data() + 3));
  EXPECT_EQ(std::memcmp(dest.data() + 1, &kGuid, sizeof(EFI_GUID)), 0);
}

// CopyBytes against memmove, over every pair of offsets in a small window and every length
// up to 40: disjoint ranges, overlaps either way, and the one-byte-apart overlaps.
class CopyBytesTest : public ::testing::TestWithParam<int> {};

TEST_P(CopyBytesTest, MatchesMemmove) {
  const int distance = GetParam();  // dest - src
  constexpr size_t kWindow = 160;   // room for the farthest range: 48 + 7 + 45 + 40
  for (size_t src = 0; src < 8; ++src) {
    // With the source at 48 + src, the most negative distance still leaves dest in the vector: 48
    // + 0 - 45 = 3.
    const ptrdiff_t destSigned = static_cast<ptrdiff_t>(src) + distance + 48;
    const size_t srcAt = src + 48;
    const size_t dest = static_cast<size_t>(destSigned);
    for (size_t length = 0; length <= 40; ++length) {
      // Since 13 is odd, i * 13 + 7 differs for every i in a 256-byte span, so all 160 bytes are
      // distinct and a byte copied from the wrong place cannot match by chance.
      std::vector<uint8_t> expected(kWindow);
      for (size_t i = 0; i < kWindow; ++i) {
        expected[i] = static_cast<uint8_t>(i * 13 + 7);
      }
      std::vector<uint8_t> actual = expected;

      // memmove is the reference because it gives the right result for overlap in either
      // direction.
      std::memmove(expected.data() + dest, expected.data() + srcAt, length);
      VOID* returned = CopyBytes(actual.data() + dest, actual.data() + srcAt, length);

      ASSERT_EQ(returned, actual.data() + dest);
      ASSERT_EQ(actual, expected) << "src " << srcAt << " dest " << dest << " length " << length;
    }
  }
}

// Small distances overlap for most lengths; 40 makes the longest ranges touch end to start; 45
// keeps them apart for every length.
INSTANTIATE_TEST_SUITE_P(Distances, CopyBytesTest,
                         ::testing::Values(-45, -40, -17, -8, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 8, 17, 40, 45),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names carry no minus sign: -17 gives Below17, 0 gives Same0, 45 gives
                           // Above45.
                           const int d = info.param;
                           return (d < 0 ? "Below" : d > 0 ? "Above" : "Same") + std::to_string(d < 0 ? -d : d);
                         });

// Ranges that end at the guard page: a copy that read or wrote one byte too many would fault.
TEST(CopyBytes, StaysInsideRangesThatEndAtTheGuard) {
  // The lowest start is 64 - 40 - 3 = 21, so every range fits in the buffer.
  constexpr size_t kSize = 64;
  for (size_t length = 1; length <= 40; ++length) {
    for (const int distance : {-3, -1, 1, 3}) {
      emu::GuardedBuffer buffer(kSize, 1);
      for (size_t i = 0; i < kSize; ++i) {
        buffer.data()[i] = static_cast<uint8_t>(i);
      }
      std::vector<uint8_t> expected(buffer.data(), buffer.data() + kSize);
      // Whichever of the two ranges lies higher ends at the last byte.
      const size_t high = kSize - length;
      // For length 10 and distance -3: high is 54, low is 51, so dest is 51 and src is 54, a
      // downward copy whose source ends on byte 63.
      const size_t low = high - static_cast<size_t>(distance < 0 ? -distance : distance);
      const size_t dest = distance > 0 ? high : low;
      const size_t src = distance > 0 ? low : high;
      std::memmove(expected.data() + dest, expected.data() + src, length);

      CopyBytes(buffer.data() + dest, buffer.data() + src, length);

      ASSERT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + kSize), expected)
          << "length " << length << " distance " << distance;
    }
  }
}

// A read-only page: any store, even of a byte onto itself, faults.
class ReadOnlyPage {
 public:
  // Fills one page with a pattern while it is still writable, then drops write access.
  ReadOnlyPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    page_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    for (size_t i = 0; i < size_; ++i) {
      page_[i] = static_cast<uint8_t>(i);
    }
    mprotect(page_, size_, PROT_READ);
  }
  ~ReadOnlyPage() { munmap(page_, size_); }
  uint8_t* data() const { return page_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  uint8_t* page_;
};

// Passes only if CopyBytes stores nothing when dest equals src, down to a whole page and an offset
// range.
TEST(CopyBytes, SameAddressWritesNothing) {
  ReadOnlyPage page;
  for (const size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{40}, page.size()}) {
    EXPECT_EQ(CopyBytes(page.data(), page.data(), length), page.data());
  }
  EXPECT_EQ(CopyBytes(page.data() + 5, page.data() + 5, 17), page.data() + 5);
}

TEST(CopyBytes, ZeroLengthTouchesNothing) {
  ReadOnlyPage page;
  emu::GuardedBuffer source(8, 1);
  // Pointers at the guard page itself: touching either would fault.
  uint8_t* pastSource = source.data() + source.size();
  // Zero length in both directions: one pointer is read-only, the other lies past the source's
  // end.
  EXPECT_EQ(CopyBytes(page.data(), pastSource, 0), page.data());
  EXPECT_EQ(CopyBytes(pastSource, page.data(), 0), pastSource);
}

// Starting at byte 5 with lengths up to 20 leaves 0xEE bytes on both sides to catch a write past
// either end.
TEST(ZeroBytes, ClearsExactlyTheRange) {
  for (size_t length = 0; length <= 20; ++length) {
    std::vector<uint8_t> bytes(32, 0xEE);
    EXPECT_EQ(ZeroBytes(bytes.data() + 5, length), bytes.data() + 5);
    for (size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], i >= 5 && i < 5 + length ? 0 : 0xEE) << "length " << length << " byte " << i;
    }
  }
}

// The expected sum is the bytes' total modulo 256.
struct SumCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t sum;
};

// Failing cases print by name instead of as their bytes.
void PrintTo(const SumCase& c, std::ostream* os) { *os << c.name; }

class SumBytesTest : public ::testing::TestWithParam<SumCase> {};

// Read flush against the guard page, so that a byte read past the range faults.
TEST_P(SumBytesTest, SumsExactlyTheRangeModulo256) {
  const SumCase& c = GetParam();
  // The buffer is exactly the case's length, so its last byte is flush with the guard; Empty gets
  // a zero-size buffer.
  emu::GuardedBuffer page(c.bytes.size(), 1);
  std::copy(c.bytes.begin(), c.bytes.end(), page.data());
  EXPECT_EQ(SumBytes(page.data(), c.bytes.size()), c.sum);
}

// 0xFF + 0x02 = 0x101 keeps 0x01; 0x80 + 0x40 + 0x40 = 0x100 keeps 0; 1 + 2 + 3 + 4 + 5 = 15.
INSTANTIATE_TEST_SUITE_P(Cases, SumBytesTest,
                         ::testing::Values(SumCase{"Empty", {}, 0}, SumCase{"OneByte", {0x7F}, 0x7F},
                                           SumCase{"CarriesWrapAround", {0xFF, 0x02}, 0x01},
                                           SumCase{"ExactMultipleOf256", {0x80, 0x40, 0x40}, 0x00},
                                           SumCase{"OddLength", {1, 2, 3, 4, 5}, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
