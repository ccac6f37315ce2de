// The module in real firmware, through `peim-run firmware`: each case boots Debian's 32-bit
// OVMF with the module and the platform stand-in on a table, board and setup of its own. The
// command compares the firmware's table and converted store with its emulated run; each case
// also holds the bytes it must find at the first eDP power-on delay (offset 1531) and at the
// checksum (offset 26), written down here rather than taken from the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/tool_calls.h"
#include "tests/support/display_table_builder.h"
#include "tests/support/file_bytes.h"
#include "tools/firmware/firmware_files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
constexpr size_t kDelayOffset = 1531;
constexpr size_t kChecksumOffset = 26;

struct Setup {
  uint8_t enableA;
  uint8_t enableB;
  uint8_t powerOnDelayMs;
};

struct BootCase {
  const char* name;
  const char* form;
  testsupport::VbtShape table;
  uint16_t boardId;
  uint16_t boardSubId;
  std::optional<Setup> setup;  // none: an open-gate "SaSetup" deleted before the boot
  // The case's own expectations after the boot.
  std::array<uint8_t, 2> delay;  // at offset 1531
  uint8_t checksum;              // at offset 26
  bool unchanged;                // the table comes back as it went in
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

// The usual table: 2048 bytes, stride 38, checksum balanced.
constexpr testsupport::VbtShape kTable{.size = 2048, .tableSize = 2048, .stride = 38, .seed = 2027, .balanced = true};

using e2e::PeimRun;
using e2e::ToolRun;

class OvmfBootTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(OvmfBootTest, FirmwareAgreesWithTheEmulatedRunAndTheCase) {
  const BootCase& c = GetParam();
  const fs::path dir = kScratchDir / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path table = dir / "table.bin";
  const fs::path patched = dir / "patched.bin";
  const std::vector<uint8_t> input = testsupport::MakeVbt(c.table);
  WriteBytes(table, input);

  std::vector<std::string> args = {"firmware",
                                   "--vbt",
                                   table.string(),
                                   "--board-id",
                                   std::to_string(c.boardId),
                                   "--board-sub-id",
                                   std::to_string(c.boardSubId),
                                   "--form",
                                   c.form,
                                   "--out",
                                   patched.string(),
                                   "--keep",
                                   (dir / "boot").string(),
                                   "--cache",
                                   (kScratchDir / "cache").string(),
                                   "--json"};
  if (c.setup) {
    args.insert(args.end(),
                {"--enable-a", std::to_string(c.setup->enableA), "--enable-b", std::to_string(c.setup->enableB),
                 "--power-on-delay", std::to_string(c.setup->powerOnDelayMs)});
  } else {
    // A "SaSetup" that would open the gate, so that only its deletion keeps the gate closed.
    const fs::path vars = dir / "vars-with-setup.fd";
    const ToolRun set =
        PeimRun({"vars", "set", "--in", peimrun::kDefaultOvmfVars, "--out", vars.string(), "--power-on-delay", "200"});
    ASSERT_EQ(set.exit, 0) << set.err;
    args.insert(args.end(), {"--no-setup", "--vars", vars.string()});
  }
  const ToolRun run = PeimRun(args);
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto report = nlohmann::json::parse(run.out);
  std::cout << "boot " << c.name << " (" << c.form << "): " << report["boot"]["seconds"].get<double>() << " s\n";
  RecordProperty("boot_seconds", std::to_string(report["boot"]["seconds"].get<double>()));
  EXPECT_TRUE(report["emulated"]["agrees"].get<bool>()) << report["emulated"].dump();

