// Memory the emulated platform hands the module. It lies below 2 GiB, so a 32-bit reference
// reaches it on a 64-bit host (AddressSanitizer's shadow starts above that), and it sits
// between inaccessible pages with its end flush against the upper one, short of the slack
// that its alignment needs: an overrun faults at its first byte past that slack. Sanitizer
// builds also poison the slack on both sides, so there it faults at its first byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

class GuardedBuffer {
 public:
  GuardedBuffer() = default;
  // `size` usable bytes whose start is a multiple of `alignment` (a power of two).
  explicit GuardedBuffer(size_t size, size_t alignment = 8);
  ~GuardedBuffer();
  GuardedBuffer(GuardedBuffer&& other) noexcept;
  GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint32_t address32() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

  // Makes [data() + offset, data() + size()) unreachable to sanitizer builds, or reachable again.
  void PoisonTail(size_t offset) const;
  void UnpoisonTail(size_t offset) const;

 private:
  void Release();

  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace emu
