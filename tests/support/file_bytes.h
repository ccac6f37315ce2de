// Whole files for tests: read as they stand (as bytes or text), or written over. Neither checks: a test
// asserts on what it reads back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// In reads of 1 MiB: tests read whole firmware images of up to 64 MiB, and a byte at a time
// through a stream iterator took seconds for each in the unoptimised test builds. Read to the
// end rather than to a size asked first, which files under /proc do not tell.
template <typename Container>
Container ReadWhole(const std::filesystem::path& path) {
  constexpr size_t kChunk = 1u << 20;
  std::ifstream file(path, std::ios::binary);
  Container bytes;
  while (file) {
    const size_t had = bytes.size();
    bytes.resize(had + kChunk);
    file.read(reinterpret_cast<char*>(bytes.data() + had), kChunk);
    bytes.resize(had + static_cast<size_t>(file.gcount()));
  }
  return bytes;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  return ReadWhole<std::vector<uint8_t>>(path);
}

inline std::string ReadText(const std::filesystem::path& path) { return ReadWhole<std::string>(path); }

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