  const std::vector<uint8_t> booted = ReadBytes(patched);
  ASSERT_EQ(booted.size(), input.size());
  EXPECT_EQ((std::array<uint8_t, 2>{booted[kDelayOffset], booted[kDelayOffset + 1]}), c.delay);
  EXPECT_EQ(booted[kChecksumOffset], c.checksum);
  EXPECT_EQ(booted == input, c.unchanged);
  if (!c.unchanged) {
    EXPECT_EQ(testsupport::SumOf(booted, c.table.tableSize), 0) << "the covered bytes sum to zero";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ovmf32, OvmfBootTest,
    ::testing::Values(
        // Board 4 with sub-board 96: a listed row that retypes records and sets the Type-C flag;
        // 200 ms is 2000 (0x07D0) tenths.
        BootCase{"GateOpenListedBoard", "pe32", kTable, 4, 96, Setup{1, 1, 200}, {0xD0, 0x07}, 0xEE, false},
        // Enable byte B is 0: nothing is registered and the table stays as it was (the builder's
        // delay 0xBEEF, its checksum 0x0E).
        BootCase{"GateClosed", "pe32", kTable, 4, 96, Setup{1, 0, 200}, {0xEF, 0xBE}, 0x0E, true},
        // Board 99 has no row: only the sixteen delays (1200 tenths) and the checksum change.
        BootCase{"UnlistedBoard", "pe32", kTable, 99, 0, Setup{1, 1, 120}, {0xB0, 0x04}, 0xBE, false},
        // The module as a TE image: the same results from the other product form.
        BootCase{"TeGateOpenListedBoard", "te", kTable, 4, 96, Setup{1, 1, 200}, {0xD0, 0x07}, 0xEE, false},
        // "SaSetup" deleted from a variables image that held one: the gate stays closed.
        BootCase{"SaSetupDeleted", "pe32", kTable, 4, 96, std::nullopt, {0xEF, 0xBE}, 0x0E, true},
        // The largest stride a record may have, and the smallest that holds every field written.
        BootCase{"LargestStride",
                 "pe32",
                 {.stride = 255, .seed = 7, .balanced = true},
                 4,
                 96,
                 Setup{1, 1, 50},
                 {0xF4, 0x01},
                 0x59,
                 false},
        BootCase{"SmallestStride",
                 "pe32",
                 {.stride = 34, .seed = 8, .balanced = true},
                 4,
                 96,
                 Setup{1, 1, 50},
                 {0xF4, 0x01},
                 0x4D,
                 false},
        // A checksum that did not balance before: the module balances it.
        BootCase{"UnbalancedChecksum",
                 "pe32",
                 {.seed = 9, .balanced = false},
                 5,
                 0,
                 Setup{1, 1, 100},
                 {0xE8, 0x03},
                 0x9D,
                 false},
        // Board 66's rows leave out sub-boards 102, 103 and 105: only delays and checksum change.
        BootCase{
            "SubIdRows", "pe32", {.seed = 10, .balanced = true}, 66, 102, Setup{1, 1, 255}, {0xF6, 0x09}, 0x86, false}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// Failures of the boot itself: one error line naming what was kept, and no --out.
struct FailureCase {
  const char* name;
  std::vector<std::string> extra;  // options added to a gate-open run
  const char* path;                // PATH while it runs; null: unchanged
  const char* fragment;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BootFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BootFailureTest, IsOneErrorLineAndWritesNoOut) {
  const FailureCase& c = GetParam();
  const fs::path dir = kScratchDir / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir / "table.bin", testsupport::MakeVbt(kTable));
  std::vector<std::string> args = {"firmware",
                                   "--vbt",
                                   (dir / "table.bin").string(),
                                   "--board-id",
                                   "4",
                                   "--board-sub-id",
                                   "96",
                                   "--power-on-delay",
                                   "200",
                                   "--out",
                                   (dir / "patched.bin").string(),
                                   "--cache",
                                   (kScratchDir / "cache").string(),
                                   "--keep",
                                   (dir / "boot").string()};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  if (c.path != nullptr) {
    setenv("PATH", c.path, 1);
  }
  const ToolRun run = PeimRun(args);
  setenv("PATH", path.c_str(), 1);

  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  const std::string last = run.err.substr(run.err.rfind("peim-run firmware: error: "));
  EXPECT_NE(last.find(c.fragment), std::string::npos) << run.err;
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
  EXPECT_FALSE(fs::exists(dir / "patched.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Ovmf32, BootFailureTest,
    ::testing::Values(
        // No boot reaches the end of PEI in a second: QEMU is stopped, the log kept and named.
        FailureCase{
            "TimeLimit", {"--timeout", "1"}, nullptr, "no end of PEI within 1 s; QEMU was stopped; debug log kept in"},
        FailureCase{"NoQemu", {}, "/nonexistent", "cannot run qemu-system-i386 (is it installed?)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
