// Why a `peim-run firmware` boot gave no result, as facts as well as words: the text of the
// error, and the JSON document the command prints for it under --json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/firmware/module_place.h"
#include "tools/qemu/cpu_log.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

// The kinds of failure, as the JSON's "kind" names them.
inline constexpr char kFailureNeverDispatched[] = "never-dispatched";
inline constexpr char kFailureFault[] = "fault";
inline constexpr char kFailureHang[] = "hang";
inline constexpr char kFailureReset[] = "reset";
inline constexpr char kFailureStopped[] = "stopped";
inline constexpr char kFailureStep[] = "failed-step";
inline constexpr char kFailureLog[] = "damaged-log";
inline constexpr char kFailureQemu[] = "qemu";

// A PPI the module's or the stand-in's dependency expression waited for, never installed.
struct UnmetDependency {
  std::string who;    // "module" or "stand-in"
  std::string guid;   // registry form
  std::string words;  // as `fd list` writes a PUSH's GUID: "{GUID} (NAME)"
};

struct BootFailure {
  std::string kind;
  std::string message;   // the whole error, as printed after "error: "
  double seconds = 0;    // from QEMU's start to the failure's discovery
  int exit_status = -1;  // QEMU's, when it exited by itself
  std::vector<UnmetDependency> unmet;
  std::optional<qemurun::CpuException> fault;
  // Where the fault was, or where the CPU was when a hang was stopped.
  std::optional<uint32_t> address;
  std::optional<CodePlace> place;
  std::vector<std::string> files;  // the boot's files the message names, kept
};

// Thrown by the boot; still a runtime error to every caller that only prints it.
struct BootFailed : RuntimeError {
  explicit BootFailed(BootFailure failure) : RuntimeError(failure.message), failure(std::move(failure)) {}
  BootFailure failure;
};

nlohmann::ordered_json BootFailureJson(const BootFailure& failure);

}  // namespace peimrun
