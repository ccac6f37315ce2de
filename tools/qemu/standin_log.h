// Reading what the stand-in PEIM wrote to QEMU's debug console: its step lines, its dumps and
// whether it finished. Bytes around the stand-in's lines (anything else on the port) are skipped.
#pragma once

#include <cstdint>
#include <map>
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

// Refuses a dump that is not closed, holds a line that is not hexadecimal bytes, disagrees with
// its byte count or repeats an earlier one's name.
hostlib::Result<StandInReport> ReadStandInReport(std::string_view log);

// The last `lines` lines of `log`, for a failure message.
std::string LogTail(std::string_view log, size_t lines);

}  // namespace qemurun
