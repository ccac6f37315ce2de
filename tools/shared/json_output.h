// How every command prints its one JSON document.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

namespace peimrun {

// Bytes that are not UTF-8 (a path, a variable name) are replaced rather than refused.
inline void PrintJson(std::ostream& out, const nlohmann::ordered_json& document) {
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace peimrun
