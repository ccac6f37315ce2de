// The report of a display-patch run, shared by `boot` and `patch`: the inputs, the calls
// served and the table changes, as text or as one JSON object.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/display/patch_run.h"
#include "tools/display/patch_steps.h"
#include "tools/display/table_changes.h"

namespace peimrun {

struct DisplayReport {
  uint16_t board_id = 0;
  uint16_t board_sub_id = 0;
  std::string setup_source;  // "sample", "options" or "file"
  std::string setup_path;    // for "file"
  std::vector<uint8_t> setup;
  size_t file_size = 0;
  size_t table_size_before = 0;
  uint8_t checksum_before = 0;
  std::vector<emu::ServiceCall> calls;
  size_t dispatch_calls = 0;
  PatchSteps steps;
  TableChanges changes;
  std::vector<std::string> warnings;  // DisplayWarnings of the inputs
};

DisplayReport MakeDisplayReport(const DisplayRunInput& input, const DisplayRunResult& result);

// The inputs, the calls served and what they show, and the changes; the caller adds its own
// first and last lines.
void PrintDisplayReport(std::ostream& out, const DisplayReport& report);

// The changed record fields, the sixteen delays and the checksum, one line each.
void PrintTableChanges(std::ostream& out, const TableChanges& changes);
// Members "records", "delays", "checksum" and "other_bytes_changed".
nlohmann::ordered_json TableChangesJson(const TableChanges& changes);

// Members "warnings", "board", "setup", "table", "road", "changes" and "calls".
nlohmann::ordered_json DisplayReportJson(const DisplayReport& report);

}  // namespace peimrun
