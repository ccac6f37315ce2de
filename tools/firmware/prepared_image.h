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

// The module's file the code image already held, which the built one replaced.
struct ReplacedModule {
  size_t volume = 0;        // its volume's index, as `fd list` numbers it
  std::string volume_path;  // where that volume lies
  uint64_t offset = 0;      // of its header, from its volume's start
  uint64_t size_before = 0;
  uint64_t size_after = 0;  // the built file of the form asked
};

// The three FFS files a boot puts into the code image, as read.
struct BootFfsFiles {
  std::filesystem::path module_path;
  std::vector<uint8_t> module;
  std::filesystem::path standin_path;
  std::vector<uint8_t> standin;
  std::filesystem::path watch_path;
  std::vector<uint8_t> watch;
  std::string form;   // of the module's image: "pe32" or "te"
  bool built = true;  // all three as the build wrote them
};

// The built files beside this program, or those the options name instead. Throws RuntimeError.
BootFfsFiles ReadBootFfsFiles(const FirmwareOptions& options);

struct PreparedImage {
  // The cache entry; none when the cache was left aside. `bytes` holds the image either way:
  // the bytes the cache checked, which the boot copies into its own folder.
  std::optional<std::filesystem::path> path;
  std::vector<uint8_t> bytes;
  bool reused = false;
  std::optional<ReplacedModule> replaced;  // none: the module was inserted
};

// From the cache when an earlier run made it from the same bytes, else made now and kept
// there; progress lines on `err`. The module's file and the stand-in's are each inserted when
// the code image does not hold a file of their name, and replace it when it does, so that the
// boot always runs the module just built. Throws RuntimeError.
PreparedImage PrepareImage(const FirmwareOptions& options, const BootFfsFiles& files, std::ostream& err);

// $XDG_CACHE_HOME/peim-run, else $HOME/.cache/peim-run; none when neither is set.
std::optional<std::filesystem::path> DefaultCacheDirectory();

// The cache entry's name, by content: the code image's bytes, the form and the digest of the
// three FFS files (see CacheEntryName).
std::string PreparedImageName(std::span<const uint8_t> code, const std::string& form, const std::string& filesDigest);

}  // namespace peimrun
