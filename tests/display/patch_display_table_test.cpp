// PatchDisplayTable run directly against the emulated Foundation: the delays, the checksum
// repair, and every row of the failure table, alone and several at once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "emu/platform.h"
#include "tests/display/board_reference.h"
#include "tests/display/vbt_fixture.h"

namespace {

using displaytest::DisplayRig;
using displaytest::ExpectedPatch;
using displaytest::MakeVbt;
using displaytest::PolicyShape;
using displaytest::RigConfig;
using displaytest::SumOf;
using displaytest::VbtShape;

// Lists the differing offsets, so a failure shows which field went wrong.
void ExpectSameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, const char* what) {
  // Sizes must match before the loop indexes both vectors; ASSERT returns at once if they differ.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  int reported = 0;
  // Stops after 16 differing bytes, so a wholly wrong table does not flood the output.
  for (size_t i = 0; i < actual.size() && reported < 16; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << what << ": byte " << i << " is 0x" << std::hex << int{actual[i]} << ", expected 0x"
                    << int{expected[i]};
      ++reported;
    }
  }
}

// Both gate values are 1, and the policy shape and Foundation options keep their defaults, so the
// patch has every input it needs.
RigConfig PatchableConfig(std::vector<uint8_t> vbt, uint16_t boardId, uint16_t subId, uint8_t delayMs) {
  RigConfig config;
  config.setup = emu::SaSetupData(1, 1, delayMs);
  config.boardInfo = emu::BoardInfoData(boardId, subId);
  config.vbt = std::move(vbt);
  return config;
}

// --- Power-up delays ---------------------------------------------------------------------

using DelayParam = std::tuple<uint8_t, size_t, uint16_t>;  // delay, table bytes, board id

// Runs every combination of delay, table size and board id from Combine: 4 × 2 × 2 = 16 cases.
class DelayTest : public testing::TestWithParam<DelayParam> {};

// Each of the sixteen fields must hold delay × 10, for example 255 → 2550 and 0 → 0. The table
// must match the model byte for byte and sum to zero.
TEST_P(DelayTest, AllSixteenFieldsHoldTheDelayAndNothingBetweenChanges) {
  const auto [delayMs, size, boardId] = GetParam();
  // Table size equals the buffer size, so the checksum covers the whole buffer and SumOf over size
  // checks it.
  const std::vector<uint8_t> before = MakeVbt({.size = size, .tableSize = static_cast<uint16_t>(size)});
  DisplayRig rig(PatchableConfig(before, boardId, 96, delayMs));

  ASSERT_EQ(rig.Patch(), EFI_SUCCESS);

  for (size_t k = 0; k < displaytest::kDelayCount; ++k) {
    // delayMs × 10u is computed as an unsigned int, so 2550 is compared without narrowing.
    EXPECT_EQ(displaytest::DelayField(rig.vbt(), k), delayMs * 10u) << "entry " << k;
  }
  ExpectSameBytes(rig.VbtBytes(), ExpectedPatch(before, boardId, 96, delayMs), "table");
  EXPECT_EQ(SumOf(rig.vbt(), size), 0);
}

// An odd table size puts the table at an odd address; the delay fields are odd offsets anyway.
// Board 99 has no row: it still gets the delays and the checksum.
INSTANTIATE_TEST_SUITE_P(Delays, DelayTest,
                         testing::Combine(testing::Values(uint8_t{0}, uint8_t{1}, uint8_t{100}, uint8_t{255}),
                                          testing::Values(size_t{2048}, size_t{2047}),
                                          testing::Values(uint16_t{4}, uint16_t{99})),
                         [](const testing::TestParamInfo<DelayParam>& info) {
                           // Builds names such as Delay255_Size2047_Board99 from the three
                           // parameters.
                           return "Delay" + std::to_string(std::get<0>(info.param)) + "_Size" +
                                  std::to_string(std::get<1>(info.param)) + "_Board" +
                                  std::to_string(std::get<2>(info.param));
                         });

// --- Checksum ------------------------------------------------------------------------------

