/*
 * Builds changed copies of a file holding a variable store; the input bytes are never written.
 * SetVariable appends an authenticated record after marking older added copies as deleted,
 * DeleteVariable clears the state bits of every live copy of a variable, and UsedPart trims a
 * store to its used part. Each one starts from ReadStore, through CheckHealthy or CheckWritable
 * where a store header must be healthy. SetVariable reads its result back and refuses it unless
 * the new record is the last one the walk reaches.
 */
#include "tools/store/writer.h"

#include <algorithm>
#include <string>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/store/find_variable.h"
#include "tools/store/reader.h"
#include "variable/variable_store_layout.h"

namespace store {

namespace {

using hostlib::Error;
using hostlib::Result;

// A name the store can hold: whole UTF-16 units, at least one before the terminator, which
// ends it and appears nowhere earlier.
bool IsTerminatedName(const std::vector<uint8_t>& name) {
  // For example, "A" is held as 41 00 00 00: four bytes, an even count, and a final zero unit.
  if (name.size() < 4 || name.size() % 2 != 0 || LoadLe16(name.data() + name.size() - 2) != 0) {
    return false;
  }
  // NameUnits stops at the first terminator, so an earlier NUL gives fewer units: the 8 bytes of
  // "A\0B\0" give 1 unit, where 3 are needed.
  return NameUnits(name).size() == name.size() / 2 - 1;
}

// The store read, when its header says firmware would write to it.
Result<StoreContents> CheckHealthy(std::span<const uint8_t> file, const StoreLocation& location) {
  Result<StoreContents> contents = ReadStore(file, location);
  if (!contents) {
    return contents;
  }
  // Both bytes must hold their exact values; a store whose header has cleared further bits is
  // refused.
  if (contents->format_byte != kStoreFormatted || contents->state_byte != kStoreHealthy) {
    return Error{"the store header is not healthy: format byte " + hostlib::Hex(contents->format_byte, 2) + " (" +
                 hostlib::Hex(kStoreFormatted, 2) + " is formatted), state byte " +
                 hostlib::Hex(contents->state_byte, 2) + " (" + hostlib::Hex(kStoreHealthy, 2) + " is healthy)"};
  }
  return contents;
}

Result<StoreContents> CheckWritable(std::span<const uint8_t> file, const StoreLocation& location) {
  // Only authenticated records can be encoded, so a normal-format store is refused before it is
  // read.
  if (location.format != StoreFormat::Authenticated) {
    return Error{"the store is not in the authenticated format"};
  }
  return CheckHealthy(file, location);
}

}  // namespace

std::vector<uint8_t> EncodeAuthVariable(const NewVariable& variable) {
  // Starting from zeros leaves the reserved byte, the monotonic count, the time stamp and the
  // public key index all zero.
  std::vector<uint8_t> record(kAuthHeaderSize, 0);
  uint8_t* h = record.data();
  StoreLe16(h + kAuthStartMarkerOffset, kVariableStartMarker);
  h[kAuthStateOffset] = kVariableStateAdded;
  StoreLe32(h + kAuthAttributesOffset, variable.attributes);
  StoreLe32(h + kAuthNameSizeOffset, static_cast<uint32_t>(variable.name.size()));
  StoreLe32(h + kAuthDataSizeOffset, static_cast<uint32_t>(variable.data.size()));
  hostlib::StoreGuid(h + kAuthVendorGuidOffset, variable.vendor);
  record.insert(record.end(), variable.name.begin(), variable.name.end());
  record.insert(record.end(), variable.data.begin(), variable.data.end());
  return record;
}

Result<SetOutcome> SetVariable(std::span<const uint8_t> file, const StoreLocation& location,
                               const NewVariable& variable) {
  if (!IsTerminatedName(variable.name)) {
    return Error{"the variable name is not a NUL-terminated UTF-16 name"};
  }
  if (variable.attributes == kVariableFieldUnset) {
    return Error{"attributes 0xFFFFFFFF read as erased flash: the record would count as a bare header"};
  }
  const Result<StoreContents> contents = CheckWritable(file, location);
  if (!contents) {
    return Error{contents.error()};
  }
  const size_t used = contents->used_size;
  // The walk stopped inside an added record that claims more bytes than the walk stepped over, so
  // a record appended at used_size would lie past the walk's stopping point.
  if (contents->end_offset < used) {
    return Error{"the walk stops at offset " + std::to_string(contents->end_offset) +
                 ", inside an added record that claims bytes up to offset " + std::to_string(used) +
                 ": a record appended after it would not be reached"};
  }
  // The new record starts on a 4-byte boundary, for example at 0x1F8 when the used part ends at
  // 0x1F6. Checking start against size first keeps `size - start` from wrapping.
  const size_t start = Align4(used);
  const uint64_t recordSize = uint64_t{kAuthHeaderSize} + variable.name.size() + variable.data.size();
  if (start > contents->size || recordSize > contents->size - start) {
    return Error{"no room: the store's used part ends at offset " + std::to_string(used) + " of " +
                 std::to_string(contents->size) + " bytes, and the new record needs " + std::to_string(recordSize) +
                 " bytes"};
  }
  // ReadStore has already confirmed that [offset, offset + size) lies inside the file.
  const std::span<const uint8_t> storeBytes = file.subspan(location.offset, location.size);
  // The scan starts at `used`, not `start`, so the alignment gap before the new record must be
  // erased as well.
  const auto notErased = std::find_if(storeBytes.begin() + static_cast<std::ptrdiff_t>(used), storeBytes.end(),
                                      [](uint8_t b) { return b != kErasedByte; });
  if (notErased != storeBytes.end()) {
    return Error{"no room: the free space after the used part (offset " + std::to_string(used) +
                 ") is not erased: byte " + hostlib::Hex(*notErased, 2) + " at offset " +
                 std::to_string(notErased - storeBytes.begin()) + " of the store"};
  }

  SetOutcome outcome;
  outcome.file.assign(file.begin(), file.end());
  uint8_t* storeOut = outcome.file.data() + location.offset;
  // Only records in state 0x3F are marked here, and each goes straight to 0x3C; copies in deleted
  // transition (0x3E) are left as they are.
  for (const VariableRecord& record : contents->records) {
    if (record.state == kVariableStateAdded && hostlib::SameGuid(record.vendor, variable.vendor) &&
        SameName(record.name, variable.name)) {
      storeOut[record.offset + kAuthStateOffset] = kVariableStateDeletedAfterTransition;
      outcome.deleted.push_back(record.offset);
    }
  }
  const std::vector<uint8_t> encoded = EncodeAuthVariable(variable);
  // The bytes between `used` and `start` are left as 0xFF.
  std::copy(encoded.begin(), encoded.end(), storeOut + start);
  outcome.record_offset = start;
  outcome.record_size = encoded.size();
  outcome.used_before = used;

  // The new record must be what the walk now ends with; anything else is a fault here.
  const Result<StoreContents> after = ReadStore(outcome.file, location);
  // The expected used part is the new record's end rounded up to 4 and clamped to the store: a
  // 0x53-byte record at 0x1F8 ends at 0x24B, giving 0x24C.
  if (!after || after->records.empty() || after->records.back().offset != start ||
      after->used_size != std::min<size_t>(Align4(start + encoded.size()), contents->size)) {
    return Error{"the appended record does not end the store's used part when read back"};
  }
  outcome.used_after = after->used_size;
  return outcome;
}

Result<DeleteOutcome> DeleteVariable(std::span<const uint8_t> file, const StoreLocation& location,
                                     std::span<const uint8_t> name, const EFI_GUID& vendor) {
  // Only header health is required here, so stores in either format are accepted.
  const Result<StoreContents> contents = CheckHealthy(file, location);
  if (!contents) {
    return Error{contents.error()};
  }
  DeleteOutcome outcome;
  outcome.file.assign(file.begin(), file.end());
  // The state byte sits at the same offset in both record headers.
  static_assert(kAuthStateOffset == kStateOffset);
  uint8_t* storeOut = outcome.file.data() + location.offset;
  for (const VariableRecord& record : contents->records) {
    if (IsLiveCopy(record, name, vendor)) {
      // Flash bits are only ever cleared: 0x3F and 0x3E both become 0x3C.
      storeOut[record.offset + kAuthStateOffset] = record.state & kVariableStateDeletedAfterTransition;
      outcome.deleted.push_back({record.offset, record.state});
    }
  }
  // When no live copy matches, the call is refused and no changed file is returned.
  if (outcome.deleted.empty()) {
    return Error{"no added record has this name and vendor GUID"};
  }
  return outcome;
}

Result<std::vector<uint8_t>> UsedPart(std::span<const uint8_t> file, const StoreLocation& location) {
  const Result<StoreContents> contents = ReadStore(file, location);
  if (!contents) {
    return Error{contents.error()};
  }
  // used_size is never past the store's size, so this range lies inside the file.
  const auto storeBytes = file.subspan(location.offset, contents->used_size);
  std::vector<uint8_t> part(storeBytes.begin(), storeBytes.end());
  // The size field is rewritten to the new length, so the cut store passes ReadStore's check that
  // its size field equals its location's size.
  StoreLe32(part.data() + kStoreSizeOffset, static_cast<uint32_t>(part.size()));
  return part;
}

}  // namespace store
