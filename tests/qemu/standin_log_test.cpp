// The reader of the stand-in's debug-console lines: what `peim-run firmware` trusts as the
// firmware's output, so a damaged log must be refused rather than read as fewer bytes.
#include "tools/qemu/standin_log.h"

#include <gtest/gtest.h>

namespace qemurun {
namespace {

// Markers count even after other text on their line, as the second STEP shows, and lines without a
// marker are passed over.
TEST(StandInLog, ReadsStepsAndDumpsAmongOtherOutput) {
  const auto report = ReadStandInReport(
      "firmware noise\n"
      "PEIM-STANDIN STEP board-info-hob 00000000\n"
      "noise before a marker PEIM-STANDIN STEP policy 8000000E\n"
      "PEIM-STANDIN BEGIN TABLE 00000023\n"
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"
      "20FF7f\n"
      "PEIM-STANDIN END TABLE\n"
      "PEIM-STANDIN BEGIN STORE 00000000\n"
      "PEIM-STANDIN END STORE\n"
      "PEIM-STANDIN DONE\n");
  ASSERT_TRUE(report) << report.error();
  // Each step keeps everything after "STEP" as one string, name and status together.
  EXPECT_EQ(report->steps, (std::vector<std::string>{"board-info-hob 00000000", "policy 8000000E"}));
  ASSERT_TRUE(report->dumps.contains("TABLE"));
  const std::vector<uint8_t>& table = report->dumps.at("TABLE");
  // The header's count is hex: 0x23 is 35 bytes, 32 from the first data line and 3 from the
  // second, so a dump may span lines of any even length.
  ASSERT_EQ(table.size(), 0x23u);
  // Bytes 0 to 0x20 equal their index: the 32 of the first line plus the 0x20 that opens the
  // second.
  for (size_t i = 0; i < 0x21; ++i) {
    EXPECT_EQ(table[i], i);
  }
  // The second line mixes "FF" and "7f", so hex digits are read in either case.
  EXPECT_EQ(table[0x21], 0xFF);
  EXPECT_EQ(table[0x22], 0x7F);
  // A zero count with nothing between BEGIN and END still records the dump under its name, empty.
  EXPECT_TRUE(report->dumps.at("STORE").empty());
  EXPECT_TRUE(report->done);
}

// A log that stops before DONE is read, not refused; only `done` tells the run was cut short.
TEST(StandInLog, AnUnfinishedRunIsNotDone) {
  const auto report = ReadStandInReport("PEIM-STANDIN STEP board-info-hob 00000000\n");
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->done);
  // With no BEGIN line there is no dump, not even an empty one.
  EXPECT_TRUE(report->dumps.empty());
}

struct DamageCase {
  const char* name;
  const char* log;
  const char* reason;
};

// Makes gtest show a case by its name rather than by its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedLogTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedLogTest, IsRefusedWithAReason) {
  const auto report = ReadStandInReport(GetParam().log);
  ASSERT_FALSE(report);
  // The reason need only appear inside the error, which may say more.
  EXPECT_NE(report.error().find(GetParam().reason), std::string::npos) << report.error();
}

