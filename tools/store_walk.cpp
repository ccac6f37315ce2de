/*
 * Counts the records of a source store the way the conversion's walk visits them, and reads a
 * converted normal-format store header by header. WalkSourceStore steps with BeginVariableWalk,
 * VisitsVariable and NextVariable, tallies each record by its state byte, then records the offset
 * where the walk stopped and why. ReadOutputStore reads the store header, checks that the size
 * field covers at least the header and lies inside the data, and then steps record by record
 * within that size. It clears well_formed and stops at the first header or body that runs past the
 * size field.
 */
#include "tools/store_walk.h"

#include "include/le_access.h"
#include "tools/common/guid.h"
#include "tools/store/reader.h"
#include "tools/variable_meanings.h"
#include "variable/convert_variable_store.h"
#include "variable/variable_store_layout.h"

namespace peimrun {

SourceWalk WalkSourceStore(std::span<const uint8_t> hobData) {
  SourceWalk result;
  // With fewer bytes than a store header, the counts stay zero and end_offset stays 0.
  if (hobData.size() < kStoreHeaderSize) {
    result.end_reason = "the source holds no whole store header";
    return result;
  }
  // The module's own walk, so the counts are the conversion's by construction.
  const VariableWalk walk = BeginVariableWalk(hobData.data(), hobData.data() + hobData.size());
  const uint8_t* h = walk.start;
  for (; VisitsVariable(h, walk); h = NextVariable(h)) {
    const uint8_t state = h[kAuthStateOffset];
    if (state == kVariableStateAdded) {
      ++result.added;
    } else {
      // std::map::operator[] starts each new state at zero, so the first record in a state counts
      // as 1.
      ++result.skipped[state];
    }
  }
  // The offset of the record the walk refused to visit. If no record was visited, this is the
  // walk's start.
  result.end_offset = static_cast<size_t>(h - hobData.data());
  const store::WalkEnd end = store::WhyAuthWalkEnds(h, walk);
  // The marker is read only where a whole header lies in the HOB.
  const uint16_t marker = end == store::WalkEnd::NotAStartMarker ? LoadLe16(h + kAuthStartMarkerOffset) : 0;
  result.end_reason = WalkEndReason(end, marker, "the source HOB");
  return result;
}

OutputStore ReadOutputStore(std::span<const uint8_t> data) {
  OutputStore store;
  if (data.size() < kStoreHeaderSize) {
    store.well_formed = false;
    return store;
  }
  store.size = LoadLe32(data.data() + kStoreSizeOffset);
  store.format = data[kStoreFormatOffset];
  store.state = data[kStoreStateOffset];
  // A size field smaller than the header or larger than the data leaves the variables empty.
  if (store.size < kStoreHeaderSize || store.size > data.size()) {
    store.well_formed = false;
    return store;
  }
  const uint64_t size = store.size;
  uint64_t cursor = kStoreHeaderSize;
  while (cursor < size) {
    const uint64_t d = Align4(cursor);
    // A header that would cross the size field ends the read as malformed.
    if (d + kHeaderSize > size) {
      store.well_formed = false;
      break;
    }
    const uint8_t* header = data.data() + d;
    const uint64_t nameSize = LoadLe32(header + kNameSizeOffset);
    const uint64_t dataSize = LoadLe32(header + kDataSizeOffset);
    // This compares against the bytes left after the header, so no sum can pass size. Both fields
    // are 32-bit values widened to 64 bits, and the check above keeps size - d - kHeaderSize from
    // going below zero.
    if (nameSize + dataSize > size - d - kHeaderSize) {
      store.well_formed = false;
      break;
    }
    StoredVariable variable{};
    variable.offset = static_cast<size_t>(d);
    variable.state = header[kStateOffset];
    variable.attributes = LoadLe32(header + kAttributesOffset);
    variable.vendor = hostlib::LoadGuid(header + kVendorGuidOffset);
    variable.name.assign(header + kHeaderSize, header + kHeaderSize + nameSize);
    variable.data_size = static_cast<uint32_t>(dataSize);
    store.variables.push_back(std::move(variable));
    // The next iteration aligns this cursor again, so any padding after the data is skipped.
    cursor = d + kHeaderSize + nameSize + dataSize;
  }
  return store;
}

}  // namespace peimrun
