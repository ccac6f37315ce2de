// `peim-run firmware --gdb` against a real boot, driven by Debian's gdb in batch mode as a user
// would drive it by hand: the command the tool prints attaches, the breakpoint in
// PatchDisplayTable is hit in the module's memory copy (the volume copy's address of the same
// function is never run), frame 0 names its source file and line, a value gdb reads is one the
// boot reports, and once gdb lets it go the boot ends and agrees with the emulated run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/display_table_builder.h"
#include "tests/support/file_bytes.h"
#include "tools/firmware/firmware_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
const fs::path kPeimRun = PEIM_RUN_PATH;
const fs::path kSources = PEIM_SOURCE_DIR;

// Runs `argv` with its standard output and error in files; the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The exit status, or -1 when it did not end by itself within `limit` (it is then killed).
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The line of `file` that holds `text`, counted from 1; 0 when none does.
int LineOf(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) {
      return number;
    }
  }
  return 0;
}

bool GdbInstalled() { return std::system("gdb --version > /dev/null 2>&1") == 0; }

struct GdbCase {
  const char* name;
  const char* form;
  bool own_image;  // boot the user's own image: OVMF32 with the module put in by `fd insert`
};

void PrintTo(const GdbCase& c, std::ostream* os) { *os << c.name; }

class GdbBootTest : public ::testing::TestWithParam<GdbCase> {};

TEST_P(GdbBootTest, StopsInTheMemoryCopyAndTheBootEndsAndAgrees) {
  const GdbCase& c = GetParam();
  if (!GdbInstalled()) {
    GTEST_FAIL() << "gdb is not installed: tools/install-deps.sh installs it";
  }
  const fs::path dir = kScratchDir / (std::string("Gdb") + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  testsupport::WriteBytes(dir / "table.bin", testsupport::MakeVbt({.seed = 30, .balanced = true}));
  const fs::path keep = dir / "boot";
  // The user's own image gets a cache of its own: its entry's name would be another run's.
  const fs::path cache = c.own_image ? dir / "cache" : kScratchDir / "cache";
  std::vector<std::string> args = {kPeimRun.string(),
                                   "firmware",
                                   "--vbt",
                                   (dir / "table.bin").string(),
                                   "--board-id",
                                   "4",
                                   "--board-sub-id",
                                   "96",
                                   "--power-on-delay",
                                   "50",
                                   "--form",
                                   c.form,
                                   "--cache",
                                   cache.string(),
                                   "--keep",
                                   keep.string(),
                                   "--gdb",
                                   "--break",
                                   "PatchDisplayTable",
                                   "--timeout",
                                   "60",
                                   "--json"};
  if (c.own_image) {
    const fs::path mine = dir / "mine.fd";
    const std::string insert =
        "'" + kPeimRun.string() + "' fd insert --in '" + peimrun::kDefaultOvmfCode + "' --out '" + mine.string() +
        "' --ffs '" + (kPeimRun.parent_path() / ".." / "firmware" / peimrun::kModuleFfsName).string() + "' > /dev/null";
    ASSERT_EQ(std::system(insert.c_str()), 0) << insert;
    args.insert(args.end(), {"--code", mine.string()});
  }
  const pid_t tool = Spawn(args, dir / "tool.out", dir / "tool.err");
  ASSERT_GT(tool, 0);

  // The tool prints the command that attaches once the script is written.
  const fs::path script = keep / "module.gdb";
  std::string printed;
  for (int i = 0; i < 1200 && printed.find("gdb -x " + script.string()) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printed = testsupport::ReadText(dir / "tool.err");
  }
  ASSERT_NE(printed.find("  gdb -x " + script.string() + "\n"), std::string::npos) << printed;

  // Inside the config-block walk the patch calls, `table` is the policy the stand-in installed.
  const int walkLine = LineOf(kSources / "policy" / "config_block.cpp", "for (UINT16 left = LoadLe16");
  ASSERT_GT(walkLine, 0);
  const std::vector<std::string> gdb = {"gdb",
                                        "-batch",
                                        "-nx",
                                        "-x",
                                        script.string(),
                                        "-ex",
                                        "continue",
                                        "-ex",
                                        "bt 1",
                                        "-ex",
                                        "print/x $pc",
                                        "-ex",
                                        "tbreak config_block.cpp:" + std::to_string(walkLine),
                                        "-ex",
                                        "continue",
                                        "-ex",
                                        "print/x table",
                                        "-ex",
                                        "continue"};
  const pid_t debugger = Spawn(gdb, dir / "gdb.out", dir / "gdb.err");
  ASSERT_GT(debugger, 0);
  // Its last `continue` ends with the connection QEMU closes, which batch gdb counts an error.
  EXPECT_NE(WaitFor(debugger, std::chrono::seconds(300)), -1) << "gdb did not end";
  EXPECT_NE(testsupport::ReadText(dir / "gdb.err").find("Remote connection closed"), std::string::npos);
  const int exit = WaitFor(tool, std::chrono::seconds(300));
  const std::string session = testsupport::ReadText(dir / "gdb.out");
  std::cout << session;
  ASSERT_EQ(exit, 0) << testsupport::ReadText(dir / "tool.err");

  const nlohmann::json report = nlohmann::json::parse(testsupport::ReadText(dir / "tool.out"));
  EXPECT_TRUE(report["emulated"]["agrees"].get<bool>()) << report["emulated"].dump();
  const uint32_t memory = report["boot"]["module_copies"]["module-memory"];
  const uint32_t policy = report["boot"]["addresses"]["policy"];

  // Frame 0 is PatchDisplayTable in its source file, in the memory copy.
  std::smatch frame;
  ASSERT_TRUE(
      std::regex_search(session, frame, std::regex(R"(#0  (0x[0-9a-f]+ in )?PatchDisplayTable \(\) at (\S+):(\d+))")))
      << session;
  EXPECT_TRUE(frame[2].str().ends_with("display/patch_display_table.cpp")) << frame[2];
  EXPECT_GT(std::stoi(frame[3]), 0);
  std::smatch pc;
  ASSERT_TRUE(std::regex_search(session, pc, std::regex(R"(\$1 = (0x[0-9a-f]+))"))) << session;
  const uint32_t at = static_cast<uint32_t>(std::stoul(pc[1], nullptr, 16));
  EXPECT_GE(at, memory);
  EXPECT_LT(at - memory, 0x1000u) << "stopped outside the memory copy";
  // The value gdb read is the one the boot reports.
  std::smatch value;
  ASSERT_TRUE(std::regex_search(session, value, std::regex(R"(\$2 = (0x[0-9a-f]+))"))) << session;
  EXPECT_EQ(std::stoul(value[1], nullptr, 16), policy);
}

INSTANTIATE_TEST_SUITE_P(Ovmf32, GdbBootTest,
                         ::testing::Values(GdbCase{"Pe32", "pe32", false}, GdbCase{"Te", "te", false},
                                           GdbCase{"OwnImage", "pe32", true}),
                         [](const ::testing::TestParamInfo<GdbCase>& info) { return std::string(info.param.name); });

// What --break names becomes a line of gdb's script: nothing but a place may go through.
TEST(GdbBreak, RefusesWhatIsNotAPlace) {
  for (const char* place : {"PatchDisplayTable\nshell touch x", "a;b", "", "$(x)"}) {
    const std::string command = "'" + kPeimRun.string() +
                                "' firmware --vbt /nonexistent --board-id 4 --board-sub-id 96 " +
                                "--power-on-delay 5 --gdb --break '" + place + "' 2> /dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << place;
  }
}

}  // namespace
