// The Foundation's record of served calls, as a numbered list and as JSON.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emu/foundation.h"

namespace peimrun {

// A stretch of the record that one action of the platform started.
struct CallPhase {
  size_t first_call;
  std::string title;
};

void PrintCalls(std::ostream& out, const std::vector<emu::ServiceCall>& calls, const std::vector<CallPhase>& phases);

nlohmann::ordered_json CallsJson(const std::vector<emu::ServiceCall>& calls);

}  // namespace peimrun
