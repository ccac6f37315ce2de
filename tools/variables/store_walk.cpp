/*
 * Builds the convert report's view of both stores through the store library. The source HOB is
 * walked with WalkAuthenticatedStore, and its records are tallied by state along with where and
 * why the walk ended. The output is read with ReadStore as a raw normal-format store at offset 0,
 * sized by its own size field.
 */
#include "tools/variables/store_walk.h"

#include "include/le_access.h"
#include "tools/store/reader.h"
#include "tools/variables/store_words.h"
#include "variable/variable_store_layout.h"

namespace peimrun {

SourceWalk WalkSourceStore(std::span<const uint8_t> hobData) {
  SourceWalk result;
  if (hobData.size() < kStoreHeaderSize) {
    result.end_reason = "the source holds no whole store header";
    // With fewer bytes than a store header, the counts stay zero and end_offset stays 0.
    return result;
  }
  // The module's own walk, so the counts are the conversion's by construction.
  const store::StoreWalk walk = store::WalkAuthenticatedStore(hobData);
  for (const store::VariableRecord& record : walk.records) {
    if (record.state == kVariableStateAdded) {
      ++result.added;
    } else {
      // The first record in a state starts its map entry at zero and then counts 1.
      ++result.skipped[record.state];
    }
  }
  result.end_offset = walk.end_offset;
  result.end_reason = WalkEndReason(walk.end, walk.end_marker, "the source HOB");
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
  // Uses offset 0 and the store's own size field, so ReadStore is given the declared length as the
  // store.
  const store::StoreLocation location{store::StoreContainer::RawStore, 0, output.size, store::StoreFormat::Normal};
  hostlib::Result<store::StoreContents> contents = store::ReadStore(data, location);
  if (!contents) {
    // A refused read leaves the variable list empty but keeps the header fields already read.
    output.well_formed = false;
    return output;
  }
  output.variables = std::move(contents->records);
  // The records are kept either way. Only a walk that ended at the store's end counts as well
  // formed.
  output.well_formed = contents->end == store::WalkEnd::StoreEnd;
  return output;
}

}  // namespace peimrun
