// The image the rebase and TE tests share: code, data holding absolute addresses in two
// 4 KiB pages (so the relocations span two blocks), and read-only data after them.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "freestanding/image_layout.h"
#include "tests/support/pe32_builder.h"

namespace petest {

constexpr uint32_t kBase = 0x400000;

inline testsupport::Pe32Shape SampleShape(uint32_t alignment = 32) {
  std::vector<uint8_t> code(48);
  for (size_t i = 0; i < code.size(); ++i) {
    code[i] = static_cast<uint8_t>(0x90 + i);
  }
  testsupport::Pe32Shape shape;
  shape.sections = {{".text", pe::kScnCntCode | pe::kScnMemExecute, code},
                    {".data", 0x40000040, std::vector<uint8_t>(5000, 0x11)},
                    {".rdata", 0x40000040, std::vector<uint8_t>(24, 0x22)}};
  shape.addresses = {{1, 0, 0, 4}, {1, 12, 2, 8}, {1, 4094, 1, 0}, {1, 4900, 0, 0}, {2, 16, 1, 4096}};
  shape.alignment = alignment;
  shape.imageBase = kBase;
  shape.entryOffset = 4;
  return shape;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace petest
