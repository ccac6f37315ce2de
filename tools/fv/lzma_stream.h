// LZMA "alone" streams, the data of an LZMA GUID-defined section: decoding with a bound on
// the output, and encoding that imitates an existing stream's properties.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/common/result.h"

namespace fv {

// The least a decoder must be allowed for a 16 MiB dictionary and a volume-sized output;
// readers pass their own bound.
constexpr uint64_t kLargestDecodedSize = 64u << 20;

// What a reader may still decode, over every stream of an image. Output is taken from it
// before it is allocated, so a declared size costs nothing until data backs it; what a stream
// decoded stays charged when the stream then fails, so failing streams cannot repeat the work
// for free.
class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t bytes) : left_(bytes) {}
  uint64_t left() const { return left_; }
  // Takes up to `bytes`, never below zero; returns what it took.
  uint64_t Charge(uint64_t bytes) {
    const uint64_t taken = std::min(left_, bytes);
    left_ -= taken;
    return taken;
  }
  void Refund(uint64_t bytes) { left_ += bytes; }

 private:
  uint64_t left_;
};

// Decodes a whole stream (13-byte header, then the data) into at most `budget.left()` bytes
// (and at most kLargestDecodedSize), charging the budget with what it decoded, whether or not
// the stream then fails. Refused: a header that declares more than that, data that decodes to
// more, or to other than the declared size, a dictionary over kLargestDecodedSize, damaged or
// truncated data, and bytes after the stream's end.
hostlib::Result<std::vector<uint8_t>> DecodeLzma(std::span<const uint8_t> stream, DecodeBudget& budget);
// The same with a budget of `limit` for this stream alone.
hostlib::Result<std::vector<uint8_t>> DecodeLzma(std::span<const uint8_t> stream, uint64_t limit);

// The same for a stream of code first passed through the x86 branch converter: the 13-byte
// header as above, then raw LZMA1 data whose decoded bytes the x86 BCJ filter turns back.
// The declared size must be known (not all ones): the firmware's decoder needs it.
hostlib::Result<std::vector<uint8_t>> DecodeLzmaX86(std::span<const uint8_t> stream, DecodeBudget& budget);
hostlib::Result<std::vector<uint8_t>> DecodeLzmaX86(std::span<const uint8_t> stream, uint64_t limit);

// Encodes `data` with the literal and position bits and the dictionary size of `properties`
// (the 5 property bytes of the stream it replaces), the real size in the header and the end
// marker after the data, which the firmware's decoder accepts together. A dictionary larger
// than the power of two covering the data is cut to it (16 MiB stays 16 MiB for OVMF's 13 MB).
hostlib::Result<std::vector<uint8_t>> EncodeLzma(std::span<const uint8_t> data, std::span<const uint8_t> properties);

// Encodes `data` through the x86 converter and LZMA1 with `properties`, the real size in the
// header and the end marker after the data, for DecodeLzmaX86.
hostlib::Result<std::vector<uint8_t>> EncodeLzmaX86(std::span<const uint8_t> data, std::span<const uint8_t> properties);

}  // namespace fv