TEST(Checksum, RandomTablesSumToZeroOverTheirTableSize) {
  // A fixed seed makes all 200 tables the same on every run; SCOPED_TRACE reports the one that
  // failed.
  std::mt19937 random(20240531);
  // Besides the listed boards, ids 0 and 99 are added, which the reference does not list.
  std::vector<uint16_t> boards = displaytest::ListedBoardIds();
  boards.push_back(0);
  boards.push_back(99);
  const uint16_t subs[] = {0, 96, 103, 104};
  for (uint32_t seed = 0; seed < 200; ++seed) {
    // Sizes range from 1700 to 4099. Even 1700 holds the last delay field, which ends at 1683.
    const size_t size = 1700 + random() % 2400;
    // The eighth record starts at 376 + 7 × stride and must end inside the table, which gives
    // (size − 376 − kRecordBytes) / 7. The result is capped at 255 because the stride is a single
    // byte.
    const size_t maxStride = std::min<size_t>(255, (size - 376 - displaytest::kRecordBytes) / 7);
    // Table size is drawn from 27 to size, so the checksum byte at 26 is always covered. Stride is
    // drawn from 34 to maxStride, 34 being the least the failure table accepts.
    const VbtShape shape{.size = size,
                         .tableSize = static_cast<uint16_t>(27 + random() % (size - 26)),
                         .stride = static_cast<uint8_t>(34 + random() % (maxStride - 33)),
                         .seed = seed};
    const uint16_t boardId = boards[random() % boards.size()];
    const uint16_t subId = subs[random() % 4];
    // Any byte value is a valid delay; the truncated random word gives 0 to 255.
    const uint8_t delayMs = static_cast<uint8_t>(random());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(size) + ", table size " +
                 std::to_string(shape.tableSize) + ", stride " + std::to_string(shape.stride) + ", board " +
                 std::to_string(boardId));
    const std::vector<uint8_t> before = MakeVbt(shape);
    DisplayRig rig(PatchableConfig(before, boardId, subId, delayMs));

    ASSERT_EQ(rig.Patch(), EFI_SUCCESS);
    // Only the first tableSize bytes must sum to zero; bytes past them are free.
    EXPECT_EQ(SumOf(rig.vbt(), shape.tableSize), 0);
    ExpectSameBytes(rig.VbtBytes(), ExpectedPatch(before, boardId, subId, delayMs), "table");
  }
}

