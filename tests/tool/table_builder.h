// Display tables for the tool tests: the shared test tables, balanced by default since a
// user's table normally sums to zero.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/display_table_builder.h"

namespace tooltest {

using testsupport::SumOf;

struct TableShape {
  size_t file_size = 1800;
  size_t table_size = 1800;  // the size field
  uint8_t stride = 38;
  uint32_t seed = 1;
  bool fix_checksum = true;
};

inline std::vector<uint8_t> BuildTable(const TableShape& shape) {
  return testsupport::MakeVbt({.size = shape.file_size,
                               .tableSize = static_cast<uint16_t>(shape.table_size),
                               .stride = shape.stride,
                               .seed = shape.seed,
                               .balanced = shape.fix_checksum});
}

}  // namespace tooltest
