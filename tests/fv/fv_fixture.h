// The firmware image tests' samples (tests/support/fv_samples.h) and their case names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fv_samples.h"

namespace fvtest {

using namespace fvsample;

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace fvtest
