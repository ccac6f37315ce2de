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

// Writes a temporary file beside `path` and renames it over `path`, so `path` may be one of
// the inputs. An existing file keeps its permission bits. Throws RuntimeError and leaves no
// temporary file behind when any step fails.
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace peimrun
