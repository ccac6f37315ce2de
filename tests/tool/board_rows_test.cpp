// The tool's "has a row" against the board table, for every identifier there is.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "tools/display/board_rows.h"

namespace tooltest {
namespace {

// The board identifiers the board table lists (board 66 among them, though its row changes
// nothing for most sub-identifiers).
const std::set<uint32_t> kListedBoards = {3, 4, 5, 7, 11, 19, 32, 66, 67, 68, 72, 81, 97, 98};

TEST(BoardRows, ExactlyTheListedBoardsHaveARow) {
  std::set<uint32_t> withRow;
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (peimrun::BoardHasRow(static_cast<uint16_t>(id))) {
      withRow.insert(id);
    }
  }
  EXPECT_EQ(withRow, kListedBoards);
}

}  // namespace
}  // namespace tooltest
