// What a run of the module changed in a display table, field by field, from copies taken
// before and after. Both copies must have passed CheckDisplayTable and be the same length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "display/vbt_layout.h"

namespace peimrun {

struct RecordFieldChange {
  size_t record;
  size_t offset;  // in the table
  std::string field;
  int width;  // bytes
  uint32_t before;
  uint32_t after;
  std::string before_meaning;
  std::string after_meaning;
};

struct DelayEntry {
  size_t entry;
  size_t offset;
  uint16_t before;  // 0.1 ms
  uint16_t after;
};

struct TableChanges {
  size_t stride = 0;
  std::vector<RecordFieldChange> records;  // record order, then field order
  std::array<DelayEntry, kEdpPowerSequenceCount> delays{};
  uint8_t checksum_before = 0;
  uint8_t checksum_after = 0;
  size_t table_size = 0;           // the size field after the run
  bool sums_to_zero = false;       // the covered bytes after the run
  size_t other_bytes_changed = 0;  // bytes outside every field above
};

// A child-device record field the board rows write: its name in the reports, its offset in
// the record, its width in bytes and words for a value of it.
struct RecordField {
  const char* name;
  size_t offset;
  int width;
  std::string (*meaning)(uint32_t value);
};

// Device type, port, LSPCON flags (byte 23), AUX channel, Type-C flags (byte 33): record order.
std::span<const RecordField> RecordFields();

// The field's value in `table`, whose bytes at `offset` must lie inside it.
uint32_t LoadField(std::span<const uint8_t> table, size_t offset, int width);

TableChanges CompareTables(std::span<const uint8_t> before, std::span<const uint8_t> after);

// Sum modulo 256 of the first `length` bytes.
uint8_t ByteSum(std::span<const uint8_t> bytes, size_t length);

}  // namespace peimrun
