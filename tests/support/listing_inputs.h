// Inputs that give the longest listings per byte: a volume of files that are only a header
// (24 bytes each), and a variable store of added variables with one-letter names and no data
// (64 bytes each). The memory test and the memory benchmark list them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/auth_store_builder.h"
#include "tests/support/volume_builder.h"
#include "tools/common/byte_range.h"
#include "tools/fv/fv_layout.h"

namespace testsupport {

// The files follow the 0x48-byte header; the volume is a whole number of the builder's
// 0x100-byte blocks, at least `length` long when one is given.
inline std::vector<uint8_t> EmptyFilesVolume(uint32_t count, uint64_t length = 0) {
  VolumeShape shape;
  shape.name = std::nullopt;
  shape.files.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    shape.files.push_back(DataFile(TestGuid(i), fv::kFileTypeRaw, {}));
  }
  shape.length = hostlib::AlignUp(std::max<uint64_t>(length, uint64_t{0x48} + uint64_t{count} * fv::kFileHeaderSize),
                                  0x100);
  return BuildVolume(shape).bytes;
}

inline std::vector<uint8_t> SmallRecordsStore(uint32_t count) {
  StoreBuilder builder;
  for (uint32_t i = 0; i < count; ++i) {
    builder.Add(Var(0x3F, u"V", {}));
  }
  return builder.Build().bytes;
}

}  // namespace testsupport
