// Running a program, QEMU here, with a time limit: on timeout its whole process group is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/common/result.h"

namespace qemurun {

struct RunOutcome {
  bool timedOut = false;
  int exitStatus = -1;  // the program's exit status; -1 when a signal ended it
  std::chrono::duration<double> wallTime{};
};

// Runs `argv` (argv[0] looked up in PATH) in a process group of its own, its standard input
// empty and its standard output and error in `output`. An error only when it cannot be started.
hostlib::Result<RunOutcome> RunWithTimeout(const std::vector<std::string>& argv, const std::filesystem::path& output,
                                           std::chrono::seconds timeout);

}  // namespace qemurun
