#include "tools/qemu/qemu_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qemurun {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::vector<char*>& args, int outputFd) {
  setpgid(0, 0);
  const int input = open("/dev/null", O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(outputFd, STDOUT_FILENO) < 0 ||
      dup2(outputFd, STDERR_FILENO) < 0) {
    _exit(127);
  }
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

hostlib::Result<RunOutcome> RunWithTimeout(const std::vector<std::string>& argv, const std::filesystem::path& output,
                                           std::chrono::seconds timeout) {
  if (argv.empty()) {
    return hostlib::Error{"nothing to run"};
  }
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const int outputFd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outputFd < 0) {
    return hostlib::Error{"cannot write " + output.string() + ": " + std::strerror(errno)};
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    ExecChild(args, outputFd);
  }
  const int forkError = errno;
  close(outputFd);
  if (pid < 0) {
    return hostlib::Error{std::string("cannot start ") + argv[0] + ": " + std::strerror(forkError)};
  }
  // Set from both sides, so the group exists whichever runs first.
  setpgid(pid, pid);

  RunOutcome outcome;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) {
      outcome.timedOut = true;
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  outcome.wallTime = std::chrono::steady_clock::now() - start;
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (outcome.exitStatus == 127) {
    return hostlib::Error{std::string("cannot run ") + argv[0] + " (is it installed?)"};
  }
  return outcome;
}

}  // namespace qemurun
