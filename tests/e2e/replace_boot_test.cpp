// The module replaced in real firmware: its PE32 file and the fixture PEIM inserted into
// Debian's 32-bit OVMF, then the module's file replaced by its TE form with `peim-run fd
// replace`, and the image booted in QEMU (TCG). The replaced module must run: the fixture
// reaches the end of PEI with every step done and both dumps written.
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
#include "tools/peim_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kOvmfCode = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
const fs::path kOvmfVars = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
const fs::path kImageDir = PEIM_E2E_IMAGE_DIR;
const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
const fs::path kModulePe32 = kImageDir / "DisplayPatchPei.ffs";
const fs::path kModuleTe = kImageDir / "DisplayPatchPei.te.ffs";
const fs::path kFixtureFfs = kImageDir / "DisplayPatchPeiE2eFixture.ffs";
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

TEST(ReplaceBoot, TheTeFileReplacingThePe32FileBoots) {
  for (const fs::path& needed : {kOvmfCode, kOvmfVars, kModulePe32, kModuleTe, kFixtureFfs}) {
    ASSERT_TRUE(fs::exists(needed)) << "no " << needed << ": run tools/install-deps.sh (as root) and `make firmware`";
  }
  const fs::path dir = kScratchDir / "replace";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path code = dir / "OVMF32_CODE_4M.fd";
  const fs::path vars = dir / "OVMF32_VARS_4M.fd";
  ASSERT_TRUE(Tool({"fd", "insert", "--in", kOvmfCode.string(), "--out", code.string(), "--ffs", kModulePe32.string(),
                    "--ffs", kFixtureFfs.string()}));
  ASSERT_TRUE(Tool({"fd", "replace", "--in", code.string(), "--out", code.string(), "--ffs", kModuleTe.string()}));
  // The gate open, so the module registers both callbacks and the fixture exercises them.
  ASSERT_TRUE(Tool({"vars", "set", "--in", kOvmfVars.string(), "--out", vars.string(), "--power-on-delay", "200",
                    "--enable-a", "1", "--enable-b", "1"}));

  const fs::path log = dir / "debugcon.log";
  const auto run = RunWithTimeout(
      {"qemu-system-i386", "-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on",
       "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code.string(), "-drive",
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
  EXPECT_TRUE(report->done) << "the fixture did not finish" << context;
  EXPECT_EQ(run->exitStatus, kDebugExitStatus) << context;
  for (const std::string& step : report->steps) {
    EXPECT_TRUE(step.ends_with(" 00000000")) << "fixture step failed: " << step;
  }
  EXPECT_TRUE(report->dumps.contains(kTableDumpName)) << context;
  EXPECT_TRUE(report->dumps.contains(kStoreDumpName)) << context;
}

}  // namespace
}  // namespace e2e
