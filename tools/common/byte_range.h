// The one bounds check every host parser goes through: a sub-range of a byte buffer, given
// by offset and length, exists only when it lies wholly inside; the arithmetic cannot wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hostlib {

template <typename Byte>
std::optional<std::span<Byte>> SubRange(std::span<Byte> bytes, uint64_t offset, uint64_t length) {
  if (offset > bytes.size() || length > bytes.size() - offset) {
    return std::nullopt;
  }
  return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

inline std::optional<std::span<const uint8_t>> SubRange(const std::vector<uint8_t>& bytes, uint64_t offset,
                                                        uint64_t length) {
  return SubRange(std::span<const uint8_t>(bytes), offset, length);
}

constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace hostlib
