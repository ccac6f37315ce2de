// The two ways a command fails, which decide its exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace peimrun {

constexpr int kExitDone = 0;
constexpr int kExitRuntimeError = 1;
constexpr int kExitUsageError = 2;

// Missing or unreadable files, refused inputs, unwritable output, a failing callback.
struct RuntimeError : std::runtime_error {
  explicit RuntimeError(const std::string& what) : std::runtime_error(what) {}
};

// Options the command line cannot be run with.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace peimrun
