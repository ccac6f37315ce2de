// Reads a fuzz input front to back. Past the end every read yields zeros, so any input,
// however short, decodes to some platform and no target needs a minimum length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/guid.h"

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return Take(1) != nullptr ? data_[at_ - 1] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }

  EFI_GUID Guid() {
    const std::vector<uint8_t> bytes = Bytes(sizeof(EFI_GUID));
    return hostlib::LoadGuid(bytes.data());
  }

  // `n` bytes, zero-filled past the end of the input.
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> out(n, 0);
    const size_t have = std::min(n, size_ - at_);
    if (have != 0) {
      std::memcpy(out.data(), data_ + at_, have);
    }
    at_ += have;
    return out;
  }

  std::vector<uint8_t> Rest() { return Bytes(size_ - at_); }

 private:
  const uint8_t* Take(size_t n) {
    if (size_ - at_ < n) {
      at_ = size_;
      return nullptr;
    }
    at_ += n;
    return data_ + at_ - n;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A broken invariant is a finding: say which, and stop so that libFuzzer keeps the input.
[[noreturn]] inline void Broken(const char* target, const char* what) {
  std::fprintf(stderr, "%s: invariant broken: %s\n", target, what);
  std::abort();
}

inline void Require(bool holds, const char* target, const char* what) {
  if (!holds) {
    Broken(target, what);
  }
}

}  // namespace fuzz
