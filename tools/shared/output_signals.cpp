#include "tools/shared/output_signals.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace peimrun {

namespace {

// The signals that end the program and must take the temporary file with them. SIGPIPE is
// one: a reader that went away ends the program quietly, as it ends `cat`.
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary file being written, for the signal handler.
char gTemporaryPath[PATH_MAX];
volatile sig_atomic_t gTemporarySet = 0;

void RemoveTemporaryAndEnd(int signal) {
  if (gTemporarySet != 0) {
    ::unlink(gTemporaryPath);
  }
  // The handler was installed with SA_RESETHAND: the signal's own action now ends the program
  // with the status a caller expects of it.
  ::raise(signal);
}

}  // namespace

TerminationBlocked::TerminationBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminatingSignals) {
    sigaddset(&set, signal);
  }
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

TerminationBlocked::~TerminationBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void RememberTemporary(const std::string& path) {
  if (path.size() < sizeof(gTemporaryPath)) {
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
    gTemporarySet = 1;
  }
}

void ForgetTemporary() { gTemporarySet = 0; }

void InstallOutputSignalHandling() {
  struct sigaction cleanup {};
  cleanup.sa_handler = RemoveTemporaryAndEnd;
  cleanup.sa_flags = SA_RESETHAND;
  sigemptyset(&cleanup.sa_mask);
  for (const int signal : kTerminatingSignals) {
    struct sigaction inherited {};
    // A signal the parent ignores (nohup, a background job's SIGINT, a service's SIGPIPE) stays
    // ignored; an ignored SIGPIPE leaves a closed pipe to be reported as a write error.
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      ::sigaction(signal, &cleanup, nullptr);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace peimrun
