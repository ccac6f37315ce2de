// The target side of the byte-loop seam (hob/byte_loops_ia32.cpp) run as IA-32 code: built for
// i686 on its own and run under qemu-i386 or natively, without gtest (which has no i686 build
// here). Each range lies flush against an inaccessible page, at its low end for one pass and at
// its high end for the other, so a byte read or written outside it faults; each result is held
// against memmove or a plain byte loop, and the direction flag must be clear after every call.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "hob/primitives.h"

namespace {

int failures = 0;

void Fail(const char* what, size_t length, long distance, size_t offset) {
  std::printf("FAIL %s: length %zu, distance %ld, offset %zu\n", what, length, distance, offset);
  ++failures;
}

bool DirectionFlagClear() {
  unsigned long flags;
  __asm__ volatile("pushf\n\tpop %0" : "=r"(flags));
  return (flags & 0x400) == 0;
}

// A readable and writable run of pages between two inaccessible ones.
class Fenced {
 public:
  explicit Fenced(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    data_size_ = (size + page - 1) / page * page;
    total_ = data_size_ + 2 * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page, data_size_, PROT_READ | PROT_WRITE);
    data_ = base_ + page;
  }
  ~Fenced() { munmap(base_, total_); }
  // `size` bytes that start at the low fence, or end at the high one.
  uint8_t* Low() const { return data_; }
  uint8_t* High(size_t size) const { return data_ + data_size_ - size; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  size_t data_size_;
  size_t total_;
};

// Lengths around each width the loops may use: none, a byte, a 32-bit unit with 0 to 3 bytes
// over, and runs long enough for many units.
constexpr size_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 1027};
// Destination minus source: the overlaps either way, down to one byte apart, the same address,
// and ranges that do not overlap with the source below and above.
constexpr long kDistances[] = {-2048, -5, -4, -3, -1, 0, 1, 3, 4, 5, 2048};

void CheckCopies() {
  for (const size_t length : kLengths) {
    for (const long distance : kDistances) {
      for (size_t offset = 0; offset < 4; ++offset) {
        const size_t gap = static_cast<size_t>(distance < 0 ? -distance : distance);
        const size_t span = offset + gap + length;
        for (const bool atHigh : {false, true}) {
          Fenced memory(span);
          uint8_t* window = atHigh ? memory.High(span) : memory.Low();
          for (size_t i = 0; i < span; ++i) {
            window[i] = static_cast<uint8_t>(i * 7 + 1);
          }
          std::vector<uint8_t> expected(window, window + span);
          // The lower of the two ranges starts `offset` bytes into the window.
          const size_t src = offset + (distance < 0 ? gap : 0);
          const size_t dest = offset + (distance < 0 ? 0 : gap);
          std::memmove(expected.data() + dest, expected.data() + src, length);
          VOID* returned = CopyBytes(window + dest, window + src, length);
          if (!DirectionFlagClear()) {
            Fail("CopyBytes left the direction flag set", length, distance, offset);
          }
          if (returned != window + dest) {
            Fail("CopyBytes returned another address", length, distance, offset);
          }
          if (std::memcmp(window, expected.data(), span) != 0) {
            Fail("CopyBytes", length, distance, offset);
          }
        }
      }
    }
  }
}

void CheckGuidCopy() {
  for (size_t offset = 0; offset < 4; ++offset) {
    Fenced memory(64);
    uint8_t* window = memory.High(64);
    for (size_t i = 0; i < 64; ++i) {
      window[i] = static_cast<uint8_t>(i + 1);
    }
    std::vector<uint8_t> expected(window, window + 64);
    std::memcpy(expected.data() + 48 + offset - 3, expected.data() + offset, sizeof(EFI_GUID));
    if (GuidCopy(window + 48 + offset - 3, window + offset) != window + 48 + offset - 3 || !DirectionFlagClear() ||
        std::memcmp(window, expected.data(), 64) != 0) {
      Fail("GuidCopy", sizeof(EFI_GUID), 45, offset);
    }
  }
}

void CheckZeroBytes() {
  for (const size_t length : kLengths) {
    for (size_t offset = 0; offset < 4; ++offset) {
      for (const bool atHigh : {false, true}) {
        const size_t span = offset + length;
        Fenced memory(span);
        uint8_t* window = atHigh ? memory.High(span) : memory.Low();
        std::memset(window, 0xEE, span);
        if (ZeroBytes(window + offset, length) != window + offset) {
          Fail("ZeroBytes returned another address", length, 0, offset);
        }
        if (!DirectionFlagClear()) {
          Fail("ZeroBytes left the direction flag set", length, 0, offset);
        }
        for (size_t i = 0; i < span; ++i) {
          if (window[i] != (i < offset ? 0xEE : 0)) {
            Fail("ZeroBytes", length, 0, offset);
            break;
          }
        }
      }
    }
  }
}

void CheckSumBytes() {
  // The longest table the checksum covers, all ones: a sum kept in wider units would carry
  // between them long before the end.
  constexpr size_t kLongest = 0xFFFF;
  std::vector<size_t> lengths(std::begin(kLengths), std::end(kLengths));
  lengths.push_back(kLongest);
  for (const size_t length : lengths) {
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5B}}) {
      for (size_t offset = 0; offset < 4; ++offset) {
        for (const bool atHigh : {false, true}) {
          const size_t span = offset + length;
          Fenced memory(span);
          uint8_t* window = atHigh ? memory.High(span) : memory.Low();
          uint8_t expected = 0;
          for (size_t i = 0; i < span; ++i) {
            window[i] = fill == 0x5B ? static_cast<uint8_t>(i * fill + 3) : fill;
            if (i >= offset) {
              expected = static_cast<uint8_t>(expected + window[i]);
            }
          }
          if (SumBytes(window + offset, length) != expected || !DirectionFlagClear()) {
            Fail("SumBytes", length, fill, offset);
          }
        }
      }
    }
  }
}

}  // namespace

int main() {
  static_assert(sizeof(void*) == 4, "built for IA-32");
  CheckCopies();
  CheckGuidCopy();
  CheckZeroBytes();
  CheckSumBytes();
  if (failures != 0) {
    std::printf("%d checks failed\n", failures);
    return 1;
  }
  std::printf("the IA-32 byte loops agree with plain byte loops\n");
  return 0;
}
