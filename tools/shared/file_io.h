// Reading the user's input files and writing the one output file, which appears whole or not
// at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace peimrun {

// Inputs larger than this are refused rather than read: no table or store the module
// handles comes near it.
constexpr size_t kLargestInputFile = 64u << 20;

// The whole file; throws RuntimeError naming `what` and the path when it cannot be read.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what);

// Whether both paths name one existing file (same device and inode), whatever links or
// spellings lead there.
bool SameFile(const std::string& a, const std::string& b);

// Writes `bytes` to what `path` names once its symbolic links are followed. A regular file,
// or nothing yet, gets a temporary file beside it that is renamed over it, so `path` may be
// one of the inputs, and an existing file keeps its permission bits; a link stays a link. A
// device or a FIFO is written straight into, never replaced; a directory is refused. Throws
// RuntimeError and leaves no temporary file behind when any step fails.
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace peimrun
