// The built-in sample platform that `peim-run boot` runs the module on: a display table made
// here from the layouts the module reads, a board the board table lists, and setup that
// opens the gate.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/shared/setup_options.h"

namespace peimrun {

// A board with a row in the board table; sub-identifier 96 makes the row set the Type-C flag.
constexpr uint16_t kSampleBoardId = 4;
constexpr uint16_t kSampleBoardSubId = 96;
constexpr uint8_t kSampleEnableA = 1;
constexpr uint8_t kSampleEnableB = 1;
constexpr uint8_t kSamplePowerOnDelayMs = 200;
// `boot`'s values for the setup options not given.
inline constexpr SetupDefaults kSampleSetup{kSampleEnableA, kSampleEnableB, kSamplePowerOnDelayMs};

constexpr uint16_t kSampleTableSize = 0x0700;
constexpr uint8_t kSampleRecordStride = 38;
// What the sample table holds in every eDP power-on delay field before a patch, in 0.1 ms:
// 210 ms, a panel's power-on (T1+T3) as the eDP standard bounds it.
constexpr uint16_t kSampleTablePowerOnDelay = 2100;

// A whole display table: signature, size field covering the table, valid checksum, a data
// area whose blocks run back to back to the table's end, eight child-device records (eDP
// panel, HDMI, two DisplayPort, four empty) and sixteen eDP power sequences. Every other
// byte is zero. `peim-run boot` runs the module on it and `peim-run sample-table` writes it.
std::vector<uint8_t> SampleDisplayTable();

}  // namespace peimrun
