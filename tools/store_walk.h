// Walks of the two variable stores for the convert report: the source walked exactly as the
// conversion walks it (to count what it skipped and say where it stopped), and the output
// store read variable by variable. Both are bounded by the bytes they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"

namespace peimrun {

struct SourceWalk {
  size_t added = 0;                    // variables in state 0x3F
  std::map<uint8_t, size_t> skipped;   // other states: how many of each
  size_t end_offset = 0;               // where the walk stopped
  std::string end_reason;
};

// `hobData` is the whole data of the source HOB (the store and any padding after it).
SourceWalk WalkSourceStore(std::span<const uint8_t> hobData);

struct StoredVariable {
  size_t offset;  // of its header in the store
  uint8_t state;
  uint32_t attributes;
  EFI_GUID vendor;
  std::vector<uint8_t> name;  // UTF-16LE as stored
  uint32_t data_size;
};

struct OutputStore {
  uint32_t size = 0;
  uint8_t format = 0;
  uint8_t state = 0;
  std::vector<StoredVariable> variables;
  bool well_formed = true;  // every variable lies inside the size field, which lies inside the data
};

// A normal-format store as the conversion writes it (the HOB's data).
OutputStore ReadOutputStore(std::span<const uint8_t> data);

}  // namespace peimrun
