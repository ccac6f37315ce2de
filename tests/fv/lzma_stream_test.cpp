// LZMA "alone" streams: what the encoder writes (the model and dictionary asked for, the real
// size, an end marker) decodes back, and the decoder's bounds.
#include "tools/fv/lzma_stream.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <functional>

#include "include/le_access.h"
#include "tools/fv/fv_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes with structure but no long runs. (i*7)%251 repeats every 251 bytes, and XOR with i>>9
// shifts the pattern every 512 bytes, so LZMA has matches to find.
Bytes Sample(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<uint8_t>((i * 7) % 251 ^ (i >> 9));
  }
  return data;
}

// The properties part of the header: the model byte and the little-endian dictionary size, with
// every other byte zero.
Bytes Properties(uint8_t model, uint32_t dictionary) {
  Bytes properties(fv::kLzmaPropertiesSize);
  properties[fv::kLzmaModelByteOffset] = model;
  StoreLe32(properties.data() + fv::kLzmaDictionarySizeOffset, dictionary);
  return properties;
}

// A stream made by liblzma alone, with or without the real size in its header.
Bytes LiblzmaStream(const Bytes& data, bool knownSize) {
  // liblzma's alone encoder writes the header with the size marked unknown and ends the stream
  // with an end marker. Preset 1 supplies the remaining options.
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&s, &options), LZMA_OK);
  // 4096 spare bytes leave room for output larger than the input, since LZMA_FINISH must finish in
  // a single call.
  Bytes out(data.size() + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(s.total_out);
  lzma_end(&s);
  if (knownSize) {
    // Patching in the real size leaves the end marker in place, so the decoder must accept a
    // declared size and a marker together.
    StoreLe64(out.data() + fv::kLzmaUncompressedSizeOffset, data.size());
  }
  return out;
}

TEST(LzmaStream, EncodesWithTheModelAndDictionaryAskedAndTheRealSize) {
  const Bytes data = Sample(100000);
  const Bytes properties = Properties(0x5D, 1u << 16);
  const auto stream = fv::EncodeLzma(data, properties);
  ASSERT_TRUE(stream) << stream.error();
  // The header starts with exactly the properties asked for.
  EXPECT_EQ(Bytes(stream->begin(), stream->begin() + fv::kLzmaPropertiesSize), properties);
  // The header declares the real uncompressed size, not the unknown marker.
  EXPECT_EQ(LoadLe64(stream->data() + fv::kLzmaUncompressedSizeOffset), data.size());
  const auto decoded = fv::DecodeLzma(*stream, fv::kLargestDecodedSize);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, data);
}

TEST(LzmaStream, CutsADictionaryLargerThanTheDataNeeds) {
  const Bytes data = Sample(5000);
  const auto stream = fv::EncodeLzma(data, Properties(0x5D, 1u << 26));
  ASSERT_TRUE(stream) << stream.error();
  // A dictionary of 1<<26 asked for 5000 bytes of data comes out as 8192 in the header.
  EXPECT_EQ(LoadLe32(stream->data() + fv::kLzmaDictionarySizeOffset), 8192u);
  // Decoding with a limit equal to the data's size still succeeds.
  EXPECT_EQ(*fv::DecodeLzma(*stream, data.size()), data);
}

TEST(LzmaStream, KeepsOtherModelsAndRefusesImpossibleOnes) {
  const Bytes data = Sample(5000);
  // lc 0, lp 2, pb 0: (0 * 5 + 2) * 9 + 0.
  const auto stream = fv::EncodeLzma(data, Properties(18, 1u << 16));
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ((*stream)[0], 18);
  EXPECT_EQ(*fv::DecodeLzma(*stream, data.size()), data);

  // By the formula above, 225 is (5*5+0)*9+0. The encoder refuses it rather than writing a stream.
  const auto refused = fv::EncodeLzma(data, Properties(225, 1u << 16));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("model byte 225"), std::string::npos) << refused.error();
}

TEST(LzmaStream, DecodesStreamsOfKnownAndUnknownSize) {
  const Bytes data = Sample(3000000);  // past the first output chunk, so the buffer grows
  // Runs both header forms: a declared size, and the unknown marker relying on the end marker.
  for (const bool known : {true, false}) {
    const auto decoded = fv::DecodeLzma(LiblzmaStream(data, known), fv::kLargestDecodedSize);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, data);
  }
}

struct DecodeCase {
  const char* name;
  Bytes stream;
  // The largest output DecodeLzma may produce for the stream.
  uint64_t limit;
  std::string expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class LzmaDecodeRefusalTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LzmaDecodeRefusalTest, Refuses) {
  const auto decoded = fv::DecodeLzma(GetParam().stream, GetParam().limit);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find(GetParam().expected), std::string::npos) << decoded.error();
}

Bytes WithSize(Bytes stream, uint64_t size) {
  StoreLe64(stream.data() + fv::kLzmaUncompressedSizeOffset, size);
  return stream;
}

Bytes WithDictionary(Bytes stream, uint32_t dictionary) {
  StoreLe32(stream.data() + fv::kLzmaDictionarySizeOffset, dictionary);
  return stream;
}

