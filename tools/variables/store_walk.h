// Walks of the two variable stores for the convert report: the source walked exactly as the
// conversion walks it (to count what it skipped and say where it stopped), and the output
// store read variable by variable through the store library. Both are bounded by the bytes
// they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/store/reader.h"

namespace peimrun {

struct SourceWalk {
  size_t added = 0;                   // variables in state 0x3F
  std::map<uint8_t, size_t> skipped;  // other states: how many of each
  size_t end_offset = 0;              // where the walk stopped
  std::string end_reason;
};

// `hobData` is the whole data of the source HOB (the store and any padding after it).
SourceWalk WalkSourceStore(std::span<const uint8_t> hobData);

struct OutputStore {
  uint32_t size = 0;
  uint8_t format = 0;
  uint8_t state = 0;
  std::vector<store::VariableRecord> variables;
  bool well_formed = true;  // the size field lies inside the data and the walk ends exactly there
};

// A normal-format store as the conversion writes it (the HOB's data), read by the store
// library's walk: the conversion leaves no free space, so every byte of it is a record.
OutputStore ReadOutputStore(std::span<const uint8_t> data);

}  // namespace peimrun
