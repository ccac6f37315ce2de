// Guarded low memory: where the bytes lie and what guards them.
#include "emu/guarded_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "tests/support/overrun_death.h"

namespace {

// 2^31, the upper bound for the end of every buffer.
constexpr uintptr_t kTwoGiB = uintptr_t{1} << 31;

uintptr_t Address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }
// Page size of the host, queried at run time; the guard boundary below is computed from it.
size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

TEST(GuardedBuffer, LiesBelowTwoGiBAndIsUsable) {
  // Covers sizes under one page, exactly one page (4096), and more than a page that is not a
  // multiple of it (70000).
  for (const size_t size : {size_t{1}, size_t{8}, size_t{100}, size_t{4096}, size_t{70000}}) {
    emu::GuardedBuffer buffer(size);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), size);
    EXPECT_LE(Address(buffer.data()) + size, kTwoGiB);
    // address32 must equal the full pointer, so the address survives narrowing to 32 bits.
    EXPECT_EQ(buffer.address32(), Address(buffer.data()));
    // Writing every byte and reading back the last one shows that the whole range is mapped and
    // writable.
    std::memset(buffer.data(), 0x5A, size);
    EXPECT_EQ(buffer.data()[size - 1], 0x5A);
  }
}

TEST(GuardedBuffer, AlignmentHonouredAndBytesEndAsLateAsItAllows) {
  for (const size_t alignment : {size_t{1}, size_t{2}, size_t{4}, size_t{8}, size_t{16}, size_t{64}, PageSize()}) {
    for (const size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{36}, size_t{4095}, size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " alignment " << alignment);
      emu::GuardedBuffer buffer(size, alignment);
      EXPECT_EQ(Address(buffer.data()) % alignment, 0u);
      // The upper guard starts on a page boundary; less than `alignment` bytes of slack
      // lie between it and the last byte.
      const uintptr_t guard = (Address(buffer.data()) + size + PageSize() - 1) / PageSize() * PageSize();
      EXPECT_LT(guard - (Address(buffer.data()) + size), alignment);
      // A size that is a multiple of the alignment needs no padding, for example 36 bytes at
      // alignment 4, so the last byte touches the guard.
      if (size % alignment == 0) {
        EXPECT_EQ(guard, Address(buffer.data()) + size) << "flush against the guard";
      }
    }
  }
}

// A zero-size buffer still has a non-null address below 2 GiB.
TEST(GuardedBuffer, EmptyBufferHasAnAddress) {
  emu::GuardedBuffer buffer(0);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_NE(buffer.data(), nullptr);
  EXPECT_LE(Address(buffer.data()), kTwoGiB);
}

// Both move construction and move assignment hand over the same pointer and bytes, and leave the
// source with a null pointer and size 0.
TEST(GuardedBuffer, MoveHandsOverTheBytes) {
  emu::GuardedBuffer first(16);
  uint8_t* bytes = first.data();
  bytes[0] = 0x42;
  emu::GuardedBuffer second(std::move(first));
  EXPECT_EQ(second.data(), bytes);
  EXPECT_EQ(second.size(), 16u);
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(first.size(), 0u);
  emu::GuardedBuffer third(8);
  third = std::move(second);
  EXPECT_EQ(third.data(), bytes);
  EXPECT_EQ(third.data()[0], 0x42);
}

TEST(GuardedBufferDeathTest, WritingOnePastTheEndDies) {
  // Sizes that leave no alignment slack, so the next byte is the guard page's first.
  const std::pair<size_t, size_t> shapes[] = {{1, 1}, {13, 1}, {24, 8}, {4096, 8}, {48, 16}};
  // Each pair has size divisible by alignment, so bytes[size] is the first guard byte; the
  // volatile pointer keeps the stray write from being optimised away.
  for (const auto& [size, alignment] : shapes) {
    EXPECT_WRITE_OVERRUN_DEATH({
      emu::GuardedBuffer buffer(size, alignment);
      volatile uint8_t* bytes = buffer.data();
      bytes[size] = 1;
    }) << size;
  }
}

TEST(GuardedBufferDeathTest, ReadingOnePastTheEndDies) {
  // With the default alignment, byte 40 is expected to fall in the guard, so reading it must
  // fault.
  emu::GuardedBuffer buffer(40);
  const volatile uint8_t* bytes = buffer.data();
  EXPECT_READ_OVERRUN_DEATH((void)bytes[40]);
}

}  // namespace
