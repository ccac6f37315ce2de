// The cache of prepared firmware images: an entry is used only when the SHA-256 of its bytes
// is the one recorded beside it when it was made, and the inputs it was made from are the
// ones given now (by their SHA-256 too). Anything else is made again, saying why; a cache
// that cannot be read or written is left aside, saying so, and the image made for this run
// only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace peimrun {

struct CacheInput {
  std::string what;  // "code image": how a message names it
  std::span<const uint8_t> bytes;
};

struct CachedImage {
  // The cache entry holding the image; none when the cache was left aside, and `bytes` holds it.
  std::optional<std::filesystem::path> path;
  std::vector<uint8_t> bytes;
  bool reused = false;
};

// `folder` none: no cache folder is known. `make` makes the image (and may throw); progress
// and the reasons go to `err`, one line each, after `command: `.
CachedImage CachedOrMade(const std::optional<std::filesystem::path>& folder, const std::string& entryName,
                         std::span<const CacheInput> inputs, const std::function<std::vector<uint8_t>()>& make,
                         const std::string& command, std::ostream& err);

// The record written beside an entry: the SHA-256 of the image and of each input.
std::string CacheRecordName(const std::string& entryName);

// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace peimrun
