// Placing new files in free space and in pad files' space: data alignment, pad files where a
// gap opens or a pad file's rest remains, the 24-byte least gap, and the end of the volume.
#include "tools/fv/placement.h"

#include <gtest/gtest.h>

#include "tests/fv/fv_fixture.h"

namespace fvtest {
namespace {

// What a placement should be; the hole is the first unless a case names another.
struct Expected {
  uint64_t offset = 0;
  std::optional<uint64_t> pad_offset;
  uint64_t end = 0;
  std::optional<uint64_t> tail_pad_offset = std::nullopt;
  size_t hole = 0;
};

struct PlaceCase {
  const char* name;
  uint64_t free_offset;
  uint64_t length;
  std::vector<fv::FileToPlace> files;
  std::vector<Expected> expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceFilesTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceFilesTest, PlacesEachFileAtItsAlignmentWithPadFiles) {
  const PlaceCase& c = GetParam();
  const auto placements = fv::PlaceFiles({{c.free_offset, c.length, false}}, c.files);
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
    ::testing::Values(PlaceCase{"NoAlignmentNoPad", 0x100, 0x1000, {{0x50, 24, 1}}, {{0x100, std::nullopt, 0x150}}},
                      PlaceCase{"AlreadyAligned", 0x168, 0x1000, {{0x50, 24, 128}}, {{0x168, std::nullopt, 0x1B8}}},
                      // The aligned spot is 0x1E8, a gap of 0x80 before it.
                      PlaceCase{"GapTakesAPad", 0x168, 0x1000, {{0x50, 24, 0x100}}, {{0x1E8, 0x168, 0x238}}},
                      // 0x1F8 + 24 is 16-aligned but leaves a gap of 8 before it: too small for a pad file.
                      PlaceCase{"GapUnderAHeaderMovesOn", 0x1F0, 0x1000, {{0x30, 24, 16}}, {{0x208, 0x1F0, 0x238}}},
                      PlaceCase{"LargeHeader", 0x100, 0x1000, {{0x50, 32, 128}}, {{0x160, 0x100, 0x1B0}}},
                      PlaceCase{"InTurn",
                                0x100,
                                0x1000,
                                {{0x4D, 24, 1}, {0x50, 24, 128}, {0x20, 24, 1}},
                                {{0x100, std::nullopt, 0x14D}, {0x168, 0x150, 0x1B8}, {0x1B8, std::nullopt, 0x1D8}}},
                      PlaceCase{
                          "FillsTheVolumeExactly", 0xF00, 0x1000, {{0x100, 24, 1}}, {{0xF00, std::nullopt, 0x1000}}}),
    CaseName<PlaceCase>);

TEST(PlaceFiles, RefusesAFileThatDoesNotFit) {
  const auto tooBig = fv::PlaceFiles({{0xF00, 0x1000, false}}, {{0x101, 24, 1}});
  ASSERT_FALSE(tooBig);
  EXPECT_NE(tooBig.error().find("no room for new file 1"), std::string::npos) << tooBig.error();

  // It would fit where the free space starts, but not at its alignment.
  const auto misaligned = fv::PlaceFiles({{0xF00, 0x1000, false}}, {{0x10, 24, 1}, {0x80, 24, 0x1000}});
  ASSERT_FALSE(misaligned);
  EXPECT_NE(misaligned.error().find("no room for new file 2"), std::string::npos) << misaligned.error();

  EXPECT_FALSE(fv::PlaceFiles({{0x1000, 0x1000, false}}, {{24, 24, 1}}));
}

// A pad file's hole: a file follows it, so what is left must hold a pad file or be nothing.
struct HoleCase {
  const char* name;
  std::vector<fv::Hole> holes;
  std::vector<fv::FileToPlace> files;
  std::vector<Expected> expected;
};

void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.name; }

class PlaceInHolesTest : public ::testing::TestWithParam<HoleCase> {};

TEST_P(PlaceInHolesTest, LeavesAPadFileOrNothingBeforeTheNextFile) {
  const HoleCase& c = GetParam();
  const auto placements = fv::PlaceFiles(c.holes, c.files);
  ASSERT_TRUE(placements) << placements.error();
  ASSERT_EQ(placements->size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const fv::Placement& got = (*placements)[i];
    EXPECT_EQ(got.hole, c.expected[i].hole) << "file " << i;
    EXPECT_EQ(got.offset, c.expected[i].offset) << "file " << i;
    EXPECT_EQ(got.pad_offset, c.expected[i].pad_offset) << "file " << i;
    EXPECT_EQ(got.end, c.expected[i].end) << "file " << i;
    EXPECT_EQ(got.tail_pad_offset, c.expected[i].tail_pad_offset) << "file " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceInHolesTest,
    ::testing::Values(
        HoleCase{"RestBecomesAPad", {{0x100, 0x400, true}}, {{0x4D, 24, 1}}, {{0x100, std::nullopt, 0x14D, 0x150}}},
        HoleCase{"ExactFitLeavesNothing", {{0x100, 0x150, true}}, {{0x50, 24, 1}}, {{0x100, std::nullopt, 0x150}}},
        // 16 bytes would be left in the first hole: too few for a pad file.
        HoleCase{"RestUnderAHeaderTriesTheNextHole",
                 {{0x100, 0x160, true}, {0x800, 0x900, true}},
                 {{0x50, 24, 1}},
                 {{0x800, std::nullopt, 0x850, 0x850, 1}}},
        HoleCase{
            "AlignedWithPadsOnBothSides", {{0x100, 0x400, true}}, {{0x50, 24, 128}}, {{0x168, 0x100, 0x1B8, 0x1B8}}},
        // The second file takes the rest the first left: only it ends with a pad.
        HoleCase{"TwoFilesShareOneHole",
                 {{0x100, 0x400, true}},
                 {{0x50, 24, 1}, {0x20, 24, 1}},
                 {{0x100, std::nullopt, 0x150}, {0x150, std::nullopt, 0x170, 0x170}}},
        HoleCase{"FreeSpaceFirst",
                 {{0xF00, 0x1000, false}, {0x100, 0x400, true}},
                 {{0x80, 24, 1}, {0x100, 24, 1}},
                 {{0xF00, std::nullopt, 0xF80}, {0x100, std::nullopt, 0x200, 0x200, 1}}}),
    CaseName<HoleCase>);

TEST(DataAlignment, ReadsBitsThreeToFive) {
  EXPECT_EQ(fv::DataAlignment(0x00), 1u);
  EXPECT_EQ(fv::DataAlignment(0x10 | fv::kFileAttributeChecksum), 128u);
  EXPECT_EQ(fv::DataAlignment(0x28), 4096u);
  EXPECT_EQ(fv::DataAlignment(0x38 | fv::kFileAttributeLargeFile), 65536u);
}

}  // namespace
}  // namespace fvtest
