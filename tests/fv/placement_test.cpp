// Placing new files in free space: data alignment, pad files where a gap opens, the
// 24-byte least gap, and the end of the volume.
#include <gtest/gtest.h>

#include "tests/fv/fv_fixture.h"
#include "tools/fv/placement.h"

namespace fvtest {
namespace {

struct PlaceCase {
  const char* name;
  uint64_t free_offset;
  uint64_t length;
  std::vector<fv::FileToPlace> files;
  std::vector<fv::Placement> expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceFilesTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceFilesTest, PlacesEachFileAtItsAlignmentWithPadFiles) {
  const PlaceCase& c = GetParam();
  const auto placements = fv::PlaceFiles(c.free_offset, c.length, c.files);
  ASSERT_TRUE(placements) << placements.error();
  ASSERT_EQ(placements->size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ((*placements)[i].offset, c.expected[i].offset) << "file " << i;
    EXPECT_EQ((*placements)[i].pad_offset, c.expected[i].pad_offset) << "file " << i;
    EXPECT_EQ((*placements)[i].end, c.expected[i].end) << "file " << i;
    const fv::FileToPlace& file = c.files[i];
    EXPECT_EQ(((*placements)[i].offset + file.header_size) % file.data_alignment, 0u) << "file " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceFilesTest,
    ::testing::Values(
        PlaceCase{"NoAlignmentNoPad", 0x100, 0x1000, {{0x50, 24, 1}}, {{0x100, std::nullopt, 0x150}}},
        PlaceCase{"AlreadyAligned", 0x168, 0x1000, {{0x50, 24, 128}}, {{0x168, std::nullopt, 0x1B8}}},
        // The aligned spot is 0x1E8, a gap of 0x80 before it.
        PlaceCase{"GapTakesAPad", 0x168, 0x1000, {{0x50, 24, 0x100}}, {{0x1E8, 0x168, 0x238}}},
        // 0x1F8 + 24 is 16-aligned but leaves a gap of 8 before it: too small for a pad file.
        PlaceCase{"GapUnderAHeaderMovesOn", 0x1F0, 0x1000, {{0x30, 24, 16}}, {{0x208, 0x1F0, 0x238}}},
        PlaceCase{"LargeHeader", 0x100, 0x1000, {{0x50, 32, 128}}, {{0x160, 0x100, 0x1B0}}},
        PlaceCase{"InTurn", 0x100, 0x1000, {{0x4D, 24, 1}, {0x50, 24, 128}, {0x20, 24, 1}},
                  {{0x100, std::nullopt, 0x14D}, {0x168, 0x150, 0x1B8}, {0x1B8, std::nullopt, 0x1D8}}},
        PlaceCase{"FillsTheVolumeExactly", 0xF00, 0x1000, {{0x100, 24, 1}}, {{0xF00, std::nullopt, 0x1000}}}),
    CaseName<PlaceCase>);

TEST(PlaceFiles, RefusesAFileThatDoesNotFit) {
  const auto tooBig = fv::PlaceFiles(0xF00, 0x1000, {{0x101, 24, 1}});
  ASSERT_FALSE(tooBig);
  EXPECT_NE(tooBig.error().find("no room for new file 1"), std::string::npos) << tooBig.error();

  // It would fit where the free space starts, but not at its alignment.
  const auto misaligned = fv::PlaceFiles(0xF00, 0x1000, {{0x10, 24, 1}, {0x80, 24, 0x1000}});
  ASSERT_FALSE(misaligned);
  EXPECT_NE(misaligned.error().find("no room for new file 2"), std::string::npos) << misaligned.error();

  EXPECT_FALSE(fv::PlaceFiles(0x1000, 0x1000, {{24, 24, 1}}));
}

TEST(DataAlignment, ReadsBitsThreeToFive) {
  EXPECT_EQ(fv::DataAlignment(0x00), 1u);
  EXPECT_EQ(fv::DataAlignment(0x10 | fv::kFileAttributeChecksum), 128u);
  EXPECT_EQ(fv::DataAlignment(0x28), 4096u);
  EXPECT_EQ(fv::DataAlignment(0x38 | fv::kFileAttributeLargeFile), 65536u);
}

}  // namespace
}  // namespace fvtest
