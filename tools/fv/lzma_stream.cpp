#include "tools/fv/lzma_stream.h"

#include <lzma.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "include/le_access.h"
#include "tools/fv/fv_layout.h"

namespace fv {

namespace {

// What the decoder needs beyond its dictionary (probability tables and state).
constexpr uint64_t kDecoderOverhead = 1u << 20;
// Output is grown from this size, by doubling, as the data fills it.
constexpr size_t kFirstOutputChunk = 64u << 10;
// The model byte holds (pb * 5 + lp) * 9 + lc.
constexpr unsigned kLiteralContextValues = 9;
constexpr unsigned kLiteralPositionValues = 5;
constexpr unsigned kModelByteValues = kLiteralContextValues * kLiteralPositionValues * 5;
// The preset whose match finder and lengths the encoder uses; its model and dictionary are replaced.
constexpr uint32_t kEncoderPreset = 9;

std::string LzmaError(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "its dictionary is larger than the " + std::to_string(kLargestDecodedSize) + " bytes allowed";
    case LZMA_FORMAT_ERROR:
      return "not an LZMA stream header";
    case LZMA_OPTIONS_ERROR:
      return "unsupported stream properties";
    case LZMA_DATA_ERROR:
      return "damaged data";
    case LZMA_BUF_ERROR:
      return "the data ends before the stream does";
    default:
      return "liblzma error " + std::to_string(static_cast<int>(ret));
  }
}

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { lzma_end(&stream_); }
  lzma_stream* get() { return &stream_; }

  // Codes all of `input` into `out`, whose size is a first guess: it is doubled when full, but
  // never past `room` bytes. Returns LZMA_STREAM_END when the stream ended, LZMA_OK when it
  // needs more than `room`, else liblzma's error; `out` then holds what was coded.
  lzma_ret Run(std::span<const uint8_t> input, std::vector<uint8_t>& out, uint64_t room) {
    return Run(input, out, room, [](size_t) {});
  }

  // The same into an empty `out`, grown from a small first size with each growth charged to
  // `budget` before it is allocated; what was not filled is given back at the end.
  lzma_ret Run(std::span<const uint8_t> input, std::vector<uint8_t>& out, uint64_t room, DecodeBudget& budget) {
    uint64_t taken = 0;
    const auto charge = [&budget, &taken](size_t bytes) { taken += budget.Charge(bytes); };
    const size_t first = static_cast<size_t>(std::min<uint64_t>(kFirstOutputChunk, room));
    charge(first);
    out.resize(first);
    const lzma_ret ret = Run(input, out, room, charge);
    budget.Refund(taken - std::min<uint64_t>(taken, stream_.total_out));
    return ret;
  }

 private:
  template <typename Charge>
  lzma_ret Run(std::span<const uint8_t> input, std::vector<uint8_t>& out, uint64_t room, Charge&& charge) {
    stream_.next_in = input.data();
    stream_.avail_in = input.size();
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    for (;;) {
      const lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
      if (ret != LZMA_OK || (stream_.avail_out == 0 && out.size() >= room)) {
        out.resize(static_cast<size_t>(stream_.total_out));
        return ret;
      }
      if (stream_.avail_out == 0) {
        const size_t done = out.size();
        const size_t grown = static_cast<size_t>(std::min<uint64_t>(room, uint64_t{done} * 2));
        charge(grown - done);
        out.resize(grown);
        stream_.next_out = out.data() + done;
        stream_.avail_out = out.size() - done;
      }
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The literal and position bits and the dictionary of a stream's 5 property bytes.
hostlib::Result<lzma_options_lzma> OptionsFrom(std::span<const uint8_t> properties) {
  const unsigned model = properties[kLzmaModelByteOffset];
  if (model >= kModelByteValues) {
    return hostlib::Error{"the LZMA model byte " + std::to_string(model) + " is out of range"};
  }
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, kEncoderPreset)) {
    return hostlib::Error{"liblzma has no preset " + std::to_string(kEncoderPreset)};
  }
  options.lc = model % kLiteralContextValues;
  options.lp = model / kLiteralContextValues % kLiteralPositionValues;
  options.pb = model / (kLiteralContextValues * kLiteralPositionValues);
  options.dict_size = LoadLe32(properties.data() + kLzmaDictionarySizeOffset);
  return options;
}

// The checks every decoded stream passes, whatever its chain: the bound, the declared size,
// nothing after the end.
hostlib::Result<std::vector<uint8_t>> Finish(lzma_ret ret, const lzma_stream& s, std::vector<uint8_t> out,
                                             uint64_t limit, bool known, uint64_t declared) {
  if (ret != LZMA_STREAM_END && ret != LZMA_OK) {
    return hostlib::Error{"the LZMA stream does not decode: " + LzmaError(ret)};
  }
  // A stream stopped at `room` has put out more than `limit`.
  if (s.total_out > limit) {
    return hostlib::Error{"the LZMA stream decodes to more than the " + std::to_string(limit) + " bytes allowed"};
  }
  if (ret != LZMA_STREAM_END && (!known || s.total_out != declared)) {
    return hostlib::Error{"the LZMA stream does not decode: " + LzmaError(LZMA_BUF_ERROR)};
  }
  if (known && s.total_out != declared) {
    return hostlib::Error{"the LZMA stream decodes to " + std::to_string(s.total_out) + " bytes, not the " +
                          std::to_string(declared) + " its header declares"};
  }
  if (s.avail_in != 0) {
    return hostlib::Error{std::to_string(s.avail_in) + " bytes follow the end of the LZMA stream"};
  }
  return out;
}

// How far output may grow: one byte past the bound, so that output beyond it shows rather
// than being cut off; and one past a declared size, for the same reason.
uint64_t OutputRoom(uint64_t declared, uint64_t limit) {
  return (declared == kLzmaSizeUnknown ? limit : std::min(declared, limit)) + 1;
}

}  // namespace

