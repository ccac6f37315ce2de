// One run of the module on a display table: the emulated platform built around the table,
// the entry point dispatched, then the silicon policy PPI installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emu/foundation.h"

namespace peimrun {

struct DisplayRunInput {
  std::vector<uint8_t> table;  // must have passed CheckDisplayTable
  uint16_t board_id = 0;
  uint16_t board_sub_id = 0;
  std::vector<uint8_t> setup;  // the whole "SaSetup" variable
  bool setup_present = true;   // false: no "SaSetup" at all, `setup` unused
};

struct DisplayRunResult {
  std::vector<uint8_t> table;  // as the module left it
  std::vector<emu::ServiceCall> calls;
  size_t dispatch_calls = 0;  // how many of `calls` the entry point made
};

DisplayRunResult RunDisplayPatch(const DisplayRunInput& input);

}  // namespace peimrun
