// The firmware image `peim-run firmware` boots: the code image with the module's file of the
// chosen form and the stand-in's file in its PEI volume, kept in a cache between runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/firmware/firmware_command.h"

namespace peimrun {

struct PreparedImage {
  // The cache entry; none when the cache was left aside, and `bytes` holds the image.
  std::optional<std::filesystem::path> path;
  std::vector<uint8_t> bytes;
  bool reused = false;
};

// From the cache when an earlier run made it from the same bytes, else made now and kept
// there; progress lines on `err`. Throws RuntimeError.
PreparedImage PrepareImage(const FirmwareOptions& options, std::ostream& err);

// $XDG_CACHE_HOME/peim-run, else $HOME/.cache/peim-run; none when neither is set.
std::optional<std::filesystem::path> DefaultCacheDirectory();

// The cache entry's name: the code image's file name and the form, so that the entries of
// two images, or of the two forms, never meet ("OVMF32_CODE_4M.secboot-te.fd").
std::string PreparedImageName(const std::string& codePath, const std::string& form);

}  // namespace peimrun
