// The report of a display-patch run, shared by `boot` and `patch`: the inputs, the calls
// served and the table changes, as text or as one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Declared only: users of the report that build no JSON (the emulated comparison) are spared
// json.hpp's compile time.
#include <nlohmann/json_fwd.hpp>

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

// A delay field's value, in 0.1 ms, as "210.0 ms".
std::string Milliseconds(uint16_t tenths);

// A delay field's value as the reports write it: "2100 (210.0 ms)".
std::string DelayText(uint16_t tenths);

// One text per eDP power-on delay entry, in entry order.
using DelayTexts = std::array<std::string, kEdpPowerSequenceCount>;

// The delays' heading, then "entries 0-15  TEXT" when all sixteen texts agree, else one line
// per entry.
void PrintDelayLines(std::ostream& out, const DelayTexts& texts);

// A record field's value as the reports write it, then its meaning: "0x68C6 DisplayPort",
// "8 DisplayPort port C" (ports in decimal).
std::string FieldValueText(const std::string& field, int width, uint32_t value, const std::string& meaning);

// Field names are padded to this many characters, so that values line up under each other.
inline constexpr int kFieldNameColumn = 14;

// "  record K (offset N)", the line above a record's fields.
void PrintRecordHeading(std::ostream& out, size_t record, size_t stride);

// The changed record fields, a record's heading above its first, one line each, before -> after;
// one line when none changed.
void PrintRecordChanges(std::ostream& out, const TableChanges& changes);
// One object per changed field: "record", "offset", "field", "width", "before", "after",
// "before_meaning", "after_meaning".
nlohmann::ordered_json RecordChangesJson(const std::vector<RecordFieldChange>& records);

// The changed record fields, the sixteen delays and the checksum, one line each.
void PrintTableChanges(std::ostream& out, const TableChanges& changes);
// Members "records", "delays", "checksum" and "other_bytes_changed".
nlohmann::ordered_json TableChangesJson(const TableChanges& changes);

// Members "warnings", "board", "setup", "table", "road", "changes" and "calls".
nlohmann::ordered_json DisplayReportJson(const DisplayReport& report);

}  // namespace peimrun
