// The cache of prepared firmware images: an entry is used only when the SHA-256 of its bytes
// is the one recorded beside it when it was made, and the inputs it was made from are the
// ones given now (by their SHA-256 too); the bytes checked are the ones returned, so that the
// entry's name is never read again. Anything else is made again, saying why; a cache folder
// that cannot be read or written, or that is not the user's alone (another user's, or
// writable by group or others), is left aside, saying so, and the image made for this run
// only. Entries and records are written without following links and replace only regular
// files of the user's; the folder keeps the kKeptEntries entries used last (about 28 MiB).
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
  // The cache entry holding the image; none when the cache was left aside. `bytes` holds the
  // image either way.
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

// The entry's name, from the code image's bytes, the module's form and a digest of the FFS
// files: "peim-run-te-<32 hex digits>-<32 hex digits>.fd". Names of the tool's own files
// start with "peim-run-" (".peim-run-" for the temporary ones); no other file is removed.
inline constexpr char kEntryPrefix[] = "peim-run-";
std::string CacheEntryName(std::span<const uint8_t> code, const std::string& form, const std::string& filesDigest);

// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace peimrun
