/*
 * Finds what the firmware run needs around the program: the folder of FFS files, the program's own
 * folder and the cache folder. It also names each prepared image by a hash of its inputs.
 */
#include "tools/display/firmware_files.h"

#include <cstdlib>
#include <system_error>

#include "tools/common/hex_text.h"

namespace peimrun {

namespace fs = std::filesystem;

std::optional<fs::path> FindFirmwareFiles(const fs::path& programDir) {
  for (const fs::path& dir : {programDir / ".." / "share" / "displaypatchpei", programDir / ".." / "firmware"}) {
    std::error_code error;
    if (fs::is_regular_file(dir / kStandInFfsName, error)) {
      return dir.lexically_normal();
    }
  }
  return std::nullopt;
}

fs::path ProgramDirectory() {
  std::error_code error;
  // Linux's link to the running executable. If it cannot be read, the current folder is used
  // instead.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

std::optional<fs::path> DefaultCacheDirectory() {
  // Only absolute values count, so an empty or relative XDG_CACHE_HOME or HOME is treated as
  // unset.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "peim-run";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".cache" / "peim-run";
  }
  return std::nullopt;
}

std::string PreparedImageName(const std::string& form, std::span<const std::vector<uint8_t>> inputs) {
  // FNV-1a over each input's length and bytes: the key of a cache, not a defence against
  // someone who can write the cache.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  };
  for (const std::vector<uint8_t>& input : inputs) {
    // Each input's length is mixed in as eight bytes, low byte first, before its bytes. This makes
    // the split between inputs part of the key, so "ab"+"c" and "a"+"bc" hash differently.
    for (int shift = 0; shift < 64; shift += 8) {
      mix(static_cast<uint8_t>(static_cast<uint64_t>(input.size()) >> shift));
    }
    for (const uint8_t byte : input) {
      mix(byte);
    }
  }
  return "ovmf32-" + form + "-" + hostlib::Hex(hash, 16).substr(2) + ".fd";
}

}  // namespace peimrun
