/*
 * Renders a ConvertReport as a text report or as one ordered JSON object. The text names the
 * source store and what part of it was converted. It lists the served calls in two sections, split
 * at registration_calls, then gives the callback's outcome. Next come the carried-over variables
 * when a store was read, then the skipped states and where the source walk stopped, and finally
 * the write. The JSON holds the same facts, with null for a callback that did not run or a missing
 * store.
 */
#include "tools/variables/convert_report.h"

#include <algorithm>
#include <iomanip>

#include "tools/shared/calls_served.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/variables/store_words.h"

namespace peimrun {

namespace {

std::string ConvertedName(ConvertedPart converted) {
  return converted == ConvertedPart::WholeStore ? "whole store" : "used part";
}

}  // namespace

namespace {

void PrintSkipped(std::ostream& out, const SourceWalk& walk) {
  out << "Skipped: ";
  // With nothing skipped, "none" is printed and the loop below adds nothing before the newline.
  if (walk.skipped.empty()) {
    out << "none";
  }
  bool first = true;
  // The std::map is ordered by state byte, so skipped states print in ascending order.
  for (const auto& [state, count] : walk.skipped) {
    // For example, two records in state 0x3D give "2 deleted (0x3D)".
    out << (first ? "" : ", ") << count << " " << VariableStateName(state) << " (" << Hex(state, 2) << ")";
    first = false;
  }
  out << "\n";
  out << "The walk of the source stopped at offset " << walk.end_offset << ": " << walk.end_reason << "\n";
}

}  // namespace

void PrintConvertReport(std::ostream& out, const ConvertReport& report) {
  out << "peim-run convert: " << Quoted(report.input) << " -> " << Quoted(report.output) << "\n";
  out << "  source         authenticated variable store at offset " << report.location.offset << " ("
      << StoreContainerName(report.location.container) << "), " << report.location.size << " bytes, format "
      << Hex(report.source_format, 2) << " (" << StoreFormatName(report.source_format) << "), state "
      << Hex(report.source_state, 2) << " (" << StoreStateName(report.source_state) << ")\n";
  out << "  converted      ";
  if (report.converted == ConvertedPart::WholeStore) {
    out << "the whole store (its used part is " << report.used_size << " bytes)\n";
  } else {
    // The used-part case prints both sizes, so the reader sees why the whole store was not used.
    out << "the used part only, " << report.used_size << " bytes with its size field set so: the declared "
        << report.location.size << " bytes do not fit a HOB (at most " << kLargestHobStore << ")\n";
  }

  out << "\nCalls served by the emulated PEI Foundation:\n";
  // Each section is keyed by the index of its first call: 0 for registration, and
  // registration_calls for the memory installation.
  PrintCalls(out, report.run.calls,
             {{0, "registration of VariableStoreNotify by the tool:"},
              {report.run.registration_calls, "installation of permanent memory:"}});
  out << "\n  callback       ";
  if (report.run.callback_status) {
    out << "ConvertVariableStore ran when permanent memory was installed: " << StatusName(*report.run.callback_status)
        << "\n";
  } else {
    out << "ConvertVariableStore did not run\n";
  }

  // The variable list appears only when a created store was read.
  if (report.store) {
    PrintStoreVariables(out, *report.store);
  }
  PrintSkipped(out, report.walk);
  // The write line needs both flags. RunConvert sets written only after a store passed its checks.
  if (report.written && report.store) {
    out << "\nwrote " << Quoted(report.output) << ": normal-format store of " << report.store->size << " bytes, "
        << report.store->variables.size() << " variables\n";
  }
}

nlohmann::ordered_json ConvertReportJson(const ConvertReport& report) {
  const std::optional<EFI_STATUS>& status = report.run.callback_status;
  nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
  // Entries follow the map's ascending state order, as in the text report.
  for (const auto& [state, count] : report.walk.skipped) {
    skipped.push_back({{"state", state}, {"meaning", VariableStateName(state)}, {"count", count}});
  }
  nlohmann::ordered_json document = {
      {"command", "convert"},
      {"input", report.input},
      {"output", report.output},
      {"written", report.written},
      {"source",
       {{"container", StoreContainerName(report.location.container)},
        {"offset", report.location.offset},
        {"size", report.location.size},
        {"used_size", report.used_size},
        {"converted", ConvertedName(report.converted)},
        {"format", report.source_format},
        {"state", report.source_state}}},
      {"callback",
       {{"name", "ConvertVariableStore"},
        {"ran", status.has_value()},
        {"status", status ? nlohmann::ordered_json(StatusName(*status)) : nlohmann::ordered_json(nullptr)},
        {"status_value", status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json(nullptr)}}},
  };
  if (report.store) {
    document["store"] = {
        {"size", report.store->size}, {"format", report.store->format}, {"state", report.store->state}};
    document["variables"] = StoreVariablesJson(*report.store);
  } else {
    // Without a store, "store" is null and "variables" is an empty array rather than missing, so
    // the keys are always present.
    document["store"] = nullptr;
    document["variables"] = nlohmann::ordered_json::array();
  }
  document["skipped"] = skipped;
  document["walk"] = {
      {"added", report.walk.added}, {"end_offset", report.walk.end_offset}, {"end_reason", report.walk.end_reason}};
  document["calls"] = CallsJson(report.run.calls);
  return document;
}

}  // namespace peimrun
