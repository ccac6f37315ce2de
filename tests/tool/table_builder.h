// Display tables for the tool tests: every field the board table writes holds a value no
// row writes, so each write shows in a byte-by-byte diff, and the other bytes hold a fixed
// pseudo-random fill so that the checksum has work to do.
#pragma once

#include <cstdint>
#include <vector>

#include "display/vbt_layout.h"
#include "include/le_access.h"

namespace tooltest {

constexpr uint16_t kUntouchedDeviceType = 0x1234;
constexpr uint8_t kUntouchedPort = 3;
constexpr uint8_t kUntouchedAux = 0x10;
constexpr uint16_t kUntouchedDelay = 777;

struct TableShape {
  size_t file_size = 1800;
  size_t table_size = 1800;  // the size field
  uint8_t stride = 38;
  uint32_t seed = 1;
  bool fix_checksum = true;
};

inline std::vector<uint8_t> BuildTable(const TableShape& shape) {
  std::vector<uint8_t> table(shape.file_size);
  uint32_t state = shape.seed;
  for (uint8_t& byte : table) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  if (table.size() > kVbtChecksumOffset) {
    StoreLe16(table.data() + kVbtTableSizeOffset, static_cast<uint16_t>(shape.table_size));
  }
  if (table.size() > kChildDeviceStrideOffset) {
    table[kChildDeviceStrideOffset] = shape.stride;
  }
  if (shape.stride >= kChildDeviceLeastStride && PatchedRecordsEnd(shape.stride) <= table.size()) {
    for (size_t k = 0; k < kChildDeviceCount; ++k) {
      uint8_t* record = table.data() + kChildDeviceArrayOffset + k * shape.stride;
      StoreLe16(record + kChildDeviceTypeOffset, kUntouchedDeviceType);
      record[kChildDevicePortOffset] = kUntouchedPort;
      record[kChildDeviceLspconOffset] = 0x00;
      record[kChildDeviceAuxChannelOffset] = kUntouchedAux;
      record[kChildDeviceTypeCOffset] = 0x00;
    }
  }
  if (kEdpDelayEnd <= table.size()) {
    for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
      StoreLe16(table.data() + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing, kUntouchedDelay);
    }
  }
  if (shape.fix_checksum && shape.table_size > kVbtChecksumOffset && shape.table_size <= table.size()) {
    uint8_t sum = 0;
    for (size_t i = 0; i < shape.table_size; ++i) {
      sum = static_cast<uint8_t>(sum + table[i]);
    }
    table[kVbtChecksumOffset] = static_cast<uint8_t>(table[kVbtChecksumOffset] - sum);
  }
  return table;
}

inline uint8_t SumOf(const std::vector<uint8_t>& table, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum = static_cast<uint8_t>(sum + table[i]);
  }
  return sum;
}

}  // namespace tooltest
