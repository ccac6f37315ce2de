// Reading the user's input files, whole and within a limit.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace peimrun {

// Inputs larger than this are refused rather than read: no table or store the module
// handles comes near it.
constexpr size_t kLargestInputFile = 64u << 20;

// The whole file; throws RuntimeError naming `what` and the path when it cannot be read.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what);

// The rest of the open file `fd`, whose status is `info`, up to the input limit; throws as
// ReadInputFile does.
std::vector<uint8_t> ReadOpenFile(int fd, const struct stat& info, const std::string& path, const std::string& what);

// Whether both paths name one existing file (same device and inode), whatever links or
// spellings lead there.
bool SameFile(const std::string& a, const std::string& b);

inline bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace peimrun