// One reason covers every data line that cannot be the dump's next bytes: more digits than the
// count leaves room for, an odd number of digits, digits that are not hex, or another dump's END.
INSTANTIATE_TEST_SUITE_P(
    StandInLog, DamagedLogTest,
    ::testing::Values(
        DamageCase{"FewerBytesThanCounted", "PEIM-STANDIN BEGIN TABLE 00000003\n0001\nPEIM-STANDIN END TABLE\n",
                   "holds 2 bytes, not 3"},
        DamageCase{"MoreBytesThanCounted", "PEIM-STANDIN BEGIN TABLE 00000001\n0001\nPEIM-STANDIN END TABLE\n",
                   "is not its next bytes"},
        DamageCase{"CutShort", "PEIM-STANDIN BEGIN TABLE 00000002\n00", "is not closed"},
        DamageCase{"EndOfAnotherDump", "PEIM-STANDIN BEGIN TABLE 00000001\n00\nPEIM-STANDIN END STORE\n",
                   "is not its next bytes"},
        DamageCase{"OddDigits", "PEIM-STANDIN BEGIN TABLE 00000002\n000\nPEIM-STANDIN END TABLE\n",
                   "is not its next bytes"},
        DamageCase{"NotHex", "PEIM-STANDIN BEGIN TABLE 00000001\nzz\nPEIM-STANDIN END TABLE\n",
                   "is not its next bytes"},
        DamageCase{"CountNotHex", "PEIM-STANDIN BEGIN TABLE 0000000G\nPEIM-STANDIN END TABLE\n",
                   "malformed dump header"},
        DamageCase{"CountMissing", "PEIM-STANDIN BEGIN TABLE\nPEIM-STANDIN END TABLE\n", "malformed dump header"},
        DamageCase{"Twice",
                   "PEIM-STANDIN BEGIN TABLE 00000000\nPEIM-STANDIN END TABLE\nPEIM-STANDIN BEGIN TABLE 00000000\n"
                   "PEIM-STANDIN END TABLE\n",
                   "appears twice"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

struct StepCase {
  const char* line;
  // No step means the line must be refused.
  std::optional<StandInStep> step;
};

TEST(StandInLog, StepLinesGiveTheirNameAndStatus) {
  // A status is exactly eight hex digits in either case, so "8000000e" and "8000000E" both give
  // 0x8000000E; seven or nine digits, a sign, or a missing name or status give no step.
  const StepCase cases[] = {
      {"board-info-hob 00000000", StandInStep{"board-info-hob", 0}},
      {"read-display-table 8000000E", StandInStep{"read-display-table", 0x8000000E}},
      {"policy 8000000e", StandInStep{"policy", 0x8000000E}},
      {"policy 0000000", std::nullopt},    // seven digits
      {"policy 000000000", std::nullopt},  // nine digits
      {"policy 0000000G", std::nullopt},
      {"policy -0000001", std::nullopt},
      {" 00000000", std::nullopt},  // no name
      {"policy", std::nullopt},
      {"", std::nullopt},
  };
  for (const StepCase& c : cases) {
    const std::optional<StandInStep> step = ParseStep(c.line);
    // Presence is checked first, so a refused line never reads c.step.
    ASSERT_EQ(step.has_value(), c.step.has_value()) << c.line;
    if (step) {
      EXPECT_EQ(step->name, c.step->name) << c.line;
      EXPECT_EQ(step->status, c.step->status) << c.line;
    }
  }
}

TEST(StandInLog, TailKeepsTheLastLines) {
  // Each kept line ends with a newline, one added where the text lacked it; fewer lines than asked
  // gives them all, and empty text gives empty text.
  EXPECT_EQ(LogTail("a\nb\nc\nd", 2), "c\nd\n");
  EXPECT_EQ(LogTail("a\nb\n", 5), "a\nb\n");
  EXPECT_EQ(LogTail("", 3), "");
}

// What the stand-in and the watch say at the end of PEI, and where the module ran: read into
// the facts a failed boot's report and a debugger need, whichever of the two wrote them first.
TEST(StandInLog, ReadsDependenciesCopiesAddressesAndCounts) {
  const auto report = ReadStandInReport(
      "PEIM-STANDIN WATCH armed\n"
      "PEIM-STANDIN IMAGE module-volume 008472A0\n"
      "PEIM-STANDIN IMAGE module-memory 0EF3F000\n"
      "PEIM-STANDIN ADDRESS table 0EF3C000\n"
      "PEIM-STANDIN COUNT notify-quick-callback 000001B8\n"
      "PEIM-STANDIN MISSING module 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4\n"
      "PEIM-STANDIN MISSING module 00000000-0000-0000-0000-000000000001\n"
      "PEIM-STANDIN DEPEX module UNMET\n"
      "PEIM-STANDIN DEPEX stand-in MET\n"
      "PEIM-STANDIN MISSING module 2AB86EF5-ECB5-4134-B556-3854CA1FE1B4\n"
      "PEIM-STANDIN DEPEX module MET\n"
      "PEIM-STANDIN WATCH ended\n");
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->watch_armed);
  EXPECT_TRUE(report->watch_ended);
  // The watch lines set their own flags; without a DONE line the run is still not done.
  EXPECT_FALSE(report->done);
  // Addresses are eight hex digits, so 008472A0 keeps its place as 0x008472A0.
  EXPECT_EQ(report->images,
            (std::map<std::string, uint32_t>{{"module-memory", 0x0EF3F000}, {"module-volume", 0x008472A0}}));
  EXPECT_EQ(report->addresses, (std::map<std::string, uint32_t>{{"table", 0x0EF3C000}}));
  // The count is hex as well: 0x1B8 is 440. Counts stay in log order, as pairs.
  EXPECT_EQ(report->counts, (std::vector<std::pair<std::string, uint32_t>>{{"notify-quick-callback", 440}}));
  // The first report of each file counts; a second one repeats what the first found missing.
  EXPECT_EQ(report->depex, (std::map<std::string, std::string>{{"module", "UNMET"}, {"stand-in", "MET"}}));
  // Missing GUIDs keep their log order and are kept as written.
  ASSERT_EQ(report->missing.size(), 2u);
  EXPECT_EQ(report->missing[0].who, "module");
  EXPECT_EQ(report->missing[0].guid, "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4");
  EXPECT_EQ(report->missing[1].guid, "00000000-0000-0000-0000-000000000001");
}

TEST(StandInLog, RefusesAMalformedAddressOrCount) {
  // Each line is refused whole: a five-digit address, a count or address that is not hex, and a
  // DEPEX line without its verdict.
  for (const char* line : {"PEIM-STANDIN IMAGE module-memory 0EF3F\n", "PEIM-STANDIN COUNT x\n",
                           "PEIM-STANDIN ADDRESS table zzzzzzzz\n", "PEIM-STANDIN DEPEX module\n"}) {
    EXPECT_FALSE(ReadStandInReport(line)) << line;
  }
}

}  // namespace
}  // namespace qemurun
