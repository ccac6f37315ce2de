// The report of `peim-run convert`: where the store came from, the calls served, the variables
// carried over and what the conversion skipped, as text or as one JSON object.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/store/locate.h"
#include "tools/variables/conversion_run.h"
#include "tools/variables/store_variables.h"
#include "tools/variables/store_walk.h"

namespace peimrun {

// What of the source store went into the HOB: all of it, or only its used part when the
// declared store is too large for a HOB.
enum class ConvertedPart { WholeStore, UsedPart };

struct ConvertReport {
  std::string input;
  std::string output;
  store::StoreLocation location{};
  size_t used_size = 0;  // up to the first record that does not start with 0x55AA
  ConvertedPart converted = ConvertedPart::WholeStore;
  uint8_t source_format = 0;
  uint8_t source_state = 0;
  ConversionResult run;
  SourceWalk walk;
  std::optional<OutputStore> store;  // none when no store was created
  bool written = false;
};

void PrintConvertReport(std::ostream& out, const ConvertReport& report);
nlohmann::ordered_json ConvertReportJson(const ConvertReport& report);

}  // namespace peimrun