hostlib::Result<std::vector<uint8_t>> DecodeLzma(std::span<const uint8_t> stream, DecodeBudget& budget) {
  const uint64_t limit = std::min(budget.left(), kLargestDecodedSize);
  if (stream.size() < kLzmaHeaderSize) {
    return hostlib::Error{"the LZMA stream is shorter than its 13-byte header"};
  }
  const uint64_t declared = LoadLe64(stream.data() + kLzmaUncompressedSizeOffset);
  const bool known = declared != kLzmaSizeUnknown;
  if (known && declared > limit) {
    return hostlib::Error{"the LZMA stream declares " + std::to_string(declared) + " bytes, more than the " +
                          std::to_string(limit) + " allowed"};
  }

  Stream decoder;
  lzma_stream* s = decoder.get();
  // The dictionary is bounded on its own: the output bound may be small when earlier sections
  // took most of a reader's budget, and the stream still needs the dictionary it names.
  const lzma_ret init = lzma_alone_decoder(s, kLargestDecodedSize + kDecoderOverhead);
  if (init != LZMA_OK) {
    return hostlib::Error{"the LZMA decoder cannot start: " + LzmaError(init)};
  }
  // Never the declared size up front, which costs nothing to write in a header.
  std::vector<uint8_t> out;
  const lzma_ret ret = decoder.Run(stream, out, OutputRoom(known ? declared : kLzmaSizeUnknown, limit), budget);
  return Finish(ret, *s, std::move(out), limit, known, declared);
}

hostlib::Result<std::vector<uint8_t>> DecodeLzma(std::span<const uint8_t> stream, uint64_t limit) {
  DecodeBudget budget(limit);
  return DecodeLzma(stream, budget);
}

hostlib::Result<std::vector<uint8_t>> DecodeLzmaX86(std::span<const uint8_t> stream, DecodeBudget& budget) {
  const uint64_t limit = std::min(budget.left(), kLargestDecodedSize);
  if (stream.size() < kLzmaHeaderSize) {
    return hostlib::Error{"the LZMA stream is shorter than its 13-byte header"};
  }
  const uint64_t declared = LoadLe64(stream.data() + kLzmaUncompressedSizeOffset);
  if (declared == kLzmaSizeUnknown) {
    return hostlib::Error{"the LZMA stream does not declare its size"};
  }
  if (declared > limit) {
    return hostlib::Error{"the LZMA stream declares " + std::to_string(declared) + " bytes, more than the " +
                          std::to_string(limit) + " allowed"};
  }
  hostlib::Result<lzma_options_lzma> options = OptionsFrom(stream.first(kLzmaPropertiesSize));
  if (!options) {
    return hostlib::Error{options.error()};
  }
  // A raw chain takes no memory limit: the dictionary is bounded here instead.
  if (options->dict_size > kLargestDecodedSize) {
    return hostlib::Error{"the LZMA stream does not decode: " + LzmaError(LZMA_MEMLIMIT_ERROR)};
  }
  // The decoder stops at the declared size, where an end marker may or may not stand.
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<uint32_t>(declared);
  options->ext_size_high = static_cast<uint32_t>(declared >> 32);
  const lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1EXT, &*options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream decoder;
  lzma_stream* s = decoder.get();
  const lzma_ret init = lzma_raw_decoder(s, filters);
  if (init != LZMA_OK) {
    return hostlib::Error{"the LZMA decoder cannot start: " + LzmaError(init)};
  }
  std::vector<uint8_t> out;
  const lzma_ret ret = decoder.Run(stream.subspan(kLzmaHeaderSize), out, OutputRoom(declared, limit), budget);
  return Finish(ret, *s, std::move(out), limit, true, declared);
}

