// What `peim-run firmware` sets beside the firmware's result: `patch` and `convert` run on the
// emulated Foundation with the same inputs, compared byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/display/patch_run.h"

namespace peimrun {

inline constexpr char kAgrees[] = "agrees";

struct EmulatedComparison {
  std::string gate;             // the emulated run's gate, in words
  std::string table_agreement;  // kAgrees, or how the tables differ
  std::string store_agreement;  // kAgrees, or how the converted stores differ
  bool Agrees() const { return table_agreement == kAgrees && store_agreement == kAgrees; }
};

// `bootedVars` is the variables image as the firmware left it: `convert` reads what it booted.
EmulatedComparison CompareWithEmulatedRun(const DisplayRunInput& input, std::span<const uint8_t> firmwareTable,
                                          std::span<const uint8_t> firmwareStore, std::span<const uint8_t> bootedVars);

// kAgrees, or how the two differ: the count of differing bytes and the first offset, or both
// sizes; "the emulated run made none" without an emulated result.
std::string Agreement(std::span<const uint8_t> firmware, const std::optional<std::vector<uint8_t>>& emulated);

}  // namespace peimrun
