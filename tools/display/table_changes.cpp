/*
 * Diffs two same-length copies of a display table field by field. For records up to
 * kLastPatchedRecord, the fields the board rows write are walked at the after copy's stride. Every
 * eDP power-on delay entry is recorded whether or not it changed, and the checksum and covered sum
 * are taken from the after copy. Each byte those fields cover is marked known, so any other byte
 * that differs is only counted, not named.
 */
#include "tools/display/table_changes.h"

#include "include/le_access.h"
#include "tools/display/field_words.h"

namespace peimrun {

namespace {

// The order here sets the order of changes and shown fields. Every width is 1 or 2, which are the
// only widths LoadField distinguishes.
const RecordField kRecordFields[] = {
    {"device type", kChildDeviceTypeOffset, 2, [](uint32_t v) { return DeviceTypeMeaning(static_cast<uint16_t>(v)); }},
    {"port", kChildDevicePortOffset, 1, [](uint32_t v) { return PortMeaning(static_cast<uint8_t>(v)); }},
    {"LSPCON flags", kChildDeviceLspconOffset, 1,
     [](uint32_t v) { return LspconFlagsMeaning(static_cast<uint8_t>(v)); }},
    {"AUX channel", kChildDeviceAuxChannelOffset, 1,
     [](uint32_t v) { return AuxChannelMeaning(static_cast<uint8_t>(v)); }},
    {"Type-C flags", kChildDeviceTypeCOffset, 1, [](uint32_t v) { return TypeCFlagsMeaning(static_cast<uint8_t>(v)); }},
};

// Nothing here checks bounds; offsets stay inside known because both copies passed
// CheckDisplayTable and have the same length.
void MarkKnown(std::vector<bool>& known, size_t offset, int width) {
  for (int i = 0; i < width; ++i) {
    known[offset + static_cast<size_t>(i)] = true;
  }
}

}  // namespace

std::span<const RecordField> RecordFields() { return kRecordFields; }

uint32_t LoadField(std::span<const uint8_t> table, size_t offset, int width) {
  return width == 2 ? LoadLe16(table.data() + offset) : table[offset];
}

uint8_t ByteSum(std::span<const uint8_t> bytes, size_t length) {
  uint8_t sum = 0;
  // The loop stops at length or at the span's end, whichever comes first, and the addition wraps
  // modulo 256: 0xF0 plus 0x20 gives 0x10.
  for (size_t i = 0; i < length && i < bytes.size(); ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

TableChanges CompareTables(std::span<const uint8_t> before, std::span<const uint8_t> after) {
  TableChanges changes;
  std::vector<bool> known(after.size(), false);
  // Both copies are walked at the after copy's stride.
  changes.stride = after[kChildDeviceStrideOffset];

  // A table that passed CheckDisplayTable holds the records up to the last one a board row
  // writes, and no more need lie in it.
  for (size_t k = 0; k <= kLastPatchedRecord; ++k) {
    const size_t record = kChildDeviceArrayOffset + k * changes.stride;
    for (const RecordField& field : kRecordFields) {
      const size_t offset = record + field.offset;
      MarkKnown(known, offset, field.width);
      const uint32_t was = LoadField(before, offset, field.width);
      const uint32_t now = LoadField(after, offset, field.width);
      if (was != now) {
        changes.records.push_back(
            {k, offset, field.name, field.width, was, now, field.meaning(was), field.meaning(now)});
      }
    }
  }

  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    const size_t offset = kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing;
    MarkKnown(known, offset, 2);
    // Every delay entry is stored, changed or not, so the reports can list all
    // kEdpPowerSequenceCount entries with their before and after values.
    changes.delays[k] = {k, offset, LoadLe16(before.data() + offset), LoadLe16(after.data() + offset)};
  }

  MarkKnown(known, kVbtChecksumOffset, 1);
  changes.checksum_before = before[kVbtChecksumOffset];
  changes.checksum_after = after[kVbtChecksumOffset];
  changes.table_size = LoadLe16(after.data() + kVbtTableSizeOffset);
  // The after copy is summed over its own table-size field, not the before copy's.
  changes.sums_to_zero = ByteSum(after, changes.table_size) == 0;

  // A differing byte inside a known field is already reported through that field, so it is not
  // counted again here.
  for (size_t i = 0; i < after.size(); ++i) {
    if (!known[i] && before[i] != after[i]) {
      ++changes.other_bytes_changed;
    }
  }
  return changes;
}

}  // namespace peimrun
