#include "emu/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "emu/sanitizer.h"

namespace emu {

namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "emulated platform: %s\n", what);
  std::abort();
}

}  // namespace

GuardedBuffer::GuardedBuffer(size_t size, size_t alignment) : size_(size) {
  const size_t page = PageSize();
  const size_t slack = (alignment - size % alignment) % alignment;
  const size_t body = ((size + slack + page - 1) / page) * page + (size + slack == 0 ? page : 0);
  mapping_size_ = body + 2 * page;
  mapping_ = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    Fail("cannot map memory below 2 GiB");
  }
  uint8_t* first = static_cast<uint8_t*>(mapping_) + page;
  if (mprotect(first, body, PROT_READ | PROT_WRITE) != 0) {
    Fail("cannot open a guarded buffer");
  }
  data_ = first + body - size - slack;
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
    UnpoisonRegion(mapping_, mapping_size_);
    munmap(mapping_, mapping_size_);
    mapping_ = nullptr;
  }
}

}  // namespace emu
