// The variables of a store the conversion wrote, in words: what `convert` and `firmware` both
// list of a converted store.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "tools/variables/store_walk.h"

namespace peimrun {

// "Variables carried over": each variable of a converted store, one line each.
void PrintStoreVariables(std::ostream& out, const OutputStore& store);
nlohmann::ordered_json StoreVariablesJson(const OutputStore& store);

}  // namespace peimrun
