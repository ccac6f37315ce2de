// The report of `peim-run convert`: where the store came from, the calls served, the variables
// carried over and what the conversion skipped, as text or as one JSON object.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/input_files.h"
#include "tools/store_walk.h"
#include "tools/variable_run.h"

namespace peimrun {

struct ConvertReport {
  std::string input;
  std::string output;
  StoreLocation location{};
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