Bytes Cut(Bytes stream, size_t size) {
  stream.resize(size);
  return stream;
}

Bytes Extended(Bytes stream) {
  stream.push_back(0);
  return stream;
}

// kData is defined above the instantiations that use it, because objects at namespace scope in one
// file are initialized in order.
const Bytes kData = Sample(20000);

// Every stream is liblzma's encoding of kData, 20000 bytes, altered one way. A limit of 19999 is
// one short. A declared 100 or 20001 disagrees with the body. A 200-byte cut stops mid-stream. One
// extra byte trails the end. A 1 GiB dictionary exceeds the decoder's bound.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LzmaDecodeRefusalTest,
    ::testing::Values(
        DecodeCase{"ShorterThanItsHeader", Bytes(12, 0x5D), 1000, "shorter than its 13-byte header"},
        DecodeCase{"DeclaresMoreThanTheLimit", LiblzmaStream(kData, true), 19999, "declares 20000 bytes"},
        DecodeCase{"UnknownSizeDecodesPastTheLimit", LiblzmaStream(kData, false), 19999, "more than the 19999"},
        DecodeCase{"DeclaresLessThanItHolds", WithSize(LiblzmaStream(kData, false), 100), 100000, "decode"},
        DecodeCase{"DeclaresMoreThanItHolds", WithSize(LiblzmaStream(kData, false), 20001), 100000, "decode"},
        DecodeCase{"CutShort", Cut(LiblzmaStream(kData, true), 200), 100000, "does not decode"},
        DecodeCase{"BytesAfterTheEnd", Extended(LiblzmaStream(kData, true)), 100000, "1 bytes follow"},
        DecodeCase{"DictionaryPastTheBound", WithDictionary(LiblzmaStream(kData, true), 1u << 30), 100000,
                   "its dictionary is larger than"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The budget a reader shares between its streams pays for what each stream decoded, failed
// streams too, and never for a size a header merely declares.
struct BudgetCase {
  const char* name;
  std::function<Bytes()> stream;
  // Whether DecodeLzma is expected to succeed.
  bool decodes;
  uint64_t charged;  // what the budget of 1 MiB loses
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class LzmaBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(LzmaBudgetTest, IsChargedWithWhatWasDecoded) {
  constexpr uint64_t kBudget = 1u << 20;
  fv::DecodeBudget budget(kBudget);
  const auto decoded = fv::DecodeLzma(GetParam().stream(), budget);
  EXPECT_EQ(decoded.ok(), GetParam().decodes);
  // The charge is the starting budget minus what is left after the one call.
  EXPECT_EQ(kBudget - budget.left(), GetParam().charged);
}

// What the first `size` bytes of kData's stream decode to before the data runs out.
uint64_t DecodedFromCut(size_t size) {
  const Bytes stream = Cut(LiblzmaStream(kData, true), size);
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX lifts liblzma's memory limit. LZMA_RUN lets it stop when input runs out, with the
  // output so far counted in total_out.
  EXPECT_EQ(lzma_alone_decoder(&s, UINT64_MAX), LZMA_OK);
  Bytes out(kData.size());
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  // A cut stream must not reach its end.
  EXPECT_NE(lzma_code(&s, LZMA_RUN), LZMA_STREAM_END);
  const uint64_t done = s.total_out;
  lzma_end(&s);
  return done;
}

// DecodedFromCut runs when the cases are built, so the cut case's expected charge is measured
// rather than written in. The two declared-size cases expect no charge, because the header's size
// alone costs nothing.
INSTANTIATE_TEST_SUITE_P(
    Budget, LzmaBudgetTest,
    ::testing::Values(BudgetCase{"AWholeStream", [] { return LiblzmaStream(kData, true); }, true, kData.size()},
                      BudgetCase{"AStreamCutShort", [] { return Cut(LiblzmaStream(kData, true), 2000); }, false,
                                 DecodedFromCut(2000)},
                      // 64 MiB declared over 3 bytes of data: the size in the header costs nothing.
                      BudgetCase{
                          "ADeclaredSizeWithNothingBehindIt",
                          [] { return WithSize(Cut(LiblzmaStream(kData, true), fv::kLzmaHeaderSize + 3), 64u << 20); },
                          false, 0},
                      BudgetCase{"ADeclaredSizeOverTheBudget",
                                 [] { return WithSize(LiblzmaStream(kData, true), 2u << 20); }, false, 0}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST(LzmaStream, AnEmptiedBudgetRefusesTheNextStream) {
  // The budget is 30000. The first stream takes 20000, and the unknown-size second stream decodes
  // past the remaining 10000, is refused and uses up the rest.
  fv::DecodeBudget budget(kData.size() + kData.size() / 2);
  ASSERT_TRUE(fv::DecodeLzma(LiblzmaStream(kData, true), budget));
  const auto refused = fv::DecodeLzma(LiblzmaStream(kData, false), budget);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("more than the 10000"), std::string::npos) << refused.error();
  EXPECT_EQ(budget.left(), 0u);
}

// ---- LZMA over x86-converted code ---------------------------------------------------------

// Code-like bytes: calls (E8) with relative targets, which the x86 converter rewrites.
Bytes CallSample(size_t size) {
  Bytes data = Sample(size);
  // Places an E8 every 16 bytes, followed by a relative target from 0x100 to 0x4FF. i+5 <= size
  // keeps each 5-byte call inside the buffer.
  for (size_t i = 0; i + 5 <= size; i += 16) {
    data[i] = 0xE8;
    StoreLe32(data.data() + i + 1, static_cast<uint32_t>(0x100 + i % 0x400));
  }
  return data;
}

// A stream as a firmware build writes one: the 13-byte header, then raw LZMA1 over the
// converted data with no end marker, made by liblzma alone.
Bytes LiblzmaX86Stream(const Bytes& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  options.ext_flags = 0;  // no end marker
  // The x86 converter runs before LZMA1EXT, and LZMA_VLI_UNKNOWN ends the filter list.
  const lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  // The raw encoder writes no header, so the 13-byte header is assembled by hand below.
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  Bytes body(data.size() + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = body.data();
  s.avail_out = body.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  body.resize(s.total_out);
  lzma_end(&s);
  // The header takes the dictionary liblzma actually used and is widened to full header size
  // before the size goes in.
  Bytes stream = Properties(0x5D, options.dict_size);
  stream.resize(fv::kLzmaHeaderSize);
  // With no end marker, the declared size is the only way a decoder knows where the data ends.
  StoreLe64(stream.data() + fv::kLzmaUncompressedSizeOffset, data.size());
  stream.insert(stream.end(), body.begin(), body.end());
  return stream;
}

TEST(LzmaX86Stream, DecodesStreamsWithAndWithoutAnEndMarker) {
  const Bytes data = CallSample(50000);
  // This stream comes from the tool's own encoder, which must also declare the real size.
  const auto ours = fv::EncodeLzmaX86(data, Properties(0x5D, 1u << 16));
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(LoadLe64(ours->data() + fv::kLzmaUncompressedSizeOffset), data.size());
  // Both the tool's stream and liblzma's marker-less one must decode to the same bytes.
  for (const Bytes& stream : {*ours, LiblzmaX86Stream(data)}) {
    const auto decoded = fv::DecodeLzmaX86(stream, fv::kLargestDecodedSize);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, data);
  }
}

struct X86Refusal {
  const char* name;
  // Alters a valid stream in place before decoding.
  std::function<void(Bytes&)> damage;
  uint64_t limit;
  const char* error;
};

void PrintTo(const X86Refusal& c, std::ostream* os) { *os << c.name; }

class LzmaX86RefusalTest : public ::testing::TestWithParam<X86Refusal> {};

TEST_P(LzmaX86RefusalTest, RefusesWithAReason) {
  const X86Refusal& c = GetParam();
  // Every case starts from a valid 20000-byte marker-less stream that declares its size.
  Bytes stream = LiblzmaX86Stream(CallSample(20000));
  c.damage(stream);
  const auto decoded = fv::DecodeLzmaX86(stream, c.limit);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
}

// SizeUnknown is refused because a marker-less stream needs its size. OverTheLimit leaves the
// stream intact but allows only 1000 bytes. DeclaresMore claims 20001 bytes against a body holding
// 20000.
INSTANTIATE_TEST_SUITE_P(
    LzmaX86Stream, LzmaX86RefusalTest,
    ::testing::Values(
        X86Refusal{"HeaderCutOff", [](Bytes& s) { s.resize(12); }, fv::kLargestDecodedSize, "13-byte header"},
        X86Refusal{"SizeUnknown",
                   [](Bytes& s) { StoreLe64(s.data() + fv::kLzmaUncompressedSizeOffset, fv::kLzmaSizeUnknown); },
                   fv::kLargestDecodedSize, "does not declare its size"},
        X86Refusal{"OverTheLimit", [](Bytes&) {}, 1000, "more than the 1000 allowed"},
        X86Refusal{"ModelOutOfRange", [](Bytes& s) { s[fv::kLzmaModelByteOffset] = 225; }, fv::kLargestDecodedSize,
                   "model byte"},
        X86Refusal{"DictionaryTooLarge",
                   [](Bytes& s) { StoreLe32(s.data() + fv::kLzmaDictionarySizeOffset, 0x80000000); },
                   fv::kLargestDecodedSize, "dictionary"},
        X86Refusal{"CutShort", [](Bytes& s) { s.resize(s.size() / 2); }, fv::kLargestDecodedSize, "does not decode"},
        X86Refusal{"DeclaresMore", [](Bytes& s) { StoreLe64(s.data() + fv::kLzmaUncompressedSizeOffset, 20001); },
                   fv::kLargestDecodedSize, "does not decode"},
        X86Refusal{"BytesAfterTheEnd",
                   [](Bytes& s) {
                     s.insert(s.end(), {1, 2, 3});
                   },
                   fv::kLargestDecodedSize, "follow the end"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
