// Images changed by `peim-run fd` boot: the module's PE32 file and the platform stand-in
// inserted into Debian's 32-bit OVMF, then the module replaced by its TE file; and both
// inserted into the board-shaped x64 image (an IA-32 PEI volume, an x64 DXE volume) under
// qemu-system-x86_64; and `peim-run firmware --code` on a user's own image, which may hold the
// module (and the stand-in) already. The stand-in must reach the end of PEI with every step done, and what it
// dumps must be what `peim-run patch` and `convert` give on the same inputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "standin/standin_contract.h"
#include "tests/support/display_table_builder.h"
#include "tests/support/file_bytes.h"
#include "tools/firmware/firmware_files.h"
#include "tools/peim_run.h"
#include "tools/qemu/ovmf_boot.h"
#include "tools/qemu/qemu_run.h"
#include "tools/qemu/standin_log.h"

namespace {

namespace fs = std::filesystem;

// Root of the per-test scratch folders; FreshDir wipes and recreates one subfolder of it under
// "fd-edit" for each test.
const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
// A boot that has not ended within this time fails in BootAndCompare, with the debug console's
// last lines attached.
constexpr std::chrono::seconds kBootTimeout{180};
// The number of debug-console lines that LogTail attaches to each failure message in
// BootAndCompare.
constexpr size_t kTailLines = 40;

// Board 4 with sub-board 96: a listed row that retypes records and sets the Type-C flag.
constexpr uint16_t kBoardId = 4;
// Both ids go into board.bin as little-endian 16-bit values (4 becomes 04 00, 96 becomes 60 00),
// and the same ids go to `patch`, so the expected table is built for the board the boot saw.
constexpr uint16_t kBoardSubId = 96;

::testing::AssertionResult Tool(const std::vector<std::string>& args) {
  // The program name takes argv[0], so RunPeimRun finds the subcommand at argv[1]; the c_str
  // pointers stay valid because `args` outlives the call.
  std::vector<const char*> argv = {"peim-run"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  // Runs the tool in this process and discards its standard output; any nonzero status becomes a
  // failure carrying its standard error.
  if (peimrun::RunPeimRun(static_cast<int>(argv.size()), argv.data(), out, err) != 0) {
    // Only the first two arguments name the call, for example "peim-run fd insert: ...", so every
    // caller passes at least two.
    return ::testing::AssertionFailure() << "peim-run " << args[0] << " " << args[1] << ": " << err.str();
  }
  return ::testing::AssertionSuccess();
}

// `qemu` replaces argv[0] of the QEMU command line; `code` and `vars` are only read: `fd insert`
// and `vars set` write changed copies into the scratch folder.
struct Firmware {
  const char* qemu;
  fs::path code;  // installed
  fs::path vars;  // installed
};

// The module's and the stand-in's FFS files, where the firmware build put them.
struct FfsFiles {
  fs::path pe32;
  fs::path te;
  fs::path standIn;
};

// Gives nullopt only when no firmware folder is found beside the program; the three paths are not
// checked here, and Present does that.
std::optional<FfsFiles> FindFfsFiles() {
  const std::optional<fs::path> dir = peimrun::FindFirmwareFiles(peimrun::ProgramDirectory());
  if (!dir) {
    return std::nullopt;
  }
  return FfsFiles{*dir / peimrun::kModuleFfsName, *dir / peimrun::kModuleTeFfsName, *dir / peimrun::kStandInFfsName};
}

// Boots `code` (a changed copy of `firmware.code`) with a copy of its variables, the gate open
// on a listed board, and compares the stand-in's dumps with the tool's results.
void BootAndCompare(const Firmware& firmware, const fs::path& code, const fs::path& dir) {
  // Every file the boot reads or writes lies in `dir`, so FreshDir's wipe leaves no earlier run's
  // log, variables or output behind.
  const qemurun::BootFiles files{code,
                                 dir / "vars.fd",
                                 dir / "vbt.bin",
                                 dir / "board.bin",
                                 dir / "debugcon.log",
                                 dir / "qemu.out",
                                 dir / "serial.log",
                                 dir / "cpu.log"};
  // The fixed seed makes the same table on every run; this file is also the input that `patch`
  // gets below.
  testsupport::WriteBytes(files.table, testsupport::MakeVbt({.seed = 2027, .balanced = true}));
  testsupport::WriteBytes(files.board, {static_cast<uint8_t>(kBoardId), static_cast<uint8_t>(kBoardId >> 8),
                                        static_cast<uint8_t>(kBoardSubId), static_cast<uint8_t>(kBoardSubId >> 8)});
  ASSERT_TRUE(Tool({"vars", "set", "--in", firmware.vars.string(), "--out", files.vars.string(), "--power-on-delay",
                    "200", "--enable-a", "1", "--enable-b", "1"}));
  std::vector<std::string> argv = qemurun::QemuArguments(files);
  // Only the executable changes, so the same boot files run under qemu-system-i386 or
  // qemu-system-x86_64.
  argv[0] = firmware.qemu;
  const auto run = qemurun::RunWithTimeout(argv, files.output, kBootTimeout);
  ASSERT_TRUE(run) << run.error();
  const std::string text = testsupport::ReadText(files.log);
  const std::string context = "\n--- debug console, last lines ---\n" + qemurun::LogTail(text, kTailLines);
  // The timeout is checked before the report is read, so a boot that never ends is reported as
  // such and not as a damaged report.
  ASSERT_FALSE(run->timedOut) << "no end of PEI within " << kBootTimeout.count() << " s" << context;
  const auto report = qemurun::ReadStandInReport(text);
  ASSERT_TRUE(report) << report.error() << context;
  ASSERT_TRUE(report->done) << "the stand-in did not finish" << context;
  // EXPECT rather than ASSERT, so a wrong exit status still lets the step and dump checks below
  // report.
  EXPECT_EQ(run->exitStatus, kDebugExitStatus) << context;
  EXPECT_FALSE(report->steps.empty()) << "the stand-in wrote no step" << context;
  // Every step line must parse and show EFI_SUCCESS; an empty list has already failed the check
  // above.
  for (const std::string& line : report->steps) {
    const std::optional<qemurun::StandInStep> step = qemurun::ParseStep(line);
    ASSERT_TRUE(step) << "stand-in step line is damaged: '" << line << "'" << context;
    EXPECT_EQ(step->status, EFI_SUCCESS) << "stand-in step " << step->name << " failed" << context;
  }
  // ASSERT here because the `at` calls below would throw on a missing dump.
  ASSERT_TRUE(report->dumps.contains(kTableDumpName)) << context;
  ASSERT_TRUE(report->dumps.contains(kStoreDumpName)) << context;

  const fs::path expectedTable = dir / "expected-table.bin";
  ASSERT_TRUE(Tool({"patch", "--vbt", files.table.string(), "--out", expectedTable.string(), "--board-id",
                    std::to_string(kBoardId), "--board-sub-id", std::to_string(kBoardSubId), "--power-on-delay", "200",
                    "--enable-a", "1", "--enable-b", "1"}));
  EXPECT_EQ(report->dumps.at(kTableDumpName), testsupport::ReadBytes(expectedTable)) << "display table";
  const fs::path expectedStore = dir / "expected-store.bin";
  // `convert` reads files.vars, the same variable file the boot was given.
  ASSERT_TRUE(Tool({"convert", "--in", files.vars.string(), "--out", expectedStore.string()}));
  EXPECT_EQ(report->dumps.at(kStoreDumpName), testsupport::ReadBytes(expectedStore)) << "converted variable store";
}

::testing::AssertionResult Present(const std::vector<fs::path>& paths) {
  // Stops at the first missing path and names it, together with the steps that install it.
  for (const fs::path& needed : paths) {
    if (!fs::exists(needed)) {
      return ::testing::AssertionFailure()
             << "no " << needed << ": run tools/install-deps.sh (as root) and `make firmware`";
    }
  }
  return ::testing::AssertionSuccess();
}

// Removing the folder first means no file from an earlier run can pass as this run's output.
fs::path FreshDir(const std::string& name) {
  const fs::path dir = kScratchDir / "fd-edit" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(FdEditBoot, TheTeFileReplacingThePe32FileBoots) {
  const Firmware ovmf32{"qemu-system-i386", peimrun::kDefaultOvmfCode, peimrun::kDefaultOvmfVars};
  const std::optional<FfsFiles> ffs = FindFfsFiles();
  ASSERT_TRUE(ffs) << "no FFS files beside the program: run `make firmware`";
  ASSERT_TRUE(Present({ovmf32.code, ovmf32.vars, ffs->pe32, ffs->te, ffs->standIn}));
  const fs::path dir = FreshDir("replace");
  const fs::path code = dir / "code.fd";
  ASSERT_TRUE(Tool({"fd", "insert", "--in", ovmf32.code.string(), "--out", code.string(), "--ffs", ffs->pe32.string(),
                    "--ffs", ffs->standIn.string()}));
  ASSERT_TRUE(Tool({"fd", "replace", "--in", code.string(), "--out", code.string(), "--ffs", ffs->te.string()}));
  BootAndCompare(ovmf32, code, dir);
}

// Only the PE32 module is inserted here, so the TE file is not required to be present.
TEST(FdEditBoot, TheModuleBootsInTheX64BoardShapedImage) {
  const Firmware x64{"qemu-system-x86_64", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                     "/usr/share/OVMF/OVMF_VARS_4M.fd"};
  const std::optional<FfsFiles> ffs = FindFfsFiles();
  ASSERT_TRUE(ffs) << "no FFS files beside the program: run `make firmware`";
  ASSERT_TRUE(Present({x64.code, x64.vars, ffs->pe32, ffs->standIn}));
  const fs::path dir = FreshDir("x64");
  const fs::path code = dir / "code.fd";
  ASSERT_TRUE(Tool({"fd", "insert", "--in", x64.code.string(), "--out", code.string(), "--ffs", ffs->pe32.string(),
                    "--ffs", ffs->standIn.string()}));
  BootAndCompare(x64, code, dir);
}

// What the user's own image holds before `peim-run firmware --code` boots it.
enum class Holds { kNothing, kModule, kModuleAndStandIn };

struct OwnImageCase {
  const char* name;
  const char* code;  // installed
  const char* vars;  // installed
  Holds holds;
  // "te" or "pe32", passed as `--form`; it also picks the file whose size `size_after` must match.
  const char* form;  // the built module's form to boot
};

// Makes gtest print the case's name instead of the struct's bytes.
void PrintTo(const OwnImageCase& c, std::ostream* os) { *os << c.name; }

class OwnImageBoot : public ::testing::TestWithParam<OwnImageCase> {};

TEST_P(OwnImageBoot, TheBuiltModuleTakesTheHeldOnesPlace) {
  const OwnImageCase& c = GetParam();
  const std::optional<FfsFiles> ffs = FindFfsFiles();
  ASSERT_TRUE(ffs) << "no FFS files beside the program: run `make firmware`";
  ASSERT_TRUE(Present({c.code, c.vars, ffs->pe32, ffs->te, ffs->standIn}));
  const fs::path dir = FreshDir(std::string("own-") + c.name);
  // For kNothing the installed image boots as it is; otherwise a copy with the module inserted
  // stands for the user's image.
  fs::path code = c.code;
  if (c.holds != Holds::kNothing) {
    code = dir / "mine.fd";
    std::vector<std::string> insert = {"fd",    "insert",      "--in",  c.code,
                                       "--out", code.string(), "--ffs", ffs->pe32.string()};
    if (c.holds == Holds::kModuleAndStandIn) {
      insert.insert(insert.end(), {"--ffs", ffs->standIn.string()});
    }
    ASSERT_TRUE(Tool(insert));
  }
  const fs::path table = dir / "table.bin";
  testsupport::WriteBytes(table, testsupport::MakeVbt({.seed = 2027, .balanced = true}));
  std::vector<const char*> argv = {
      "peim-run",   "firmware", "--code",         code.c_str(), "--vars",           c.vars, "--vbt",  table.c_str(),
      "--board-id", "4",        "--board-sub-id", "96",         "--power-on-delay", "60",   "--form", c.form,
      "--cache",    "",         "--json"};
  const std::string cache = (dir / "cache").string();
  argv[argv.size() - 2] = cache.c_str();
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(peimrun::RunPeimRun(static_cast<int>(argv.size()), argv.data(), out, err), 0) << err.str();
  const auto report = nlohmann::json::parse(out.str());
  EXPECT_TRUE(report["emulated"]["agrees"].get<bool>()) << report["emulated"].dump();
  EXPECT_EQ(report["image"]["code"], code.string());
  const nlohmann::json& replaced = report["image"]["replaced_module"];
  // An image that held no module must report no replaced module, and none of the size checks
  // apply.
  if (c.holds == Holds::kNothing) {
    EXPECT_TRUE(replaced.is_null()) << replaced.dump();
    return;
  }
  ASSERT_TRUE(replaced.is_object()) << report["image"].dump();
  // Only the PE32 file was ever inserted, so `size_before` is its size; for example,
  // Ovmf32HoldingTheModule boots "te", so `size_after` is the TE file's size.
  EXPECT_EQ(replaced["size_before"].get<uint64_t>(), fs::file_size(ffs->pe32));
  EXPECT_EQ(replaced["size_after"].get<uint64_t>(), fs::file_size(std::string(c.form) == "te" ? ffs->te : ffs->pe32));
}

// Four cases cover each held state with both forms; the lambda makes each case's name the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(
    FdEditBoot, OwnImageBoot,
    ::testing::Values(OwnImageCase{"Ovmf32HoldingTheModule", peimrun::kDefaultOvmfCode, peimrun::kDefaultOvmfVars,
                                   Holds::kModule, "te"},
                      OwnImageCase{"Ovmf32HoldingBoth", peimrun::kDefaultOvmfCode, peimrun::kDefaultOvmfVars,
                                   Holds::kModuleAndStandIn, "pe32"},
                      OwnImageCase{"X64HoldingTheModule", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                                   "/usr/share/OVMF/OVMF_VARS_4M.fd", Holds::kModule, "pe32"},
                      OwnImageCase{"X64AsShipped", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                                   "/usr/share/OVMF/OVMF_VARS_4M.fd", Holds::kNothing, "te"}),
    [](const ::testing::TestParamInfo<OwnImageCase>& info) { return std::string(info.param.name); });

}  // namespace
