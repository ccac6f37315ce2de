// Running a program with a time limit: what the end-to-end test relies on to never hang on a
// firmware that does not reach its end, and to leave no QEMU behind.
#include "tools/qemu/qemu_run.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"

namespace qemurun {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;

// Running or stopped, not gone and not a zombie waiting for whoever adopted it to reap it.
bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat(std::istreambuf_iterator<char>(in), {});
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

class RunWithTimeoutTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_F(RunWithTimeoutTest, ReportsTheExitStatusAndKeepsBothOutputs) {
  const auto run = RunWithTimeout({"sh", "-c", "echo out; echo err >&2; exit 3"}, dir_ / "output", std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timedOut);
  EXPECT_EQ(run->exitStatus, 3);
  EXPECT_EQ(ReadText(dir_ / "output"), "out\nerr\n");
}

TEST_F(RunWithTimeoutTest, StandardInputIsEmpty) {
  const auto run = RunWithTimeout({"sh", "-c", "cat; echo end"}, dir_ / "output", std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(ReadText(dir_ / "output"), "end\n");
}

TEST_F(RunWithTimeoutTest, TimeoutKillsTheWholeProcessGroup) {
  const fs::path pidFile = dir_ / "pid";
  const auto start = std::chrono::steady_clock::now();
  const auto run = RunWithTimeout({"sh", "-c", "sleep 60 & echo $! > '" + pidFile.string() + "'; wait"}, dir_ / "output",
                                  std::chrono::seconds(1));
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timedOut);
  EXPECT_EQ(run->exitStatus, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // The program's own child is gone too; the kill is delivered at once, its death shortly after.
  const pid_t child = static_cast<pid_t>(std::stol(ReadText(pidFile)));
  bool alive = true;
  for (int i = 0; i < 100 && alive; ++i) {
    alive = Alive(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive) << "process " << child << " outlived the timeout";
}

TEST_F(RunWithTimeoutTest, AMissingProgramIsAnError) {
  const auto run = RunWithTimeout({"peim-run-no-such-program"}, dir_ / "output", std::chrono::seconds(30));
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find("cannot run peim-run-no-such-program"), std::string::npos) << run.error();
}

}  // namespace
}  // namespace qemurun
