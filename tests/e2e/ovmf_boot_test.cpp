// The module in real firmware: the module's and the fixture PEIM's FFS files inserted into
// Debian's 32-bit OVMF, booted in QEMU (TCG), and what the fixture dumps at the end of PEI
// compared byte for byte with `peim-run` on the same inputs. The fixture installs the silicon
// policy over the sample display table and registers the module's store conversion, so one
// boot exercises both callbacks under a production PEI Foundation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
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
using testsupport::ReadBytes;
using testsupport::ReadText;
using testsupport::WriteBytes;

// Installed by the packages qemu-system-x86 and ovmf-ia32 (tools/install-deps.sh).
const fs::path kOvmfCode = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
const fs::path kOvmfVars = "/usr/share/OVMF/OVMF32_VARS_4M.fd";
constexpr const char* kQemu = "qemu-system-i386";
// A boot reaches the end of PEI in seconds; the limit leaves room for a loaded machine.
constexpr std::chrono::seconds kBootTimeout{180};
constexpr size_t kTailLines = 40;

const fs::path kImageDir = PEIM_E2E_IMAGE_DIR;
const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
const fs::path kFixtureFfs = kImageDir / "DisplayPatchPeiE2eFixture.ffs";
const fs::path kDisplayTable = kImageDir / "DisplayPatchPeiE2eTable.bin";

// The forms the module ships in; each is inserted once and booted by every case of its form.
enum class ProductForm { kPe32, kTe };

struct FormFiles {
  const char* name;
  fs::path moduleFfs;
};

FormFiles FilesOf(ProductForm form) {
  switch (form) {
    case ProductForm::kPe32: return {"pe32", kImageDir / "DisplayPatchPei.ffs"};
    case ProductForm::kTe: return {"te", kImageDir / "DisplayPatchPei.te.ffs"};
  }
  return {"?", {}};
}

struct BootCase {
  const char* name;
  ProductForm form;
  uint16_t boardId;
  uint16_t boardSubId;
  uint8_t enableA;
  uint8_t enableB;
  uint8_t powerOnDelayMs;
  bool tableChanges;  // the gate is open: the module patches the table
  bool setupDeleted = false;  // "SaSetup" set, then deleted with `vars delete`
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }


std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

std::string Utf8(const char16_t* name) {
  std::string text;
  for (; *name != 0; ++name) {
    text.push_back(static_cast<char>(*name));
  }
  return text;
}

// peim-run, in-process, as its command line runs it; fails the test with its error line.
::testing::AssertionResult Tool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"peim-run"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  if (peimrun::RunPeimRun(static_cast<int>(argv.size()), argv.data(), out, err) != 0) {
    return ::testing::AssertionFailure() << "peim-run " << args[0] << ": " << err.str();
  }
  return ::testing::AssertionSuccess();
}

// `peim-run fd insert` of `ffs` into a copy of the OVMF code image.
::testing::AssertionResult InsertFiles(const fs::path& out, const std::vector<fs::path>& ffs) {
  std::vector<std::string> args = {"fd", "insert", "--in", kOvmfCode.string(), "--out", out.string()};
  for (const fs::path& file : ffs) {
    args.push_back("--ffs");
    args.push_back(file.string());
  }
  return Tool(args);
}

::testing::AssertionResult SameBytes(const std::vector<uint8_t>& booted, const std::vector<uint8_t>& expected) {
  if (booted == expected) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  failure << "the firmware gave " << booted.size() << " bytes, peim-run " << expected.size() << "; differing offsets:";
  size_t shown = 0;
  for (size_t i = 0; i < std::min(booted.size(), expected.size()) && shown < 16; ++i) {
    if (booted[i] != expected[i]) {
      failure << " " << Hex(static_cast<uint32_t>(i)) << " (" << Hex(booted[i]) << " vs " << Hex(expected[i]) << ")";
      ++shown;
    }
  }
  return failure;
}

// The OVMF code image with the module's and the fixture's files in its PEI volume, made once
// per form and shared by the cases of that form.
const fs::path& FirmwareOf(ProductForm form) {
  static std::map<ProductForm, fs::path> made;
  if (const auto it = made.find(form); it != made.end()) {
    return it->second;
  }
  const FormFiles files = FilesOf(form);
  const fs::path dir = kScratchDir / "firmware" / files.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path code = dir / "OVMF32_CODE_4M.fd";
  // When inserting fails there is no image, and every case of the form fails on that.
  EXPECT_TRUE(InsertFiles(code, {files.moduleFfs, kFixtureFfs}));
  return made.emplace(form, code).first->second;
}

class OvmfBootTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(OvmfBootTest, FirmwareResultsAreThoseOfTheTool) {
  const BootCase& c = GetParam();
  for (const fs::path& needed : {kOvmfCode, kOvmfVars, FilesOf(c.form).moduleFfs, kFixtureFfs, kDisplayTable}) {
    ASSERT_TRUE(fs::exists(needed)) << "no " << needed << ": run tools/install-deps.sh (as root) and `make firmware`";
  }
  const fs::path code = FirmwareOf(c.form);
  ASSERT_TRUE(fs::exists(code)) << "the firmware image of this form could not be made";

