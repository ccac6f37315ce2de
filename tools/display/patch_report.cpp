/*
 * Builds and renders the report of one display-patch run. MakeDisplayReport gathers the inputs,
 * the Foundation's call record, the steps read from that record and the byte comparison of the
 * input and output tables. The Print functions render it as text in three sections (inputs, the
 * road of calls and steps, the changes), and the Json functions render the same data as ordered
 * JSON. In JSON, values for a step that did not happen, or for setup bytes the variable is too
 * short to hold, become null rather than zero, so consumers can tell absent from zero.
 */
#include "tools/display/patch_report.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>

#include <nlohmann/json.hpp>

#include "display/vbt_layout.h"
#include "entry/sa_setup.h"
#include "include/le_access.h"
#include "tools/shared/calls_served.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// Every read of the enable and delay bytes is guarded by this check, so a short variable is
// reported as such instead of being indexed past its end.
bool SetupHoldsBytes(const std::vector<uint8_t>& setup) { return setup.size() >= kSaSetupLeastSize; }

// Gives, for example, "installed: " followed by the status name when the step happened, and the
// caller's fixed text otherwise.
std::string StepText(const StatusStep& step, const std::string& done, const std::string& notDone) {
  return step.happened ? done + ": " + StatusName(step.status) : notDone;
}

void PrintInputs(std::ostream& out, const DisplayReport& report) {
  out << "  board          BoardId " << report.board_id << ", BoardSubId " << report.board_sub_id
      << " (board-information HOB)\n";
  out << "  SaSetup        " << report.setup.size() << " bytes";
  if (report.setup_source == "file") {
    out << " from " << Quoted(report.setup_path);
  }
  if (SetupHoldsBytes(report.setup)) {
    out << ": DisplayPatchEnableA (69) = " << unsigned{report.setup[kDisplayPatchEnableAOffset]}
        << ", DisplayPatchEnableB (71) = " << unsigned{report.setup[kDisplayPatchEnableBOffset]}
        << ", PanelPowerOnDelay (72) = " << unsigned{report.setup[kPanelPowerOnDelayOffset]} << " ms";
  } else {
    out << " (too short to hold bytes 69, 71 and 72)";
  }
  out << "\n";
  out << "  display table  " << report.file_size << " bytes, table-size field " << report.table_size_before
      << ", record stride " << report.changes.stride << ", checksum " << Hex(report.checksum_before, 2) << "\n";
}

// PrintCalls receives two headings, at call index 0 and at dispatch_calls. Calls before
// dispatch_calls are listed under the entry point's dispatch and the rest under the policy
// installation.
void PrintRoad(std::ostream& out, const DisplayReport& report) {
  out << "\nCalls served by the emulated PEI Foundation:\n";
  PrintCalls(out, report.calls,
             {{0, "dispatch of PeimEntry:"}, {report.dispatch_calls, "installation of the silicon policy PPI:"}});
  const PatchSteps& steps = report.steps;
  out << "\n";
  out << "  services       "
      << (steps.services_found
              ? "found through the IDT: the module's first call (" + steps.first_call + ") reached the Foundation"
              : "not reached: the module made no call")
      << "\n";
  out << "  setup read     "
      << (steps.setup_read.happened
              ? StatusName(steps.setup_read.status) + ", " + std::to_string(steps.setup_size) + " bytes"
              : "not read")
      << "\n";
  out << "  gate           " << (steps.armed ? "armed: " : "not armed: ") << steps.gate_reason << "\n";
  out << "  notification   " << StepText(steps.notification, "registered on SiliconPolicyPpi", "not registered")
      << "\n";
  out << "  policy         " << StepText(steps.policy, "installed", "not installed") << "\n";
  out << "  callback       "
      << StepText(steps.callback, "PatchDisplayTable ran nested in InstallPpi", "PatchDisplayTable did not run")
      << "\n";
}

std::string FieldValue(const RecordFieldChange& change, uint32_t value, const std::string& meaning) {
  return FieldValueText(change.field, change.width, value, meaning);
}

// Each DelayEntry fills the slot of its entry index with "before -> after". That index must stay
// below kEdpPowerSequenceCount, since it indexes the fixed-size DelayTexts array.
void PrintDelays(std::ostream& out, const TableChanges& changes) {
  DelayTexts texts;
  for (const DelayEntry& entry : changes.delays) {
    texts[entry.entry] = DelayText(entry.before) + " -> " + DelayText(entry.after);
  }
  PrintDelayLines(out, texts);
}

