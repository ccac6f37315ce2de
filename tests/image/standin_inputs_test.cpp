// The stand-in takes the display table and the board from the boot, never from its image: a
// table compiled in would make every run patch that table whatever the user gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tests/image/built_files.h"
#include "tests/support/display_table_builder.h"
#include "tools/display/sample_platform.h"

namespace {

// Long enough, and varied enough, that a run of a table's bytes cannot turn up in code by chance.
constexpr size_t kWindow = 16;
constexpr size_t kLeastDistinctBytes = 4;

// Where in `image` a run of kWindow bytes of `table` lies; none when there is none. Runs of
// few distinct bytes (padding, zero fields, small numbers next to zeros) say nothing and are
// skipped.
std::optional<size_t> FindTableBytes(std::span<const uint8_t> image, std::span<const uint8_t> table) {
  for (size_t at = 0; at + kWindow <= table.size(); ++at) {
    const auto window = table.subspan(at, kWindow);
    if (std::set<uint8_t>(window.begin(), window.end()).size() < kLeastDistinctBytes) {
      continue;
    }
    if (std::search(image.begin(), image.end(), window.begin(), window.end()) != image.end()) {
      return at;
    }
  }
  return std::nullopt;
}

TEST(StandInImage, HoldsNoDisplayTable) {
  const auto image = imagetest::ReadBuiltFile(PEIM_STANDIN_IMAGE_PATH);
  ASSERT_TRUE(image) << image.error();
  // The sample command's table, and the one the end-to-end boots hand the stand-in (which it
  // once carried compiled in).
  const std::vector<std::vector<uint8_t>> tables = {
      peimrun::SampleDisplayTable(),
      testsupport::MakeVbt({.size = 2048, .tableSize = 2048, .stride = 38, .seed = 2027, .balanced = true})};
  for (const std::vector<uint8_t>& table : tables) {
    const std::optional<size_t> found = FindTableBytes(*image, table);
    EXPECT_FALSE(found) << "the stand-in's image holds a table's bytes from offset " << *found;
  }
}

TEST(StandInImage, TheSearchFindsATableThatIsThere) {
  const std::vector<uint8_t> table = testsupport::MakeVbt({.seed = 2027});
  std::vector<uint8_t> image(table.begin() + 100, table.begin() + 100 + kWindow);
  image.insert(image.begin(), 64, 0xCC);
  EXPECT_EQ(FindTableBytes(image, table), 100u);
}

}  // namespace
