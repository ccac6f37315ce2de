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
  enum class Kind {
    kMisuse,
    // An option or argument the command does not take at all: when no command was named, a
    // slip of the program's command line rather than of the command run by default.
    kNotTaken,
  };
  explicit UsageError(const std::string& what, Kind kind = Kind::kMisuse) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

}  // namespace peimrun
