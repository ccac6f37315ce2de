// The report of `peim-run firmware`: the inputs, the prepared image, the stand-in's steps,
// what the firmware made of the table and the store, and the agreement with the emulated run,
// as text or as one JSON document.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/display/table_changes.h"
#include "tools/firmware/emulated_comparison.h"
#include "tools/firmware/firmware_command.h"
#include "tools/firmware/firmware_run.h"
#include "tools/firmware/prepared_image.h"
#include "tools/variables/store_walk.h"

namespace peimrun {

struct FirmwareReport {
  const FirmwareOptions* options = nullptr;
  std::vector<std::string> warnings;
  std::string form;  // of the module booted: "pe32" or "te"
  PreparedImage image;
  std::optional<std::vector<uint8_t>> setup;  // none: booted with no "SaSetup"
  bool setup_deleted = false;                 // none, and the variables held it
  std::vector<uint8_t> table;                 // the table as given
  BootResult boot;
  TableChanges changes;  // from the table given to the firmware's
  OutputStore store;     // the firmware's converted store
  EmulatedComparison emulated;
  std::optional<std::string> kept;  // the --keep folder
};

void PrintFirmwareReport(std::ostream& out, const FirmwareReport& report);
nlohmann::ordered_json FirmwareReportJson(const FirmwareReport& report);

// The document of a boot that gave no result: the inputs as far as they were read, and
// "failure" (see BootFailureJson); "emulated", "changes" and "store" are null.
struct BootFailure;
nlohmann::ordered_json FailedBootJson(const FirmwareReport& report, const BootFailure& failure);

// The counts of a boot under --count-instructions, and what one boot's counts give: the store
// conversion, its notification less a quick one's.
struct BootCounts {
  std::vector<std::pair<std::string, uint32_t>> measured;
  std::optional<uint32_t> store_conversion;
};
BootCounts CountsOf(const BootResult& boot);

}  // namespace peimrun
