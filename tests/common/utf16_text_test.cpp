// UTF-16LE text: up to the NUL, any bytes made printable UTF-8.
#include "tools/common/utf16_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One decoding case: the raw bytes, the UTF-8 expected back, and a name for test output.
struct TextCase {
  const char* name;
  std::vector<uint8_t> text;
  std::string expected;
};

// Prints only the name, so failure messages do not dump the byte vector.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class DecodeUtf16Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeUtf16Test, Decodes) { EXPECT_EQ(hostlib::DecodeUtf16(GetParam().text), GetParam().expected); }

// The cases check that input stops at the first NUL, that a missing NUL or empty input still
// decodes, and that surrogate pairs combine. Lone surrogates and an odd last byte each become the
// replacement character.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf16Test,
    ::testing::Values(TextCase{"Ascii", {'P', 0, 'e', 0, 'i', 0, 0, 0, 'X', 0}, "Pei"},
                      TextCase{"NoNul", {'A', 0, 'B', 0}, "AB"}, TextCase{"Empty", {}, ""},
                      TextCase{"TwoAndThreeByteUtf8", {0xE9, 0x00, 0xAC, 0x20, 0, 0}, "\xC3\xA9\xE2\x82\xAC"},
                      TextCase{"SurrogatePair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},
                      TextCase{"LoneHighSurrogate",
                               {0x3D, 0xD8, 'A', 0},
                               "\xEF\xBF\xBD"
                               "A"},
                      TextCase{"LoneLowSurrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
                      TextCase{"OddLastByte", {'A', 0, 'B'}, "A\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
