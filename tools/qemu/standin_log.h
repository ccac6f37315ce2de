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

// A PPI a dependency expression waits for that nobody had installed by the end of PEI.
struct MissingPpi {
  std::string who;   // kWhoModule or kWhoStandIn
  std::string guid;  // in registry form, as written
};

struct StandInReport {
  std::vector<std::string> steps;  // "name status", in the order written
  std::map<std::string, std::vector<uint8_t>> dumps;
  bool done = false;
  // Instructions the stand-in counted, by the name of the call, in the order written.
  std::vector<std::pair<std::string, uint32_t>> counts;
  // At the end of PEI: the state of the module's and the stand-in's dependency expressions
  // (kDepex*, by kWho*; the first report of each counts, the stand-in and the watch may both
  // write one), and the PPIs they found missing.
  std::map<std::string, std::string> depex;
  std::vector<MissingPpi> missing;
  // Where the module's copies run (kCopy*), and the addresses the stand-in named (kAddress*).
  std::map<std::string, uint32_t> images;
  std::map<std::string, uint32_t> addresses;
  bool watch_armed = false;
  bool watch_ended = false;  // the watch ended QEMU: the stand-in was never dispatched
};

// One step line as the stand-in writes it after its marker: "name 8000000E", the name and
// the status in eight hexadecimal digits.
struct StandInStep {
  std::string name;
  uint32_t status = 0;
};

// None when the line is not one.
std::optional<StandInStep> ParseStep(std::string_view line);

// Refuses a malformed COUNT, IMAGE or ADDRESS line, a dump that is not closed, holds a line that is not hexadecimal
// bytes, disagrees with its byte count or repeats an earlier one's name.
hostlib::Result<StandInReport> ReadStandInReport(std::string_view log);

// The last `lines` lines of `log`, for a failure message.
std::string LogTail(std::string_view log, size_t lines);

}  // namespace qemurun
