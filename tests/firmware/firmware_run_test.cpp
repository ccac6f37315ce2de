// A boot that a signal ends leaves nothing behind: QEMU (here a script of that name, first on
// PATH) is killed, the temporary folder of the boot's files is removed (a --keep folder stays),
// and the program ends as the signal ends it.
#include "tools/firmware/firmware_run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/process_state.h"
#include "tests/support/scratch_dir.h"
#include "tools/qemu/ovmf_boot.h"

namespace peimrun {
namespace {

namespace fs = std::filesystem;

struct SignalCase {
  const char* name;
  int signal;
  bool keep;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class BootSignalTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "tmp");
    const fs::path qemu = fs::path(dir_ / "bin") / qemurun::kQemuProgram;
    const std::string script = "#!/bin/sh\necho $$ > \"$PEIM_TEST_QEMU_PID\"\nexec sleep 60\n";
    testsupport::WriteBytes(qemu, std::vector<uint8_t>(script.begin(), script.end()));
    fs::permissions(qemu, fs::perms::owner_all);
  }

  // A process of its own boots, so that the signal ends it and not the test.
  pid_t StartBoot(bool keep) {
    const pid_t runner = fork();
    if (runner == 0) {
      const std::string path = (dir_ / "bin") + ":" + getenv("PATH");
      setenv("PATH", path.c_str(), 1);
      setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      setenv("PEIM_TEST_QEMU_PID", (dir_ / "qemu.pid").c_str(), 1);
      for (const int signal : qemurun::kEndingSignals) {
        ::signal(signal, SIG_DFL);
      }
      const std::vector<uint8_t> table(64, 0x5A);
      BootRequest request;
      request.code = dir_ / "code.fd";
      request.vars = std::vector<uint8_t>(32, 0xFF);
      request.table = table;
      request.timeout_seconds = 120;
      if (keep) {
        request.keep = dir_ / "kept";
      }
      std::ostringstream err;
      try {
        BootFirmware(request, err);
      } catch (...) {
      }
      _exit(100);  // the signal should have ended it before
    }
    return runner;
  }

  testsupport::ScratchDir dir_;
};

TEST_P(BootSignalTest, EndsQemuRemovesTheBootsFilesAndEndsAsTheSignalWould) {
  const pid_t runner = StartBoot(GetParam().keep);
  ASSERT_GT(runner, 0);
  const pid_t qemu = testsupport::WaitForPidFile(dir_ / "qemu.pid", std::chrono::seconds(20));
  ASSERT_NE(qemu, 0) << "the stand-in for QEMU did not start";
  kill(runner, GetParam().signal);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_TRUE(testsupport::GoneWithin(qemu, std::chrono::seconds(2))) << "QEMU outlived the signal";
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the boot's temporary folder was left behind";
  if (GetParam().keep) {
    for (const char* name : {"vars-copy.fd", "vbt.bin", "board.bin"}) {
      EXPECT_TRUE(fs::exists(fs::path(dir_ / "kept") / name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FirmwareRun, BootSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, false},
                                           SignalCase{"Terminate", SIGTERM, false},
                                           SignalCase{"TerminateKeptFolder", SIGTERM, true},
                                           // A reader of the progress lines that went away.
                                           SignalCase{"BrokenPipe", SIGPIPE, false}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(BootSignalTest, QemuDiesWhenTheProgramIsKilledOutright) {
  const pid_t runner = StartBoot(false);
  ASSERT_GT(runner, 0);
  const pid_t qemu = testsupport::WaitForPidFile(dir_ / "qemu.pid", std::chrono::seconds(20));
  ASSERT_NE(qemu, 0) << "the stand-in for QEMU did not start";
  kill(runner, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(testsupport::GoneWithin(qemu, std::chrono::seconds(2))) << "QEMU outlived the program";
}

}  // namespace
}  // namespace peimrun
