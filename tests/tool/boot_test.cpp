// `peim-run` / `peim-run boot`: the road of the simulated boot, the overrides, and the sample
// platform it runs on.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/display/sample_platform.h"
#include "tools/display/table_checks.h"

namespace tooltest {
namespace {

// Runs the tool's boot command, both with no arguments and by name, and checks its text report,
// its JSON report under option overrides, and the sample display table it patches. RunTool returns
// the exit code along with stdout and stderr. The text tests search stdout for whole lines. The
// parameterized suite parses the JSON and compares, for each case, the gate state, the changed
// record fields and the new power-on delays. The last two tests read the sample table's bytes
// directly: signature, size field, byte sum, record types, delay entries, and the chain of data
// blocks a display driver would walk.
TEST(Boot, PrintsTheRoadAndTheChanges) {
  // With no arguments the tool runs the boot command, whose report must show every step from the
  // service lookup to the zero-sum check.
  const RunResult result = RunTool({});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Each expected line carries its newline and leading spaces, so the indentation and column
  // spacing are checked too. The delay line shows entries going from 2100 to 2000 tenths of a
  // millisecond.
  for (const char* line : {
           "\nCalls served by the emulated PEI Foundation:\n",
           "  services       found through the IDT: the module's first call (LocatePpi) reached the Foundation\n",
           "  setup read     EFI_SUCCESS, 598 bytes\n",
           "  gate           armed: DisplayPatchEnableB (byte 71) and DisplayPatchEnableA (byte 69) are both 1\n",
           "  notification   registered on SiliconPolicyPpi: EFI_SUCCESS\n",
           "  policy         installed: EFI_SUCCESS\n",
           "  callback       PatchDisplayTable ran nested in InstallPpi: EFI_SUCCESS\n",
           "    entries 0-15  2100 (210.0 ms) -> 2000 (200.0 ms)\n",
           "the 1792 bytes covered sum to zero: yes\n",
       }) {
    EXPECT_NE(result.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << result.out;
  }
  // The JSON report keys its steps under "road", but the text report must not use that word
  // anywhere.
  EXPECT_EQ(result.out.find("road"), std::string::npos) << "the report speaks of a road:\n" << result.out;
  EXPECT_EQ(result.err, "");
  // Naming the boot command must give byte-for-byte the same text as giving no arguments.
  EXPECT_EQ(RunTool({"boot"}).out, result.out);
}

struct BootCase {
  const char* name;
  std::vector<std::string> args;
  bool armed;
  std::vector<std::pair<size_t, std::string>> fields;  // changed record fields
  // This is the milliseconds option times ten: --power-on-delay 255 gives 2550 and 0 gives 0. With
  // -1, each entry's after value must equal its before value.
  int delay_after;                                     // 0.1 ms; -1: left as the sample has it
  std::vector<std::string> warnings = {};
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class BootOverrideTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootOverrideTest, JsonFollowsTheOverrides) {
  const BootCase& c = GetParam();
  std::vector<std::string> args = {"boot", "--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult result = RunTool(args);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);

  EXPECT_EQ(report["command"], "boot");
  EXPECT_EQ(report["setup"]["source"], "sample");
  // Warnings are compared as a whole list, so a case without any expects an empty array.
  EXPECT_EQ(report["warnings"], nlohmann::json(c.warnings));
  EXPECT_EQ(report["road"]["gate"]["armed"], c.armed);
  EXPECT_EQ(report["road"]["callback"]["ran"], c.armed);
  std::vector<std::pair<size_t, std::string>> fields;
  // The changed fields are collected in report order and compared as a sequence, so their order
  // matters as well as their content.
  for (const nlohmann::json& change : report["changes"]["records"]) {
    fields.emplace_back(change["record"].get<size_t>(), change["field"].get<std::string>());
  }
  EXPECT_EQ(fields, c.fields);
  const int expectedDelay = c.delay_after < 0 ? peimrun::kSampleTablePowerOnDelay : c.delay_after;
  // If the report lists no delays, this loop checks nothing. Every listed entry must start from
  // the sample's value, whatever the options.
  for (const nlohmann::json& delay : report["changes"]["delays"]) {
    EXPECT_EQ(delay["before"], peimrun::kSampleTablePowerOnDelay);
    EXPECT_EQ(delay["after"], expectedDelay);
  }
  EXPECT_EQ(report["changes"]["checksum"]["sums_to_zero"], true);
}

// These are the fields the sample changes with no board options. With sub-id 97 the list is the
// same except that the Type-C flags entry is missing.
const std::vector<std::pair<size_t, std::string>> kBoard4Sub96 = {
    {2, "device type"}, {2, "port"}, {2, "AUX channel"}, {2, "Type-C flags"}, {3, "device type"}};

// Delay and records change independently. Board 6 has no row, so no record changes, yet the delay
// still becomes 2000. Closing the gate, by enable-a 0 or by enable-b 2 (only 1 arms it), leaves
// both untouched. Board 0x44 is 68, a listed board, and changes only record 4's device type. The
// last argument names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Overrides, BootOverrideTest,
    ::testing::Values(
        BootCase{"Sample", {}, true, kBoard4Sub96, 2000},
        BootCase{"OtherSubId",
                 {"--board-sub-id", "97"},
                 true,
                 {{2, "device type"}, {2, "port"}, {2, "AUX channel"}, {3, "device type"}},
                 2000},
        BootCase{"UnlistedBoard", {"--board-id", "6"}, true, {}, 2000, {"board 6 has no row: no record changed"}},
        BootCase{"UnlistedBoardGateClosed",
                 {"--board-id", "6", "--enable-a", "0"},
                 false,
                 {},
                 -1,
                 {"board 6 has no row: no record changed"}},
        BootCase{"Board68", {"--board-id", "0x44"}, true, {{4, "device type"}}, 2000},
        BootCase{"DelayZero", {"--power-on-delay", "0"}, true, kBoard4Sub96, 0},
        BootCase{"DelayTop", {"--power-on-delay", "255"}, true, kBoard4Sub96, 2550},
        BootCase{"GateClosedA", {"--enable-a", "0"}, false, {}, -1},
        BootCase{"GateClosedB", {"--enable-b", "2"}, false, {}, -1}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// Setting gate byte B to 0 is enough to close the gate. The text must name that byte and its value
// and say that the callback did not run.
TEST(Boot, ClosedGateSaysWhy) {
  const RunResult result = RunTool({"boot", "--enable-b", "0"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("gate           not armed: DisplayPatchEnableB (byte 71) is 0, not 1"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("nothing: the patch callback did not run"), std::string::npos) << result.out;
}

// The sample's table is a display table; only a board option can make the sample warn.
TEST(Boot, UnlistedBoardWarnsAndStrictRefuses) {
  // Board 1000 has no row. The run still succeeds, warns once on stderr, and the text says that no
  // field changed.
  const RunResult warned = RunTool({"boot", "--board-id", "1000"});
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_EQ(warned.err, "peim-run boot: warning: board 1000 has no row: no record changed\n");
  EXPECT_NE(warned.out.find("child-device records: no field changed"), std::string::npos) << warned.out;

  // --strict turns that warning into an exit-1 error, and even with --json nothing is printed on
  // stdout.
  const RunResult strict = RunTool({"boot", "--board-id", "1000", "--strict", "--json"});
  ExpectOneErrorLine(strict, 1, "peim-run boot: error: --strict: board 1000 has no row: no record changed");
  EXPECT_EQ(strict.out, "");
}

TEST(SamplePlatform, TableIsWholeAndBalanced) {
  const std::vector<uint8_t> table = peimrun::SampleDisplayTable();
  // The table starts with the $VBT signature, and its 16-bit size field must equal the whole
  // vector's length.
  EXPECT_EQ(std::memcmp(table.data(), "$VBT", 4), 0);
  EXPECT_EQ(LoadLe16(table.data() + kVbtTableSizeOffset), table.size());
  EXPECT_EQ(SumOf(table, table.size()), 0);
  EXPECT_EQ(table[kChildDeviceStrideOffset], peimrun::kSampleRecordStride);
  // The tool's own table checks must find nothing to report for the sample.
  EXPECT_FALSE(peimrun::CheckDisplayTable(table));
  // There is one device type per record slot: two non-DisplayPort types, two DisplayPort records,
  // then empty slots typed 0.
  const std::vector<uint16_t> types = {0x1806, 0x60D2, kDeviceTypeDisplayPort, kDeviceTypeDisplayPort, 0, 0, 0, 0};
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    const uint8_t* record = table.data() + kChildDeviceArrayOffset + k * peimrun::kSampleRecordStride;
    EXPECT_EQ(LoadLe16(record + kChildDeviceTypeOffset), types[k]) << "record " << k;
  }
  // Every power sequence entry must hold the sample delay, which the boot report shows as the
  // before value.
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    EXPECT_EQ(LoadLe16(table.data() + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing),
              peimrun::kSampleTablePowerOnDelay);
  }
  // A second call must produce the same bytes, because the boot tests compare against this
  // sample's values.
  EXPECT_EQ(peimrun::SampleDisplayTable(), table) << "the sample must be the same every time";
}

// A reader that walks the data area's blocks, as display drivers do, finds the records and
// the power sequences in the blocks that hold them, where the module writes them.
TEST(SamplePlatform, BlocksRunBackToBackAndHoldWhatTheModuleWrites) {
  const std::vector<uint8_t> table = peimrun::SampleDisplayTable();
  // The 32-bit value at offset 28 of the table header locates the data area.
  const size_t dataArea = LoadLe32(table.data() + 28);
  // This keeps the data area's signature and the header-size field at its offset 18 inside the
  // table.
  ASSERT_LT(dataArea + 22, table.size());
  EXPECT_EQ(std::memcmp(table.data() + dataArea, "BIOS_DATA_BLOCK ", 16), 0);
  std::map<uint8_t, std::pair<size_t, size_t>> blocks;  // id: data start, data end
  // The first block begins right after the data area's own header, whose size is read from offset
  // 18 of that header.
  size_t at = dataArea + LoadLe16(table.data() + dataArea + 18);
  // Each block is an id byte followed by a 16-bit data size. The walk goes on while a whole 3-byte
  // block header fits.
  while (at + 3 <= table.size()) {
    // For example, a block at 200 with size 10 has data from 203 to 213, and the next block starts
    // at 213.
    const size_t end = at + 3 + LoadLe16(table.data() + at + 1);
    // emplace fails on an id it has already stored, so a repeated block id is reported.
    EXPECT_TRUE(blocks.emplace(table[at], std::make_pair(at + 3, end)).second)
        << "block " << int{table[at]} << " twice";
    at = end;
  }
  // The last block must end exactly at the table's end. Trailing bytes too short for a block
  // header, or a size running past the end, show up here.
  EXPECT_EQ(at, table.size()) << "the blocks do not end with the table";

  ASSERT_TRUE(blocks.count(2));
  // Block 2 holds the child devices: the stride byte sits 4 bytes into its data, and the data must
  // reach past the last record.
  EXPECT_EQ(blocks[2].first + 4, kChildDeviceStrideOffset);
  EXPECT_GE(blocks[2].second, kChildDeviceArrayOffset + kChildDeviceCount * peimrun::kSampleRecordStride);
  ASSERT_TRUE(blocks.count(27));
  // Block 27's data starts at the first power-on delay and must cover every power sequence.
  EXPECT_EQ(blocks[27].first, kEdpPowerOnDelayOffset);
  EXPECT_GE(blocks[27].second, kEdpPowerOnDelayOffset + kEdpPowerSequenceCount * kEdpPowerSequenceSpacing);
}

}  // namespace
}  // namespace tooltest
