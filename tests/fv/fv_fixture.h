// The firmware image tests' samples (tests/support/fv_samples.h) and their case names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "freestanding/image_layout.h"
#include "tests/support/fv_samples.h"
#include "tools/fv/firmware_image.h"

namespace fvtest {

using namespace fvsample;

// The base an image stored in a volume that runs at `volumeBase` must be linked for: the
// address of its bytes, less for a TE image the bytes its header stripped, plus that header.
inline uint64_t ExpectedImageBase(const fv::Image& placed, uint64_t volumeBase) {
  const uint64_t at = volumeBase + placed.volume_offset.value();
  return placed.section_type == fv::kSectionTe ? at - placed.te_stripped_size + pe::kTeHeaderSize : at;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace fvtest