  const fs::path dir = kScratchDir / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path vars = dir / "OVMF32_VARS_4M.fd";
  const fs::path board = dir / "board.bin";
  WriteBytes(board, {static_cast<uint8_t>(c.boardId), static_cast<uint8_t>(c.boardId >> 8),
                     static_cast<uint8_t>(c.boardSubId), static_cast<uint8_t>(c.boardSubId >> 8)});
  ASSERT_TRUE(Tool({"vars", "set", "--in", kOvmfVars.string(), "--out", vars.string(), "--power-on-delay",
                    std::to_string(c.powerOnDelayMs), "--enable-a", std::to_string(c.enableA), "--enable-b",
                    std::to_string(c.enableB)}));
  ASSERT_TRUE(Tool({"vars", "set", "--in", vars.string(), "--out", vars.string(), "--name",
                    Utf8(kTestBoardVariableName), "--guid", hostlib::GuidText(kTestBoardVariableGuid), "--data",
                    board.string()}));
  if (c.setupDeleted) {
    ASSERT_TRUE(Tool({"vars", "delete", "--in", vars.string(), "--out", vars.string(), "--name", "SaSetup", "--guid",
                      "{72C5E28C-7783-43A1-8767-FAD73FCCAFA4}"}));
  }

  const fs::path log = dir / "debugcon.log";
  const auto run = RunWithTimeout(
      {kQemu, "-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on", "-drive",
       "if=pflash,format=raw,unit=0,readonly=on,file=" + code.string(), "-drive",
       "if=pflash,format=raw,unit=1,file=" + vars.string(), "-display", "none", "-net", "none", "-m", "256",
       "-debugcon", "file:" + log.string(), "-global", "isa-debugcon.iobase=0x402", "-device",
       "isa-debug-exit,iobase=0xf4,iosize=0x04"},
      dir / "qemu.out", kBootTimeout);
  ASSERT_TRUE(run) << run.error();
  std::cout << "boot " << c.name << " (" << FilesOf(c.form).name << "): " << run->wallTime.count() << " s\n";
  RecordProperty("boot_seconds", std::to_string(run->wallTime.count()));

  const std::string text = ReadText(log);
  const std::string context = "\n--- debug console, last lines (" + log.string() + ") ---\n" + LogTail(text, kTailLines) +
                              "--- QEMU output ---\n" + ReadText(dir / "qemu.out");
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

  // Without "SaSetup" the setup read fails and the gate stays closed: the table as it was.
  const fs::path expectedTable = c.setupDeleted ? kDisplayTable : dir / "expected-table.bin";
  if (!c.setupDeleted) {
    ASSERT_TRUE(Tool({"patch", "--vbt", kDisplayTable.string(), "--out", expectedTable.string(), "--board-id",
                      std::to_string(c.boardId), "--board-sub-id", std::to_string(c.boardSubId), "--power-on-delay",
                      std::to_string(c.powerOnDelayMs), "--enable-a", std::to_string(c.enableA), "--enable-b",
                      std::to_string(c.enableB)}));
  }
  const std::vector<uint8_t>& bootedTable = report->dumps.at(kTableDumpName);
  WriteBytes(dir / "booted-table.bin", bootedTable);
  EXPECT_TRUE(SameBytes(bootedTable, ReadBytes(expectedTable))) << "display table";
  EXPECT_EQ(bootedTable != ReadBytes(kDisplayTable), c.tableChanges) << "whether the module patched the table";

  const fs::path expectedStore = dir / "expected-store.bin";
  ASSERT_TRUE(Tool({"convert", "--in", vars.string(), "--out", expectedStore.string()}));
  const std::vector<uint8_t>& bootedStore = report->dumps.at(kStoreDumpName);
  WriteBytes(dir / "booted-store.bin", bootedStore);
  EXPECT_TRUE(SameBytes(bootedStore, ReadBytes(expectedStore))) << "converted variable store";
}

INSTANTIATE_TEST_SUITE_P(
    Ovmf32, OvmfBootTest,
    ::testing::Values(
        // Board 4 with sub-board 96: a listed row that retypes records and sets the Type-C flag.
        BootCase{"GateOpenListedBoard", ProductForm::kPe32, 4, 96, 1, 1, 200, true},
        // Enable byte B is 0: nothing is registered and the table stays as it was.
        BootCase{"GateClosed", ProductForm::kPe32, 4, 96, 1, 0, 200, false},
        // Board 99 has no row: only the sixteen delays and the checksum change.
        BootCase{"UnlistedBoard", ProductForm::kPe32, 99, 0, 1, 1, 120, true},
        // The module as a TE image: the same results from the other product form.
        BootCase{"TeGateOpenListedBoard", ProductForm::kTe, 4, 96, 1, 1, 200, true},
        // "SaSetup" deleted: the gate stays closed, and the store is still converted.
        BootCase{"SetupDeleted", ProductForm::kPe32, 4, 96, 1, 1, 200, false, true}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
