// The walk primitives over one authenticated header: the guards that zero the sizes of
// never-written headers, the step to the next header and its alignment.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "emu/guarded_buffer.h"
#include "tests/variable/store_fixture.h"
#include "variable/convert_variable_store.h"

namespace {

// One header under test: the raw fields written, the name and data sizes the accessors must
// report, and whether NextVariable must return a header.
struct WalkCase {
  const char* name;
  uint16_t marker;
  uint8_t state;
  uint32_t attributes;
  uint32_t nameSize;
  uint32_t dataSize;
  uint32_t expectedName;
  uint32_t expectedData;
  bool hasNext;
};

// gtest uses this overload to print a case in failure messages, showing its name instead of raw
// bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

using WalkParam = std::tuple<WalkCase, size_t>;  // the case, the header's distance from a multiple of 4

class WalkTest : public testing::TestWithParam<WalkParam> {};

// The test places a single header `misalign` bytes past a 4-aligned point and checks each walk
// primitive on it.
TEST_P(WalkTest, SizesAndNextHeader) {
  const auto& [c, misalign] = GetParam();
  // Exactly one header: anything read beyond it faults.
  emu::GuardedBuffer memory(misalign + vartest::kAuthHeaderBytes, 4);
  // The header is composed in an ordinary buffer and then copied into the guarded memory at the
  // offset under test.
  std::vector<uint8_t> header(vartest::kAuthHeaderBytes, 0);
  vartest::Variable v;
  v.marker = c.marker;
  v.state = c.state;
  v.attributesField = c.attributes;
  v.nameSizeField = c.nameSize;
  v.dataSizeField = c.dataSize;
  vartest::WriteAuthHeader(header, 0, v);
  uint8_t* h = memory.data() + misalign;
  std::copy(header.begin(), header.end(), h);

  // Only the exact marker 0x55AA counts as valid; 0x55AB and the byte-swapped 0xAA55 do not.
  EXPECT_EQ(IsValidVariable(h), c.marker == 0x55AA);
  EXPECT_EQ(VariableNameSize(h), c.expectedName);
  EXPECT_EQ(VariableDataSize(h), c.expectedData);
  const uintptr_t address = reinterpret_cast<uintptr_t>(h);
  const uintptr_t next = reinterpret_cast<uintptr_t>(NextVariable(h));
  if (c.hasNext) {
    // The step covers the header's 60 bytes, the name and the data, rounded up to 4. For example,
    // Name5Data3 at 0x1001 gives 0x1001 + 68 = 0x1045, which rounds up to 0x1048.
    EXPECT_EQ(next, (address + 60 + c.expectedName + c.expectedData + 3) & ~uintptr_t{3});
    EXPECT_EQ(next % 4, 0u);
  } else {
    // For a header with the wrong marker, NextVariable gives null rather than a step.
    EXPECT_EQ(next, 0u);
  }
}

// The all-ones value of a 32-bit field, which the guards treat as never written.
constexpr uint32_t kUnset = 0xFFFFFFFF;

// Sixteen cases times four misalignments make 64 tests. Only state 0xFF, or an all-ones
// attributes, name-size or data-size field, zeroes both sizes; the value one below all-ones passes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Headers, WalkTest,
    testing::Combine(testing::Values(WalkCase{"Added", 0x55AA, 0x3F, 7, 10, 6, 10, 6, true},
                                     WalkCase{"Deleted", 0x55AA, 0x3C, 7, 10, 6, 10, 6, true},
                                     WalkCase{"StateFE", 0x55AA, 0xFE, 7, 10, 6, 10, 6, true},
                                     WalkCase{"StateUnset", 0x55AA, 0xFF, 7, 10, 6, 0, 0, true},
                                     WalkCase{"NameSizeUnset", 0x55AA, 0x3F, 7, kUnset, 6, 0, 0, true},
                                     WalkCase{"DataSizeUnset", 0x55AA, 0x3F, 7, 10, kUnset, 0, 0, true},
                                     WalkCase{"AttributesUnset", 0x55AA, 0x3F, kUnset, 10, 6, 0, 0, true},
                                     WalkCase{"NameSizeOneBelowUnset", 0x55AA, 0x3F, 7, 0xFFFFFFFE, 6, 0xFFFFFFFE, 6,
                                              true},
                                     WalkCase{"AttributesOneBelowUnset", 0x55AA, 0x3F, 0xFFFFFFFE, 10, 6, 10, 6, true},
                                     WalkCase{"ZeroSizes", 0x55AA, 0x3F, 7, 0, 0, 0, 0, true},
                                     WalkCase{"Name5Data3", 0x55AA, 0x3F, 7, 5, 3, 5, 3, true},
                                     WalkCase{"Name5Data2", 0x55AA, 0x3F, 7, 5, 2, 5, 2, true},
                                     WalkCase{"Name1Data0", 0x55AA, 0x3F, 7, 1, 0, 1, 0, true},
                                     WalkCase{"NearlyMarker", 0x55AB, 0x3F, 7, 10, 6, 10, 6, false},
                                     WalkCase{"ByteSwappedMarker", 0xAA55, 0x3F, 7, 10, 6, 10, 6, false},
                                     WalkCase{"ErasedHeader", 0xFFFF, 0xFF, kUnset, kUnset, kUnset, 0, 0, false}),
                     testing::Values(size_t{0}, size_t{1}, size_t{2}, size_t{3})),
    [](const testing::TestParamInfo<WalkParam>& info) {
      // For example, the Added case at offset 2 is named "Added_Misalign2".
      return std::string(std::get<0>(info.param).name) + "_Misalign" + std::to_string(std::get<1>(info.param));
    });

// A null header is neither valid nor followed by another header.
TEST(WalkPrimitives, NoHeaderIsNotValidAndHasNoNext) {
  EXPECT_FALSE(IsValidVariable(nullptr));
  EXPECT_EQ(NextVariable(nullptr), nullptr);
}

}  // namespace
