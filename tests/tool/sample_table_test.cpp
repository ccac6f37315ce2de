// `peim-run sample-table`: the bytes it writes, checked against values written out here (so
// that a slip in the code that makes the table, or in the module's offsets, cannot hide), the
// table `boot` patches, and the README's first walk (write the sample, patch it), which gives a
// clean report that --strict accepts.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

uint32_t Le(const std::vector<uint8_t>& bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) {
    value = value << 8 | bytes.at(offset + i);
  }
  return value;
}

struct SampleRecord {
  uint16_t handle;  // u16 at 0
  uint16_t type;    // u16 at 2
  uint8_t port;     // at 16
  uint8_t aux;      // at 25
};

// Records are 38 bytes apart from offset 376; bytes 23 and 33 (the flags a board row sets)
// are clear in every one.
constexpr SampleRecord kExpectedRecords[] = {
    {0x0008, 0x1806, 10, 0x40},  // eDP panel, DisplayPort port A, AUX A
    {0x0004, 0x60D2, 1, 0x00},   // HDMI port B
    {0x0040, 0x68C6, 9, 0x30},   // DisplayPort port D, AUX D
    {0x0020, 0x68C6, 7, 0x10},   // DisplayPort port B, AUX B
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
};

// One eDP power sequence, in 0.1 ms: power-on, backlight on, backlight off, power off, power
// cycle; sixteen of them, 10 bytes apart from offset 1531.
constexpr uint16_t kExpectedSequence[] = {2100, 500, 500, 5000, 6100};

TEST(SampleTable, WritesTheSampleTable) {
  ScratchDir dir;
  const RunResult result = RunTool({"sample-table", "--out", dir / "sample.bin"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "wrote '" + (dir / "sample.bin") +
                            "' (1792 bytes): the display table of the built-in "
                            "sample platform\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"sample.bin"}));

  const std::vector<uint8_t> table = ReadBytes(dir / "sample.bin");
  ASSERT_EQ(table.size(), 1792u);
  EXPECT_EQ(std::string(table.begin(), table.begin() + 20), "$VBT SAMPLE BOARD   ");
  EXPECT_EQ(Le(table, 20, 2), 100u) << "header version";
  EXPECT_EQ(Le(table, 22, 2), 48u) << "header size";
  EXPECT_EQ(Le(table, 24, 2), 1792u) << "table-size field";
  EXPECT_EQ(table[26], 0x68) << "checksum";
  EXPECT_EQ(SumOf(table, table.size()), 0);
  EXPECT_EQ(Le(table, 28, 4), 48u) << "data area offset";
  EXPECT_EQ(std::string(table.begin() + 48, table.begin() + 64), "BIOS_DATA_BLOCK ");
  // The data area's version, 228: a layout of 38-byte child-device records.
  EXPECT_EQ(table[0x40], 0xE4);
  EXPECT_EQ(table[0x41], 0x00);
  EXPECT_EQ(table[375], 38) << "record stride";

  for (size_t k = 0; k < std::size(kExpectedRecords); ++k) {
    const size_t record = 376 + k * 38;
    const SampleRecord& expected = kExpectedRecords[k];
    EXPECT_EQ(Le(table, record + 0, 2), expected.handle) << "record " << k;
    EXPECT_EQ(Le(table, record + 2, 2), expected.type) << "record " << k;
    EXPECT_EQ(table[record + 16], expected.port) << "record " << k;
    EXPECT_EQ(table[record + 23], 0) << "record " << k;
    EXPECT_EQ(table[record + 25], expected.aux) << "record " << k;
    EXPECT_EQ(table[record + 33], 0) << "record " << k;
  }
  for (size_t k = 0; k < 16; ++k) {
    for (size_t field = 0; field < std::size(kExpectedSequence); ++field) {
      EXPECT_EQ(Le(table, 1531 + 10 * k + 2 * field, 2), kExpectedSequence[field])
          << "sequence " << k << ", field " << field;
    }
  }
}

// `boot` reports the table it patches as it found it: the same size, stride, checksum and
// record 2, the one board 4's row rewrites.
TEST(SampleTable, IsTheTableBootPatches) {
  const RunResult boot = RunTool({"boot", "--json"});
  ASSERT_EQ(boot.exit_code, 0) << boot.err;
  const nlohmann::json report = nlohmann::json::parse(boot.out);
  EXPECT_EQ(report["table"]["file_size"], 1792);
  EXPECT_EQ(report["table"]["table_size"], 1792);
  EXPECT_EQ(report["table"]["stride"], 38);
  EXPECT_EQ(report["table"]["checksum"], 0x68);
  const nlohmann::json& first = report["changes"]["records"].at(0);
  EXPECT_EQ(first["record"], 2);
  EXPECT_EQ(first["offset"], 376 + 2 * 38 + 2);
  EXPECT_EQ(first["before"], 0x68C6);
  EXPECT_EQ(report["changes"]["delays"].at(0)["before"], 2100);
}

// The walk in README.md, word for word but for the scratch paths.
TEST(SampleTable, ReadmeWalkPatchesItCleanlyUnderStrict) {
  ScratchDir dir;
  ASSERT_EQ(RunTool({"sample-table", "--out", dir / "sample.bin"}).exit_code, 0);
  const std::vector<std::string> walk = {"patch",      "--vbt", dir / "sample.bin", "--out", dir / "p.bin",
                                         "--board-id", "4",     "--board-sub-id",   "96",    "--power-on-delay",
                                         "50"};

  const RunResult text = RunTool(walk);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  for (const char* line : {
           "  callback       PatchDisplayTable ran nested in InstallPpi: EFI_SUCCESS\n",
           "    entries 0-15  2100 (210.0 ms) -> 500 (50.0 ms)\n",
           "  checksum (offset 26)  0x68 -> 0x0E; the 1792 bytes covered sum to zero: yes\n",
       }) {
    EXPECT_NE(text.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << text.out;
  }
  EXPECT_EQ(text.out.find("no field changed"), std::string::npos) << text.out;

  std::vector<std::string> strict = walk;
  strict.insert(strict.end(), {"--strict", "--json"});
  const RunResult json = RunTool(strict);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["warnings"], nlohmann::json::array());
  EXPECT_FALSE(report["changes"]["records"].empty());
  EXPECT_EQ(report["changes"]["checksum"]["sums_to_zero"], true);

  const std::vector<uint8_t> patched = ReadBytes(dir / "p.bin");
  EXPECT_EQ(SumOf(patched, patched.size()), 0);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(Le(patched, 1531 + 10 * k, 2), 500u) << k;
  }
}

TEST(SampleTable, RefusesWhatItCannotWrite) {
  ScratchDir dir;
  ExpectOneErrorLine(RunTool({"sample-table"}), 2, "--out");
  ExpectOneErrorLine(RunTool({"sample-table", "--out", dir / "."}), 1, "directory");
  ExpectOneErrorLine(RunTool({"sample-table", "--out", dir / "missing/sample.bin"}), 1, "missing");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{}));
}

}  // namespace
}  // namespace tooltest
