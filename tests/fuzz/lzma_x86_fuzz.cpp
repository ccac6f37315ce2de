// The decoder of LZMA over x86-converted code over any stream.
//
// Input layout: the whole input is the stream (13-byte header, raw LZMA1 data), placed flush
// against a guard page in a buffer of exactly its length. The decoder may put out 1 MiB.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emu/guarded_buffer.h"
#include "include/le_access.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/lzma_stream.h"

namespace {

constexpr const char* kTarget = "lzma_x86_fuzz";
constexpr uint64_t kLimit = 1u << 20;

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  emu::GuardedBuffer stream(size, 1);
  if (size != 0) {
    std::memcpy(stream.data(), bytes, size);
  }
  const auto decoded = fv::DecodeLzmaX86({stream.data(), stream.size()}, kLimit);
  if (!decoded) {
    Require(!decoded.error().empty(), "a refusal without a reason");
    return 0;
  }
  Require(decoded->size() <= kLimit, "more than the limit put out");
  Require(decoded->size() == LoadLe64(stream.data() + fv::kLzmaUncompressedSizeOffset),
          "a size other than the header declares");
  return 0;
}
