// The firmware image `peim-run firmware` boots: the code image with the module's file of the
// chosen form and the stand-in's file in its PEI volume, kept in a cache between runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/firmware/firmware_command.h"

namespace peimrun {

struct PreparedImage {
  std::filesystem::path path;
  bool reused = false;
};

// From the cache when an earlier run made it from the same bytes, else made now and kept
// there; progress lines on `err`. Throws RuntimeError.
PreparedImage PrepareImage(const FirmwareOptions& options, std::ostream& err);

// $XDG_CACHE_HOME/peim-run, else $HOME/.cache/peim-run; none when neither is set.
std::optional<std::filesystem::path> DefaultCacheDirectory();

// The prepared image's file name in the cache: the form and a hash of every input that
// makes it, so a changed OVMF or a rebuilt module never meets an old image.
std::string PreparedImageName(const std::string& form, std::span<const std::vector<uint8_t>> inputs);

}  // namespace peimrun
