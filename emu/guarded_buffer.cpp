/*
 * Hands out memory below 2 GiB, each buffer inside a mapping with an inaccessible page on either
 * side. The data is placed so that its end plus its alignment slack meets the upper guard page. A
 * released mapping joins a process-wide list of up to 32. A later buffer whose mapping size
 * matches exactly reuses it, and once the list is full, released mappings are unmapped. A move
 * leaves the source with no mapping, so only one object ever releases it.
 */
#include "emu/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "emu/sanitizer.h"

namespace emu {

namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "emulated platform: %s\n", what);
  std::abort();
}

// Mapping and guarding memory costs several system calls, which dominates a run that builds a
// whole platform per input (the fuzz targets). Released mappings wait here, guard pages in
// place, for a buffer of the same shape.
struct Mapping {
  void* base;
  size_t size;
};
constexpr size_t kKeptMappings = 32;

std::vector<Mapping>& KeptMappings() {
  static std::vector<Mapping> kept;
  return kept;
}

void* TakeKeptMapping(size_t size) {
  std::vector<Mapping>& kept = KeptMappings();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].size == size) {
      void* base = kept[i].base;
      // Removes the entry by moving the last one into its place, so the list's order is not kept.
      kept[i] = kept.back();
      kept.pop_back();
      return base;
    }
  }
  return nullptr;
}

}  // namespace

GuardedBuffer::GuardedBuffer(size_t size, size_t alignment) : size_(size) {
  const size_t page = PageSize();
  // This is the padding that makes size a multiple of alignment. For example, size 13 with
  // alignment 8 gives (8 - 5) % 8 = 3, and size 16 gives 0.
  const size_t slack = (alignment - size % alignment) % alignment;
  // Rounds up to whole pages, and an empty buffer still gets one page. With 4096-byte pages, size
  // 13 and slack 3 round up to 4096.
  const size_t body = ((size + slack + page - 1) / page) * page + (size + slack == 0 ? page : 0);
  // Adds one guard page before the body and one after it.
  mapping_size_ = body + 2 * page;
  uint8_t* first = nullptr;
  if ((mapping_ = TakeKeptMapping(mapping_size_)) != nullptr) {
    first = static_cast<uint8_t*>(mapping_) + page;
    UnpoisonRegion(first, body);
    // Fresh mappings read as zeros; a kept one must too.
    std::memset(first, 0, body);
  } else {
    // The whole range starts inaccessible, and only the body is opened below. That leaves both
    // outer pages as guards.
    mapping_ = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (mapping_ == MAP_FAILED) {
      mapping_ = nullptr;
      Fail("cannot map memory below 2 GiB");
    }
    first = static_cast<uint8_t*>(mapping_) + page;
    if (mprotect(first, body, PROT_READ | PROT_WRITE) != 0) {
      Fail("cannot open a guarded buffer");
    }
  }
  // Places the data so that data_ + size + slack is the body's end. With a 4096-byte body, size 13
  // and slack 3, data_ is first + 4080.
  data_ = first + body - size - slack;
  // Poisons the unused front of the body, so sanitizer builds report an underrun before the data.
  PoisonRegion(first, static_cast<size_t>(data_ - first));
  PoisonRegion(data_ + size_, slack);
}

GuardedBuffer::~GuardedBuffer() { Release(); }

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept { *this = std::move(other); }

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void GuardedBuffer::PoisonTail(size_t offset) const {
  if (offset < size_) {
    PoisonRegion(data_ + offset, size_ - offset);
  }
}

void GuardedBuffer::UnpoisonTail(size_t offset) const {
  if (offset < size_) {
    UnpoisonRegion(data_ + offset, size_ - offset);
  }
}

void GuardedBuffer::Release() {
  if (mapping_ != nullptr) {
    const size_t page = PageSize();
    uint8_t* body = static_cast<uint8_t*>(mapping_) + page;
    std::vector<Mapping>& kept = KeptMappings();
    // Only after unpoisoning is the range unmapped, so a later mapping at the same addresses
    // starts without stale poison.
    if (kept.size() < kKeptMappings) {
      // A stale pointer into a kept mapping still tells, in sanitizer builds.
      PoisonRegion(body, mapping_size_ - 2 * page);
      kept.push_back({mapping_, mapping_size_});
    } else {
      UnpoisonRegion(body, mapping_size_ - 2 * page);
      munmap(mapping_, mapping_size_);
    }
    mapping_ = nullptr;
  }
}

}  // namespace emu
