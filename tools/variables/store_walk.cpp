#include "tools/variables/store_walk.h"

#include "include/le_access.h"
#include "tools/common/guid.h"
#include "tools/store/reader.h"
#include "tools/variables/store_words.h"
#include "variable/convert_variable_store.h"
#include "variable/variable_store_layout.h"

namespace peimrun {

SourceWalk WalkSourceStore(std::span<const uint8_t> hobData) {
  SourceWalk result;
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
      ++result.skipped[state];
    }
  }
  result.end_offset = static_cast<size_t>(h - hobData.data());
  const store::WalkEnd end = store::WhyAuthWalkEnds(h, walk);
  // The marker is read only where a whole header lies in the HOB.
  const uint16_t marker = end == store::WalkEnd::NotAStartMarker ? LoadLe16(h + kAuthStartMarkerOffset) : 0;
  result.end_reason = WalkEndReason(end, marker, "the source HOB");
  return result;
}

OutputStore ReadOutputStore(std::span<const uint8_t> data) {
  OutputStore output;
  if (data.size() < kStoreHeaderSize) {
    output.well_formed = false;
    return output;
  }
  output.size = LoadLe32(data.data() + kStoreSizeOffset);
  output.format = data[kStoreFormatOffset];
  output.state = data[kStoreStateOffset];
  const store::StoreLocation location{store::StoreContainer::RawStore, 0, output.size, store::StoreFormat::Normal};
  hostlib::Result<store::StoreContents> contents = store::ReadStore(data, location);
  if (!contents) {
    output.well_formed = false;
    return output;
  }
  output.variables = std::move(contents->records);
  output.well_formed = contents->end == store::WalkEnd::StoreEnd;
  return output;
}

}  // namespace peimrun
