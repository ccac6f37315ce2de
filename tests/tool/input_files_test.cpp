// The checks made on the user's display table before the module runs: its layout, and
// whether it is a display table at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "display/vbt_layout.h"
#include "tests/tool/table_builder.h"
#include "tools/display/sample_platform.h"
#include "tools/display/table_checks.h"

namespace tooltest {
namespace {

struct TableCase {
  const char* name;
  std::vector<uint8_t> table;
  const char* refusal;  // null: accepted
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class CheckTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(CheckTableTest, AcceptsOnlyTablesHoldingEveryPatchedByteThatCanBalance) {
  const TableCase& c = GetParam();
  const std::optional<std::string> refusal = peimrun::CheckDisplayTable(c.table);
  if (c.refusal == nullptr) {
    EXPECT_FALSE(refusal) << *refusal;
  } else {
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
  }
}

std::vector<uint8_t> Table(size_t fileSize, size_t tableSize, uint8_t stride) {
  return BuildTable({.file_size = fileSize, .table_size = tableSize, .stride = stride});
}

// Written out, not taken from the layout header, so that a fault in its formulas fails here:
// the last delay field of entry 15 ends at 1531 + 15 * 10 + 2, and record 4's Type-C byte at
// stride 255 ends at 376 + 4 * 255 + 34.
constexpr size_t kLastDelayEnd = 1683;
constexpr size_t kStride255RecordsEnd = 1430;

INSTANTIATE_TEST_SUITE_P(
    Tables, CheckTableTest,
    ::testing::Values(TableCase{"Sample", peimrun::SampleDisplayTable(), nullptr},
                      TableCase{"SizeFieldEqualsFile", Table(1800, 1800, 38), nullptr},
                      TableCase{"SizeFieldZero", Table(1800, 0, 38), "the table cannot balance"},
                      TableCase{"SizeFieldLeavesOutTheChecksum", Table(1800, kVbtChecksumOffset, 38),
                                "the table cannot balance"},
                      TableCase{"SizeFieldJustCoversTheChecksum", Table(1800, kVbtChecksumOffset + 1, 38), nullptr},
                      TableCase{"SizeFieldBeyondFile", Table(1800, 1801, 38), "table-size field"},
                      TableCase{"SizeFieldMaximum", Table(1800, 0xFFFF, 38), "table-size field"},
                      TableCase{"EndsAtLastDelay", Table(kLastDelayEnd, kLastDelayEnd, 38), nullptr},
                      TableCase{"EndsInsideLastDelay", Table(kLastDelayEnd - 1, 1000, 38), "eDP power-on delay"},
                      // Records past the fourth are never written: the largest stride needs no more than
                      // the delays do, and a table that ends inside record 4 is refused.
                      TableCase{"LargestStrideReached", Table(kLastDelayEnd, 1000, 255), nullptr},
                      TableCase{"LargestStrideShort", Table(kStride255RecordsEnd - 1, 1000, 255), "stride of 255"},
                      TableCase{"SmallStrideLeftToTheModule", Table(kLastDelayEnd, 1000, 0), nullptr},
                      TableCase{"NoStrideByte", Table(375, 100, 0), "record stride at offset 375"},
                      TableCase{"Empty", {}, "record stride at offset 375"}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

struct SignatureCase {
  const char* name;
  std::vector<uint8_t> start;
  const char* shown;  // null: accepted
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class CheckSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CheckSignatureTest, TakesOnlyTablesStartingWithVbtAndShowsTheStartEscaped) {
  const SignatureCase& c = GetParam();
  const std::optional<std::string> refusal = peimrun::CheckDisplayTableSignature(c.start);
  if (c.shown == nullptr) {
    EXPECT_FALSE(refusal) << *refusal;
  } else {
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "it starts with " + std::string(c.shown) + ", not \"$VBT\", so it may not be a display table");
  }
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

INSTANTIATE_TEST_SUITE_P(
    Starts, CheckSignatureTest,
    ::testing::Values(SignatureCase{"Sample", peimrun::SampleDisplayTable(), nullptr},
                      SignatureCase{"SignatureAlone", Bytes("$VBT"), nullptr},
                      SignatureCase{"OtherLetter", Bytes("$VBS SAMPLE"), "\"$VBS\""},
                      SignatureCase{"LowerCase", Bytes("$vbt"), "\"$vbt\""},
                      SignatureCase{"ErasedFlash", Bytes("\xFF\xFF\xFF\xFF\xFF"), "\"\\xFF\\xFF\\xFF\\xFF\""},
                      SignatureCase{"VolumeZeroVector", std::vector<uint8_t>(64, 0), "\"\\x00\\x00\\x00\\x00\""},
                      SignatureCase{"ControlsQuoteBackslash", Bytes("\x1B\"\\\x7F"), "\"\\x1B\\x22\\x5C\\x7F\""},
                      SignatureCase{"Short", Bytes("$VB"), "\"$VB\""}, SignatureCase{"Empty", {}, "\"\""}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
