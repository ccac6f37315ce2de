// Running a program with a time limit: what the end-to-end test relies on to never hang on a
// firmware that does not reach its end, and to leave no QEMU behind.
#include "tools/qemu/qemu_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/process_state.h"
#include "tests/support/scratch_dir.h"

namespace qemurun {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadText;

using testsupport::Alive;
using testsupport::GoneWithin;
using testsupport::WaitForPidFile;

class RunWithTimeoutTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_F(RunWithTimeoutTest, ReportsTheExitStatusAndKeepsBothOutputs) {
  const auto run =
      RunWithTimeout({"sh", "-c", "echo out; echo err >&2; exit 3"}, dir_ / "output", std::chrono::seconds(30));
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
  const auto run = RunWithTimeout({"sh", "-c", "sleep 60 & echo $! > '" + pidFile.string() + "'; wait"},
                                  dir_ / "output", std::chrono::seconds(1));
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

// What the boot watches for ends the program at once, and a debugger's hold stops the clock:
// a boot must end on a fault in the poll after it, and never on the time a debugger spent.
TEST_F(RunWithTimeoutTest, TheWatchEndsTheProgramAndHoldsTheClock) {
  int polls = 0;
  RunWatch stopAtThirdPoll;
  stopAtThirdPoll.stop_now = [&] { return ++polls == 3; };
  const auto stopped = RunWithTimeout({"sleep", "60"}, dir_ / "output", std::chrono::seconds(30), stopAtThirdPoll);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(stopped->timedOut);
  EXPECT_EQ(polls, 3);

  // Held throughout, a run twice as long as the limit is not cut short.
  RunWatch held;
  held.clock_held = [] { return true; };
  bool limitReached = false;
  held.at_time_limit = [&] { limitReached = true; };
  const auto longer = RunWithTimeout({"sleep", "2"}, dir_ / "output", std::chrono::seconds(1), held);
  ASSERT_TRUE(longer) << longer.error();
  EXPECT_FALSE(longer->timedOut);
  EXPECT_EQ(longer->exitStatus, 0);
  EXPECT_FALSE(limitReached);

  // Not held, the limit is reached, and the watch hears of it once before the kill.
  int atLimit = 0;
  RunWatch counted;
  counted.at_time_limit = [&] { ++atLimit; };
  const auto limited = RunWithTimeout({"sleep", "60"}, dir_ / "output", std::chrono::seconds(1), counted);
  ASSERT_TRUE(limited) << limited.error();
  EXPECT_TRUE(limited->timedOut);
  EXPECT_EQ(atLimit, 1);
}

TEST_F(RunWithTimeoutTest, AMissingProgramIsAnError) {
  const auto run = RunWithTimeout({"peim-run-no-such-program"}, dir_ / "output", std::chrono::seconds(30));
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find("cannot run peim-run-no-such-program"), std::string::npos) << run.error();
}

// A process of its own runs the program, so that the signals reach it and not the test. It
// exits with the ending signal RunWithTimeout reported (100 for an error).
pid_t StartRunner(const fs::path& pidFile, const fs::path& output, int ignored) {
  const pid_t runner = fork();
  if (runner == 0) {
    for (const int signal : kEndingSignals) {
      ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
    }
    const auto run = RunWithTimeout({"sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 60"}, output,
                                    std::chrono::seconds(120));
    _exit(run ? run->endingSignal : 100);
  }
  return runner;
}

struct SignalCase {
  const char* name;
  int signal;
};

class EndingSignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_P(EndingSignalTest, KillsTheProgramAndIsReported) {
  const pid_t runner = StartRunner(dir_ / "pid", dir_ / "output", 0);
  ASSERT_GT(runner, 0);
  const pid_t program = WaitForPidFile(dir_ / "pid", std::chrono::seconds(20));
  ASSERT_NE(program, 0) << "the program did not start";
  kill(runner, GetParam().signal);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status)) << "the runner did not take the signal";
  EXPECT_EQ(WEXITSTATUS(status), GetParam().signal);
  EXPECT_TRUE(GoneWithin(program, std::chrono::seconds(2))) << "process " << program << " outlived the signal";
}

INSTANTIATE_TEST_SUITE_P(RunWithTimeout, EndingSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}, SignalCase{"BrokenPipe", SIGPIPE}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(RunWithTimeoutTest, AnIgnoredSignalStaysIgnored) {
  // As under nohup: the hang-up changes nothing, the terminate that follows ends the run.
  const pid_t runner = StartRunner(dir_ / "pid", dir_ / "output", SIGHUP);
  ASSERT_GT(runner, 0);
  const pid_t program = WaitForPidFile(dir_ / "pid", std::chrono::seconds(20));
  ASSERT_NE(program, 0) << "the program did not start";
  kill(runner, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Alive(program));
  EXPECT_TRUE(Alive(runner));
  kill(runner, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SIGTERM);
  EXPECT_TRUE(GoneWithin(program, std::chrono::seconds(2)));
}

TEST_F(RunWithTimeoutTest, TheProgramDiesWhenTheRunnerIsKilledOutright) {
  const pid_t runner = StartRunner(dir_ / "pid", dir_ / "output", 0);
  ASSERT_GT(runner, 0);
  const pid_t program = WaitForPidFile(dir_ / "pid", std::chrono::seconds(20));
  ASSERT_NE(program, 0) << "the program did not start";
  kill(runner, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(GoneWithin(program, std::chrono::seconds(2))) << "process " << program << " outlived its runner";
}

}  // namespace
}  // namespace qemurun
