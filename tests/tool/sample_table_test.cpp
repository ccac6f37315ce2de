// `peim-run sample-table`: the table it writes is the one `boot` patches, and the README's
// first walk (write the sample, patch it) gives a clean report that --strict accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/display/sample_platform.h"

namespace tooltest {
namespace {

TEST(SampleTable, WritesTheTableBootPatches) {
  ScratchDir dir;
  const RunResult result = RunTool({"sample-table", "--out", dir / "sample.bin"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "wrote '" + (dir / "sample.bin") + "' (1792 bytes): the display table of the built-in "
                        "sample platform\n");
  EXPECT_EQ(result.err, "");
  const std::vector<uint8_t> table = ReadBytes(dir / "sample.bin");
  EXPECT_EQ(table, peimrun::SampleDisplayTable());
  // The data area's version (u16 at 0x40): 228, a layout of 38-byte child-device records.
  ASSERT_EQ(table.size(), 1792u);
  EXPECT_EQ(table[0x40], 0xE4);
  EXPECT_EQ(table[0x41], 0x00);
  EXPECT_EQ(table[26], 0x68) << "the checksum that balances the table with that version";
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"sample.bin"}));
}

// The walk in README.md, word for word but for the scratch paths.
TEST(SampleTable, ReadmeWalkPatchesItCleanlyUnderStrict) {
  ScratchDir dir;
  ASSERT_EQ(RunTool({"sample-table", "--out", dir / "sample.bin"}).exit_code, 0);
  const std::vector<std::string> walk = {"patch", "--vbt", dir / "sample.bin", "--out", dir / "p.bin",
                                         "--board-id", "4", "--board-sub-id", "96", "--power-on-delay", "50"};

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
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    EXPECT_EQ(LoadLe16(patched.data() + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing), 500) << k;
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