hostlib::Result<std::vector<uint8_t>> DecodeLzmaX86(std::span<const uint8_t> stream, uint64_t limit) {
  DecodeBudget budget(limit);
  return DecodeLzmaX86(stream, budget);
}

namespace {

// The dictionary an encoder uses for `data`: the one `properties` name, cut to the power of
// two covering the data. A dictionary past the data's size buys nothing and costs the
// encoder about ten times its size in memory.
uint32_t EncoderDictionary(std::span<const uint8_t> data, uint32_t named) {
  uint32_t covering = LZMA_DICT_SIZE_MIN;
  while (covering < data.size() && covering < kLargestDecodedSize) {
    covering *= 2;
  }
  return std::clamp<uint32_t>(named, LZMA_DICT_SIZE_MIN, covering);
}

hostlib::Result<lzma_options_lzma> EncoderOptions(std::span<const uint8_t> data, std::span<const uint8_t> properties) {
  if (properties.size() != kLzmaPropertiesSize) {
    return hostlib::Error{"LZMA properties are 5 bytes"};
  }
  hostlib::Result<lzma_options_lzma> options = OptionsFrom(properties);
  if (options) {
    options->dict_size = EncoderDictionary(data, options->dict_size);
  }
  return options;
}

}  // namespace

hostlib::Result<std::vector<uint8_t>> EncodeLzma(std::span<const uint8_t> data, std::span<const uint8_t> properties) {
  hostlib::Result<lzma_options_lzma> options = EncoderOptions(data, properties);
  if (!options) {
    return hostlib::Error{options.error()};
  }
  Stream encoder;
  lzma_stream* s = encoder.get();
  const lzma_ret init = lzma_alone_encoder(s, &*options);
  if (init != LZMA_OK) {
    return hostlib::Error{"the LZMA encoder cannot start: " + LzmaError(init)};
  }
  // A first guess: Run grows the buffer when the stream needs more.
  std::vector<uint8_t> out(kLzmaHeaderSize + data.size() + data.size() / 32 + 4096);
  const lzma_ret ret = encoder.Run(data, out, std::numeric_limits<uint64_t>::max());
  if (ret != LZMA_STREAM_END) {
    return hostlib::Error{"the LZMA encoder failed: " + LzmaError(ret)};
  }
  if (out.size() < kLzmaHeaderSize || LoadLe64(out.data() + kLzmaUncompressedSizeOffset) != kLzmaSizeUnknown) {
    return hostlib::Error{"the LZMA encoder did not write the header it documents"};
  }
  StoreLe64(out.data() + kLzmaUncompressedSizeOffset, data.size());
  return out;
}

hostlib::Result<std::vector<uint8_t>> EncodeLzmaX86(std::span<const uint8_t> data,
                                                    std::span<const uint8_t> properties) {
  hostlib::Result<lzma_options_lzma> options = EncoderOptions(data, properties);
  if (!options) {
    return hostlib::Error{options.error()};
  }
  const lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1, &*options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream encoder;
  lzma_stream* s = encoder.get();
  const lzma_ret init = lzma_raw_encoder(s, filters);
  if (init != LZMA_OK) {
    return hostlib::Error{"the LZMA encoder cannot start: " + LzmaError(init)};
  }
  std::vector<uint8_t> out(kLzmaHeaderSize + data.size() + data.size() / 32 + 4096);
  std::vector<uint8_t> body(out.size());
  const lzma_ret ret = encoder.Run(data, body, std::numeric_limits<uint64_t>::max());
  if (ret != LZMA_STREAM_END) {
    return hostlib::Error{"the LZMA encoder failed: " + LzmaError(ret)};
  }
  out.assign(kLzmaHeaderSize, 0);
  std::copy(properties.begin(), properties.end(), out.begin());
  StoreLe32(out.data() + kLzmaDictionarySizeOffset, options->dict_size);
  StoreLe64(out.data() + kLzmaUncompressedSizeOffset, data.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace fv
