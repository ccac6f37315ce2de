// Checks of the files a user hands the tool, made before the module sees a byte of them.
// Pure functions over the file's bytes (no I/O), so that they can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace peimrun {

enum class StoreContainer { RawStore, FirmwareVolume };

// Where an authenticated variable store lies in a file: `size` is its own size field, and
// [offset, offset + size) is inside the file.
struct StoreLocation {
  StoreContainer container;
  size_t offset;
  size_t size;
};

// The store in `file` (a raw authenticated store, or a firmware volume holding one), or the
// reason in words why the file cannot be converted.
std::variant<StoreLocation, std::string> LocateVariableStore(std::span<const uint8_t> file);

// The reason in words why the module cannot be run on `vbt`, or none when every byte the
// module reads or writes lies inside the file and the table-size field covers the checksum.
std::optional<std::string> CheckDisplayTable(std::span<const uint8_t> vbt);

// The largest store a GUID HOB can carry: the 16-bit HOB length holds header and store.
constexpr size_t kLargestHobStore = 0xFFF8 - 24;

}  // namespace peimrun
