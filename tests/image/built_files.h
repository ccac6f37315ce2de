// Reading what `make firmware` wrote, for the image tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/common/result.h"

namespace imagetest {

// The whole file; an error naming it, and how to make it when it is missing.
inline hostlib::Result<std::vector<uint8_t>> ReadBuiltFile(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    return hostlib::Error{"no " + path + ": run `make firmware` to build the IA-32 image and its files"};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    return hostlib::Error{"cannot read " + path};
  }
  return bytes;
}

}  // namespace imagetest
