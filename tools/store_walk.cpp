#include "tools/store_walk.h"

#include <algorithm>
#include <cstring>

#include "include/le_access.h"
#include "tools/text.h"
#include "variable/variable_store_layout.h"

namespace peimrun {

namespace {

uint64_t AlignUp4(uint64_t x) { return (x + 3) & ~uint64_t{3}; }

bool HasUnsetFields(const uint8_t* h) {
  return h[kAuthStateOffset] == kVariableStateUnset || LoadLe32(h + kAuthDataSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kAuthNameSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kAuthAttributesOffset) == kVariableFieldUnset;
}

}  // namespace

SourceWalk WalkSourceStore(std::span<const uint8_t> hobData) {
  SourceWalk walk;
  const uint64_t limit = hobData.size();
  if (limit < kStoreHeaderSize) {
    walk.end_reason = "the source holds no whole store header";
    return walk;
  }
  // The HOB's data starts 8-byte aligned, so offsets align as the module's addresses do.
  const uint64_t size = LoadLe32(hobData.data() + kStoreSizeOffset);
  const uint64_t end = size >= limit ? limit : std::min(AlignUp4(size), limit);
  uint64_t h = AlignUp4(kStoreHeaderSize);
  for (;;) {
    walk.end_offset = static_cast<size_t>(h);
    if (h >= end) {
      walk.end_reason = "reached the end of the store";
      return walk;
    }
    if (limit - h < kAuthHeaderSize) {
      walk.end_reason = "a variable header would cross the end of the source HOB";
      return walk;
    }
    const uint8_t* header = hobData.data() + h;
    const uint16_t marker = LoadLe16(header + kAuthStartMarkerOffset);
    if (marker != kVariableStartMarker) {
      walk.end_reason = "start marker " + Hex(marker, 4) + " is not " + Hex(kVariableStartMarker, 4);
      return walk;
    }
    const uint64_t room = limit - h - kAuthHeaderSize;
    const bool unset = HasUnsetFields(header);
    const uint64_t rawName = LoadLe32(header + kAuthNameSizeOffset);
    const uint64_t rawData = LoadLe32(header + kAuthDataSizeOffset);
    const uint64_t stepName = unset ? 0 : rawName;
    const uint64_t stepData = unset ? 0 : rawData;
    const uint8_t state = header[kAuthStateOffset];
    const bool added = state == VariableStateAdded;
    if (stepName + stepData > room || (added && rawName + rawData > room)) {
      walk.end_reason = "a variable's name and data would cross the end of the source HOB";
      return walk;
    }
    if (added) {
      ++walk.added;
    } else {
      ++walk.skipped[state];
    }
    h = AlignUp4(h + kAuthHeaderSize + stepName + stepData);
  }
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
  if (store.size < kStoreHeaderSize || store.size > data.size()) {
    store.well_formed = false;
    return store;
  }
  const uint64_t size = store.size;
  uint64_t cursor = kStoreHeaderSize;
  while (cursor < size) {
    const uint64_t d = AlignUp4(cursor);
    if (d + kHeaderSize > size) {
      store.well_formed = false;
      break;
    }
    const uint8_t* header = data.data() + d;
    const uint64_t nameSize = LoadLe32(header + kNameSizeOffset);
    const uint64_t dataSize = LoadLe32(header + kDataSizeOffset);
    if (nameSize + dataSize > size - d - kHeaderSize) {
      store.well_formed = false;
      break;
    }
    StoredVariable variable{};
    variable.offset = static_cast<size_t>(d);
    variable.state = header[kStateOffset];
    variable.attributes = LoadLe32(header + kAttributesOffset);
    std::memcpy(&variable.vendor, header + kVendorGuidOffset, sizeof(EFI_GUID));
    variable.name.assign(header + kHeaderSize, header + kHeaderSize + nameSize);
    variable.data_size = static_cast<uint32_t>(dataSize);
    store.variables.push_back(std::move(variable));
    cursor = d + kHeaderSize + nameSize + dataSize;
  }
  return store;
}

}  // namespace peimrun
