// Images changed by `peim-run fd` boot: the module's PE32 file and the fixture PEIM inserted
// into Debian's 32-bit OVMF, then the module replaced by its TE file; and both inserted into
// the board-shaped x64 image (an IA-32 PEI volume, an x64 DXE volume) under
// qemu-system-x86_64. The fixture must reach the end of PEI with every step done, and what it
// dumps must be what `peim-run patch` and `convert` give on the same inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/fixture/e2e_contract.h"
#include "tests/e2e/fixture_log.h"
#include "tests/e2e/qemu_run.h"
#include "tests/support/file_bytes.h"
#include "tools/common/guid.h"
#include "tools/peim_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kImageDir = PEIM_E2E_IMAGE_DIR;
const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
const fs::path kModulePe32 = kImageDir / "DisplayPatchPei.ffs";
const fs::path kModuleTe = kImageDir / "DisplayPatchPei.te.ffs";
const fs::path kFixtureFfs = kImageDir / "DisplayPatchPeiE2eFixture.ffs";
const fs::path kDisplayTable = kImageDir / "DisplayPatchPeiE2eTable.bin";
constexpr std::chrono::seconds kBootTimeout{180};
constexpr size_t kTailLines = 40;

::testing::AssertionResult Tool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"peim-run"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  if (peimrun::RunPeimRun(static_cast<int>(argv.size()), argv.data(), out, err) != 0) {
    return ::testing::AssertionFailure() << "peim-run " << args[0] << " " << args[1] << ": " << err.str();
  }
  return ::testing::AssertionSuccess();
}

struct Firmware {
  const char* qemu;
  fs::path code;  // installed
  fs::path vars;  // installed
};

// Board 4 with sub-board 96: a listed row that retypes records and sets the Type-C flag.
constexpr uint16_t kBoardId = 4;
constexpr uint16_t kBoardSubId = 96;

std::string Utf8(const char16_t* name) {
  std::string text;
  for (; *name != 0; ++name) {
    text.push_back(static_cast<char>(*name));
  }
  return text;
}

// Boots `code` (a changed copy of `firmware.code`) with a copy of its variables, the gate open
// on a listed board, and compares the fixture's dumps with the tool's results.
void BootAndCompare(const Firmware& firmware, const fs::path& code, const fs::path& dir) {
  const fs::path vars = dir / "vars.fd";
  const fs::path board = dir / "board.bin";
  testsupport::WriteBytes(board, {static_cast<uint8_t>(kBoardId), static_cast<uint8_t>(kBoardId >> 8),
                                  static_cast<uint8_t>(kBoardSubId), static_cast<uint8_t>(kBoardSubId >> 8)});
  ASSERT_TRUE(Tool({"vars", "set", "--in", firmware.vars.string(), "--out", vars.string(), "--power-on-delay", "200",
                    "--enable-a", "1", "--enable-b", "1"}));
  ASSERT_TRUE(Tool({"vars", "set", "--in", vars.string(), "--out", vars.string(), "--name",
                    Utf8(kTestBoardVariableName), "--guid", hostlib::GuidText(kTestBoardVariableGuid), "--data",
                    board.string()}));
  const fs::path log = dir / "debugcon.log";
  const auto run = RunWithTimeout(
      {firmware.qemu, "-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on", "-drive",
       "if=pflash,format=raw,unit=0,readonly=on,file=" + code.string(), "-drive",
       "if=pflash,format=raw,unit=1,file=" + vars.string(), "-display", "none", "-net", "none", "-m", "256",
       "-debugcon", "file:" + log.string(), "-global", "isa-debugcon.iobase=0x402", "-device",
       "isa-debug-exit,iobase=0xf4,iosize=0x04"},
      dir / "qemu.out", kBootTimeout);
  ASSERT_TRUE(run) << run.error();
  const std::string text = testsupport::ReadText(log);
  const std::string context = "\n--- debug console, last lines ---\n" + LogTail(text, kTailLines);
  ASSERT_FALSE(run->timedOut) << "no end of PEI within " << kBootTimeout.count() << " s" << context;
  const auto report = ReadFixtureReport(text);
  ASSERT_TRUE(report) << report.error() << context;
  ASSERT_TRUE(report->done) << "the fixture did not finish" << context;
  EXPECT_EQ(run->exitStatus, kDebugExitStatus) << context;
  for (const std::string& step : report->steps) {
    EXPECT_TRUE(step.ends_with(" 00000000")) << "fixture step failed: " << step;
  }
  ASSERT_TRUE(report->dumps.contains(kTableDumpName)) << context;
  ASSERT_TRUE(report->dumps.contains(kStoreDumpName)) << context;

  const fs::path expectedTable = dir / "expected-table.bin";
  ASSERT_TRUE(Tool({"patch", "--vbt", kDisplayTable.string(), "--out", expectedTable.string(), "--board-id",
                    std::to_string(kBoardId), "--board-sub-id", std::to_string(kBoardSubId),
                    "--power-on-delay", "200", "--enable-a", "1", "--enable-b", "1"}));
  EXPECT_EQ(report->dumps.at(kTableDumpName), testsupport::ReadBytes(expectedTable)) << "display table";
  const fs::path expectedStore = dir / "expected-store.bin";
  ASSERT_TRUE(Tool({"convert", "--in", vars.string(), "--out", expectedStore.string()}));
  EXPECT_EQ(report->dumps.at(kStoreDumpName), testsupport::ReadBytes(expectedStore)) << "converted variable store";
}

::testing::AssertionResult Present(const std::vector<fs::path>& paths) {
  for (const fs::path& needed : paths) {
    if (!fs::exists(needed)) {
      return ::testing::AssertionFailure() << "no " << needed
                                           << ": run tools/install-deps.sh (as root) and `make firmware`";
    }
  }
  return ::testing::AssertionSuccess();
}

fs::path FreshDir(const std::string& name) {
  const fs::path dir = kScratchDir / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(FdEditBoot, TheTeFileReplacingThePe32FileBoots) {
  const Firmware ovmf32{"qemu-system-i386", "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
                        "/usr/share/OVMF/OVMF32_VARS_4M.fd"};
  ASSERT_TRUE(Present({ovmf32.code, ovmf32.vars, kModulePe32, kModuleTe, kFixtureFfs, kDisplayTable}));
  const fs::path dir = FreshDir("replace");
  const fs::path code = dir / "code.fd";
  ASSERT_TRUE(Tool({"fd", "insert", "--in", ovmf32.code.string(), "--out", code.string(), "--ffs", kModulePe32.string(),
                    "--ffs", kFixtureFfs.string()}));
  ASSERT_TRUE(Tool({"fd", "replace", "--in", code.string(), "--out", code.string(), "--ffs", kModuleTe.string()}));
  BootAndCompare(ovmf32, code, dir);
}

TEST(FdEditBoot, TheModuleBootsInTheX64BoardShapedImage) {
  const Firmware x64{"qemu-system-x86_64", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"};
  ASSERT_TRUE(Present({x64.code, x64.vars, kModulePe32, kFixtureFfs, kDisplayTable}));
  const fs::path dir = FreshDir("x64");
  const fs::path code = dir / "code.fd";
  ASSERT_TRUE(Tool({"fd", "insert", "--in", x64.code.string(), "--out", code.string(), "--ffs", kModulePe32.string(),
                    "--ffs", kFixtureFfs.string()}));
  BootAndCompare(x64, code, dir);
}

}  // namespace
}  // namespace e2e