void PrintChanges(std::ostream& out, const DisplayReport& report) {
  out << "\nWhat changed in the display table:\n";
  // Without the callback the patch wrote nothing, so no comparison is listed.
  if (!report.steps.callback.happened) {
    out << "  nothing: the patch callback did not run\n";
    return;
  }
  PrintTableChanges(out, report.changes);
}

// The caller names the flag key ("ran", "installed", ...). Both the status name and the numeric
// status are null when the step did not happen.
nlohmann::ordered_json StepJson(const StatusStep& step, const char* flag) {
  return {{flag, step.happened},
          {"status", step.happened ? nlohmann::ordered_json(StatusName(step.status)) : nlohmann::ordered_json(nullptr)},
          {"status_value", step.happened ? nlohmann::ordered_json(step.status) : nlohmann::ordered_json(nullptr)}};
}

nlohmann::ordered_json SetupJson(const DisplayReport& report) {
  nlohmann::ordered_json setup = {{"source", report.setup_source}, {"size", report.setup.size()}};
  if (report.setup_source == "file") {
    setup["path"] = report.setup_path;
  }
  const bool holds = SetupHoldsBytes(report.setup);
  // Every byte read is guarded by `holds`; a short variable yields null for all three values.
  auto byte = [&](uintptr_t offset) {
    return holds ? nlohmann::ordered_json(report.setup[offset]) : nlohmann::ordered_json(nullptr);
  };
  setup["enable_a"] = byte(kDisplayPatchEnableAOffset);
  setup["enable_b"] = byte(kDisplayPatchEnableBOffset);
  setup["power_on_delay_ms"] = byte(kPanelPowerOnDelayOffset);
  return setup;
}

nlohmann::ordered_json PatchStepsJson(const PatchSteps& steps) {
  nlohmann::ordered_json setupRead = StepJson(steps.setup_read, "read");
  // The size is null when GetVariable was never called, rather than the default 0 held in
  // PatchSteps.
  setupRead["size"] =
      steps.setup_read.happened ? nlohmann::ordered_json(steps.setup_size) : nlohmann::ordered_json(nullptr);
  // "name" is inserted first so that it precedes the step's members in the ordered output.
  nlohmann::ordered_json callback = {{"name", "PatchDisplayTable"}};
  callback.update(StepJson(steps.callback, "ran"));
  return {
      {"services_found", steps.services_found},
      {"first_call", steps.first_call},
      {"setup_read", setupRead},
      {"gate", {{"armed", steps.armed}, {"reason", steps.gate_reason}}},
      {"notification", StepJson(steps.notification, "registered")},
      {"policy", StepJson(steps.policy, "installed")},
      {"callback", callback},
  };
}

}  // namespace

// Splits tenths by integer division: 2105 gives "210.5 ms", and the largest uint16_t, 65535, gives
// "6553.5 ms", well within the 32-byte buffer.
std::string Milliseconds(uint16_t tenths) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u ms", tenths / 10u, tenths % 10u);
  return text;
}

std::string DelayText(uint16_t tenths) { return std::to_string(tenths) + " (" + Milliseconds(tenths) + ")"; }

void PrintDelayLines(std::ostream& out, const DelayTexts& texts) {
  out << "  eDP power-on delays (T1+T3, in 0.1 ms; offset " << kEdpPowerOnDelayOffset << " + 10 x entry)\n";
  // Indexing texts[0] is always valid because DelayTexts is a fixed-size array. When every entry
  // agrees, a single line replaces the per-entry lines.
  if (std::all_of(texts.begin(), texts.end(), [&](const std::string& text) { return text == texts[0]; })) {
    out << "    entries 0-15  " << texts[0] << "\n";
    return;
  }
  for (size_t k = 0; k < texts.size(); ++k) {
    // The entry index is left-aligned in six columns so that the texts line up.
    out << "    entry " << std::left << std::setw(6) << k << texts[k] << "\n";
  }
}

std::string FieldValueText(const std::string& field, int width, uint32_t value, const std::string& meaning) {
  // Two-byte fields print as four hex digits, the "port" field prints in decimal, and any other
  // field prints as two hex digits. For example, an AUX byte 0x40 goes through Hex(0x40, 2).
  const std::string number = width == 2 ? Hex(value, 4) : (field == "port" ? std::to_string(value) : Hex(value, 2));
  return number + " " + meaning;
}

void PrintRecordHeading(std::ostream& out, size_t record, size_t stride) {
  // The offset is the array offset plus record times stride. Record 2 at a 38-byte stride sits 76
  // bytes into the array.
  out << "  record " << record << " (offset " << kChildDeviceArrayOffset + record * stride << ")\n";
}

