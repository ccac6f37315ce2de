#include "tools/qemu/qemu_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qemurun {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::vector<char*>& args, int outputFd, pid_t parent, const sigset_t& held) {
  // The child lives in a group of its own, out of reach of the terminal's signals: it must
  // die with the program even when that is killed outright. A parent that died before the
  // request took hold has already handed the child to another process.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    _exit(127);
  }
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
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

EndingSignalsHeld::EndingSignalsHeld() {
  sigemptyset(&held_);
  for (const int signal : kEndingSignals) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      sigaddset(&held_, signal);
    }
  }
  sigprocmask(SIG_BLOCK, &held_, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

hostlib::Result<RunOutcome> RunWithTimeout(const std::vector<std::string>& argv, const std::filesystem::path& output,
                                           std::chrono::seconds timeout, const RunWatch& watch) {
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

  // The ending signals wait, held, to be taken below.
  const EndingSignalsHeld ending;
  const pid_t parent = getpid();

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    ExecChild(args, outputFd, parent, ending.held());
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
  auto killGroup = [&] {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  const timespec pollInterval{0, static_cast<long>(std::chrono::nanoseconds(kPollInterval).count())};
  // The time the limit counts: the wall time less what a debugger held.
  std::chrono::steady_clock::duration counted{};
  auto last = start;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!watch.clock_held || !watch.clock_held()) {
      counted += now - last;
    }
    last = now;
    if (watch.stop_now && watch.stop_now()) {
      outcome.stopped = true;
      killGroup();
      break;
    }
    if (counted >= timeout) {
      if (watch.at_time_limit) {
        watch.at_time_limit();
      }
      outcome.timedOut = true;
      killGroup();
      break;
    }
    // Waits the poll interval, or less when an ending signal comes.
    const int signal = sigtimedwait(&ending.held(), nullptr, &pollInterval);
    if (signal > 0) {
      outcome.endingSignal = signal;
      killGroup();
      break;
    }
  }
  outcome.wallTime = std::chrono::steady_clock::now() - start;
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (outcome.exitStatus == 127) {
    return hostlib::Error{std::string("cannot run ") + argv[0] + " (is it installed?)"};
  }
  return outcome;
}

}  // namespace qemurun
