// Reading what the stand-in PEIM wrote to QEMU's debug console: its step lines, its dumps and
// whether it finished. Bytes around the stand-in's lines (anything else on the port) are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/result.h"

namespace qemurun {

struct StandInReport {
  std::vector<std::string> steps;  // "name status", in the order written
  std::map<std::string, std::vector<uint8_t>> dumps;
  bool done = false;
};

// One step line as the stand-in writes it after its marker: "name 8000000E", the name and
// the status in eight hexadecimal digits.
struct StandInStep {
  std::string name;
  uint32_t status = 0;
};

// None when the line is not one.
std::optional<StandInStep> ParseStep(std::string_view line);

// Refuses a dump that is not closed, holds a line that is not hexadecimal bytes, disagrees with
// its byte count or repeats an earlier one's name.
hostlib::Result<StandInReport> ReadStandInReport(std::string_view log);

// The last `lines` lines of `log`, for a failure message.
std::string LogTail(std::string_view log, size_t lines);

}  // namespace qemurun