void PrintRecordChanges(std::ostream& out, const TableChanges& changes) {
  if (changes.records.empty()) {
    out << "  child-device records: no field changed\n";
    return;
  }
  // Starting at kChildDeviceCount, an index no record has, forces a heading before the first
  // change. After that a heading appears only when the record index changes, so changes of one
  // record are expected to be adjacent.
  size_t shown = kChildDeviceCount;
  for (const RecordFieldChange& change : changes.records) {
    if (change.record != shown) {
      shown = change.record;
      PrintRecordHeading(out, shown, changes.stride);
    }
    out << "    " << std::left << std::setw(kFieldNameColumn) << change.field << std::setw(40)
        << FieldValue(change, change.before, change.before_meaning) << "-> "
        << FieldValue(change, change.after, change.after_meaning) << "\n";
  }
}

nlohmann::ordered_json RecordChangesJson(const std::vector<RecordFieldChange>& records) {
  // The result is always an array, empty when no field changed, never null.
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const RecordFieldChange& change : records) {
    json.push_back({{"record", change.record},
                    {"offset", change.offset},
                    {"field", change.field},
                    {"width", change.width},
                    {"before", change.before},
                    {"after", change.after},
                    {"before_meaning", change.before_meaning},
                    {"after_meaning", change.after_meaning}});
  }
  return json;
}

nlohmann::ordered_json TableChangesJson(const TableChanges& changes) {
  nlohmann::ordered_json delays = nlohmann::ordered_json::array();
  for (const DelayEntry& entry : changes.delays) {
    delays.push_back(
        {{"entry", entry.entry}, {"offset", entry.offset}, {"before", entry.before}, {"after", entry.after}});
  }
  return {
      {"records", RecordChangesJson(changes.records)},
      {"delays", delays},
      {"checksum",
       {{"offset", kVbtChecksumOffset},
        {"before", changes.checksum_before},
        {"after", changes.checksum_after},
        {"table_size", changes.table_size},
        {"sums_to_zero", changes.sums_to_zero}}},
      {"other_bytes_changed", changes.other_bytes_changed},
  };
}

void PrintTableChanges(std::ostream& out, const TableChanges& changes) {
  PrintRecordChanges(out, changes);
  PrintDelays(out, changes);
  out << "  checksum (offset " << kVbtChecksumOffset << ")  " << Hex(changes.checksum_before, 2) << " -> "
      << Hex(changes.checksum_after, 2) << "; the " << changes.table_size
      << " bytes covered sum to zero: " << (changes.sums_to_zero ? "yes" : "no") << "\n";
  // The line appears only when bytes outside the records, delays and checksum changed.
  if (changes.other_bytes_changed != 0) {
    out << "  other bytes changed: " << changes.other_bytes_changed << "\n";
  }
}

DisplayReport MakeDisplayReport(const DisplayRunInput& input, const DisplayRunResult& result) {
  DisplayReport report;
  report.board_id = input.board_id;
  report.board_sub_id = input.board_sub_id;
  report.setup = input.setup;
  report.file_size = input.table.size();
  // The table-size field and the checksum byte are read straight from the input. This relies on
  // the table having passed CheckDisplayTable, so that both offsets lie inside it.
  report.table_size_before = LoadLe16(input.table.data() + kVbtTableSizeOffset);
  report.checksum_before = input.table[kVbtChecksumOffset];
  report.calls = result.calls;
  report.dispatch_calls = result.dispatch_calls;
  // The setup is passed so that GateReason can apply the module's own gate to the same bytes the
  // module read.
  report.steps = ReadPatchSteps(result.calls, result.dispatch_calls, std::span<const uint8_t>(input.setup));
  // The record stride shown in both renderings comes from this comparison.
  report.changes = CompareTables(input.table, result.table);
  return report;
}

void PrintDisplayReport(std::ostream& out, const DisplayReport& report) {
  PrintInputs(out, report);
  PrintRoad(out, report);
  PrintChanges(out, report);
}

nlohmann::ordered_json DisplayReportJson(const DisplayReport& report) {
  return {
      {"warnings", report.warnings},
      {"board", {{"id", report.board_id}, {"sub_id", report.board_sub_id}}},
      {"setup", SetupJson(report)},
      {"table",
       {{"file_size", report.file_size},
        {"table_size", report.table_size_before},
        {"stride", report.changes.stride},
        {"checksum", report.checksum_before}}},
      {"road", PatchStepsJson(report.steps)},
      {"changes", TableChangesJson(report.changes)},
      {"calls", CallsJson(report.calls)},
  };
}

}  // namespace peimrun
