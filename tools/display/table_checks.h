// Checks of the files a user hands the tool, made before the module sees a byte of them.
// Pure functions over the file's bytes (no I/O), so that they can be fuzzed. Variable stores
// are located by the store library (tools/store/locate.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace peimrun {

// The reason in words why the module cannot be run on `vbt`, or none when every byte the
// module reads or writes lies inside the file and the table-size field covers the checksum.
std::optional<std::string> CheckDisplayTable(std::span<const uint8_t> vbt);

}  // namespace peimrun
