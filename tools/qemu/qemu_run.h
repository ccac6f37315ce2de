// Running a program, QEMU here, with a time limit: on timeout and on an ending signal its whole
// process group is killed, and the program dies with this process.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/result.h"

namespace qemurun {

// The signals that end the program, and take with them what it runs (the same set the writer
// of OUT cleans up after).
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds back the ending signals the program does not ignore (one it ignores, as under nohup,
// is discarded when sent) for as long as it lives; one sent meanwhile is delivered when it
// ends, unless RunWithTimeout took it.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  const sigset_t& held() const { return held_; }

 private:
  sigset_t held_;
  sigset_t previous_;
};

// What the caller watches while the program runs, each asked at every poll.
struct RunWatch {
  // True: end the program now (what was watched for came); RunOutcome::stopped says so.
  std::function<bool()> stop_now;
  // True while the time limit must not run (a debugger holds the program).
  std::function<bool()> clock_held;
  // Called once when the time limit passes, before the program is killed.
  std::function<void()> at_time_limit;
};

struct RunOutcome {
  bool timedOut = false;
  bool stopped = false;  // RunWatch::stop_now ended it
  int exitStatus = -1;   // the program's exit status; -1 when a signal ended it
  // SIGINT, SIGTERM or SIGHUP sent to this process while the program ran: the program's group
  // was killed, and the signal taken, so the caller ends as that signal would end it. 0: none.
  int endingSignal = 0;
  std::chrono::duration<double> wallTime{};
};

// Runs `argv` (argv[0] looked up in PATH) in a process group of its own, its standard input
// empty and its standard output and error in `output`. An error only when it cannot be started.
// The program never outlives this process: it is killed when this process is, and when an
// ending signal comes (see RunOutcome::endingSignal).
hostlib::Result<RunOutcome> RunWithTimeout(const std::vector<std::string>& argv, const std::filesystem::path& output,
                                           std::chrono::seconds timeout, const RunWatch& watch = {});

}  // namespace qemurun