struct ChecksumCase {
  const char* name;
  size_t size;
  uint16_t tableSize;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class ChecksumEdgeTest : public testing::TestWithParam<ChecksumCase> {};

// Checks the checksum against table sizes that end before, at, inside and beyond the checksum byte
// and the delay fields.
TEST_P(ChecksumEdgeTest, CoversExactlyTheTableSize) {
  const ChecksumCase& c = GetParam();
  const std::vector<uint8_t> before = MakeVbt({.size = c.size, .tableSize = c.tableSize, .seed = 7});
  DisplayRig rig(PatchableConfig(before, 66, 103, 100));

  ASSERT_EQ(rig.Patch(), EFI_SUCCESS);

  const std::vector<uint8_t> expected = ExpectedPatch(before, 66, 103, 100);
  ExpectSameBytes(rig.VbtBytes(), expected, "table");
  // With size 0 nothing is summed, so the checksum byte must keep its original value.
  if (c.tableSize == 0) {
    EXPECT_EQ(rig.vbt()[displaytest::kChecksumAt], before[displaytest::kChecksumAt]);
  }
  // A zero sum is only reachable once the summed range includes the checksum byte at 26; shorter
  // sizes are checked only against the model.
  if (c.tableSize > displaytest::kChecksumAt) {
    EXPECT_EQ(SumOf(rig.vbt(), c.tableSize), 0);
  }
  // Delays are written whatever the checksum covers.
  EXPECT_EQ(displaytest::DelayField(rig.vbt(), 15), 1000);
}

// 1531 stops just before the first delay field, and 1532 includes its low byte. 1682 includes only
// the low byte of the last field, at 1681. 0xFFFF is the largest value the 16-bit size field
// holds.
INSTANTIATE_TEST_SUITE_P(
    TableSizes, ChecksumEdgeTest,
    testing::Values(ChecksumCase{"ZeroLeavesChecksum", 2048, 0}, ChecksumCase{"OneByte", 2048, 1},
                    ChecksumCase{"EndsBeforeChecksum", 2048, 26}, ChecksumCase{"JustCoversChecksum", 2048, 27},
                    ChecksumCase{"EndsInsideRecords", 2048, 400}, ChecksumCase{"EndsBeforeFirstDelay", 2048, 1531},
                    ChecksumCase{"EndsInsideFirstDelay", 2048, 1532}, ChecksumCase{"EndsInsideLastDelay", 2048, 1682},
                    ChecksumCase{"WholeTable", 2048, 2048}, ChecksumCase{"LargestTableSize", 0xFFFF, 0xFFFF}),
    [](const testing::TestParamInfo<ChecksumCase>& info) { return std::string(info.param.name); });

// --- Failure table -------------------------------------------------------------------------

enum class Board { Present, Absent, Short216, Exact220 };
// Ways the setup variable can be wrong, or unreachable through the variable PPI.
enum class Setup { Valid, Absent, Long599, Short72, Least73, NoVariablePpi, GateClosed };

// Defaults describe the all-valid case; each row overrides only what it spoils. `expected` is the
// status Patch() must return, and `patched` says whether the table must match the model or stay as
// it was.
struct FailureCase {
  const char* name;
  Board board = Board::Present;
  PolicyShape policy = PolicyShape::Graphics;
  Setup setup = Setup::Valid;
  EFI_STATUS hobListStatus = EFI_SUCCESS;
  bool hobListWithheld = false;
  uint8_t stride = 38;
  EFI_STATUS expected = EFI_SUCCESS;
  bool patched = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Separate from the identically named constants in the road test, since each file has its own
// anonymous namespace.
constexpr uint16_t kBoardId = 66;
constexpr uint16_t kSubId = 103;
constexpr uint8_t kDelayMs = 100;

// Turns one failure row into a rig config, spoiling the inputs the row names and keeping the rest
// valid.
RigConfig FailureConfig(const FailureCase& c, const std::vector<uint8_t>& vbt) {
  RigConfig config;
  config.vbt = vbt;
  config.policy = c.policy;
  config.options.hob_list_status = c.hobListStatus;
  config.options.hob_list_withheld = c.hobListWithheld;
  switch (c.board) {
    case Board::Present:
      config.boardInfo = emu::BoardInfoData(kBoardId, kSubId);
      break;
    case Board::Absent:
      break;
    case Board::Short216:
      // 216 bytes of filler, short of the 220 the Exact220 row shows is enough.
      config.boardInfo = std::vector<uint8_t>(216, 0x42);
      break;
    case Board::Exact220:
      config.boardInfo = emu::BoardInfoData(kBoardId, kSubId);
      // Cut to exactly 220 bytes, the shortest board information accepted.
      config.boardInfo->resize(220);
      break;
  }
  // Starts from a valid variable; each case below changes, drops or keeps it.
  std::vector<uint8_t> setup = emu::SaSetupData(1, 1, kDelayMs);
  switch (c.setup) {
    case Setup::Valid:
      config.setup = setup;
      break;
    case Setup::Absent:
      break;
    case Setup::Long599:
      setup.push_back(0);
      config.setup = setup;
      break;
    case Setup::Short72:
      setup.resize(72);
      config.setup = setup;
      break;
    case Setup::Least73:
      setup.resize(73);
      config.setup = setup;
      break;
    case Setup::NoVariablePpi:
      config.setup = setup;
      // The variable is stored, but without the variable PPI the callback has no way to read it.
      config.options.variable_ppi = false;
      break;
    case Setup::GateClosed:
      // Both gates closed, yet the rig calls the callback directly, and it must still patch
      // because it does not recheck them.
      config.setup = emu::SaSetupData(0, 0, kDelayMs);
      break;
  }
  return config;
}

class FailureTableTest : public testing::TestWithParam<FailureCase> {};

// Besides status and table, the policy table and HOB list must be unchanged, so the callback must
// never write into its inputs.
TEST_P(FailureTableTest, StatusAndTable) {
  const FailureCase& c = GetParam();
  const std::vector<uint8_t> before = MakeVbt({.stride = c.stride, .seed = 11});
  DisplayRig rig(FailureConfig(c, before));
  // Snapshots are taken before Patch(), since both buffers are live and would show any write.
  const std::vector<uint8_t> policyBefore = rig.PolicyBytes();
  const std::vector<uint8_t> hobsBefore = rig.HobListBytes();

  EXPECT_EQ(rig.Patch(), c.expected);

  if (c.patched) {
    ExpectSameBytes(rig.VbtBytes(), ExpectedPatch(before, kBoardId, kSubId, kDelayMs), "patched table");
  } else {
    ExpectSameBytes(rig.VbtBytes(), before, "untouched table");
  }
  ExpectSameBytes(rig.PolicyBytes(), policyBefore, "policy table");
  ExpectSameBytes(rig.HobListBytes(), hobsBefore, "HOB list");
}

constexpr EFI_STATUS kCorrupted = EFI_VOLUME_CORRUPTED;
// A status with no error bit but not equal to EFI_SUCCESS, so propagation must not test only for
// errors.
constexpr EFI_STATUS kWarning = 0x00000001;  // not an error, yet not EFI_SUCCESS

// Read from the rows: board and policy problems, including a null table, give EFI_NOT_FOUND before
// the HOB list is consulted. A HOB-list status, even a warning, is returned as is. Setup problems
// return EFI_SUCCESS and leave the table untouched, ahead of the stride check. A stride below 34
// gives EFI_UNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTableTest,
    testing::Values(
        FailureCase{.name = "AllPresent", .patched = true},
        FailureCase{.name = "BoardAbsent", .board = Board::Absent, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "BoardShorterThan220", .board = Board::Short216, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "Board220Accepted", .board = Board::Exact220, .patched = true},
        FailureCase{.name = "PolicyAbsent", .policy = PolicyShape::Absent, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "PolicyWithoutBlocks", .policy = PolicyShape::NoBlocks, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "GraphicsBlockAbsent", .policy = PolicyShape::OtherBlocksOnly, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "GraphicsBlockAfterOthers", .policy = PolicyShape::GraphicsAfterOthers, .patched = true},
        FailureCase{
            .name = "GraphicsBlockShorterThan44", .policy = PolicyShape::ShortGraphics, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "GraphicsReferencePastTableEnd",
                    .policy = PolicyShape::GraphicsPastTableEnd,
                    .expected = EFI_NOT_FOUND},
        FailureCase{.name = "VbtPointerNull", .policy = PolicyShape::NullVbt, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "HobListError", .hobListStatus = kCorrupted, .expected = kCorrupted},
        FailureCase{.name = "HobListWarning", .hobListStatus = kWarning, .expected = kWarning},
        FailureCase{
            .name = "HobListWithheld", .hobListStatus = kCorrupted, .hobListWithheld = true, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "SetupAbsent", .setup = Setup::Absent},
        FailureCase{.name = "Setup599Bytes", .setup = Setup::Long599},
        FailureCase{.name = "Setup72Bytes", .setup = Setup::Short72},
        FailureCase{.name = "Setup73Bytes", .setup = Setup::Least73, .patched = true},
        FailureCase{.name = "VariablePpiAbsent", .setup = Setup::NoVariablePpi},
        FailureCase{.name = "GateNotRecheckedAtCallback", .setup = Setup::GateClosed, .patched = true},
        FailureCase{.name = "Stride0", .stride = 0, .expected = EFI_UNSUPPORTED},
        FailureCase{.name = "Stride33", .stride = 33, .expected = EFI_UNSUPPORTED},
        FailureCase{.name = "Stride34", .stride = 34, .patched = true},
        FailureCase{.name = "Stride230", .stride = 230, .patched = true},
        // Several at once: the first in step order decides.
        FailureCase{.name = "BoardAbsentAndPolicyAbsent",
                    .board = Board::Absent,
                    .policy = PolicyShape::Absent,
                    .expected = EFI_NOT_FOUND},
        FailureCase{.name = "BoardAbsentAndHobListError",
                    .board = Board::Absent,
                    .hobListStatus = kCorrupted,
                    .expected = EFI_NOT_FOUND},
        FailureCase{.name = "PolicyAbsentAndHobListError",
                    .policy = PolicyShape::Absent,
                    .hobListStatus = kCorrupted,
                    .expected = EFI_NOT_FOUND},
        FailureCase{.name = "VbtNullAndHobListError",
                    .policy = PolicyShape::NullVbt,
                    .hobListStatus = kCorrupted,
                    .expected = EFI_NOT_FOUND},
        FailureCase{.name = "HobListErrorAndSetupAbsent",
                    .setup = Setup::Absent,
                    .hobListStatus = kCorrupted,
                    .expected = kCorrupted},
        FailureCase{
            .name = "HobListErrorAndStride33", .hobListStatus = kCorrupted, .stride = 33, .expected = kCorrupted},
        FailureCase{.name = "SetupAbsentAndStride33", .setup = Setup::Absent, .stride = 33},
        FailureCase{.name = "BoardAbsentAndStride33", .board = Board::Absent, .stride = 33, .expected = EFI_NOT_FOUND},
        FailureCase{.name = "EverythingWrong",
                    .board = Board::Absent,
                    .policy = PolicyShape::Absent,
                    .setup = Setup::Absent,
                    .hobListStatus = kCorrupted,
                    .stride = 0,
                    .expected = EFI_NOT_FOUND}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
