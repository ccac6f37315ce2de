// User-interface names: UTF-16LE up to the NUL, any bytes made printable UTF-8.
#include <gtest/gtest.h>

#include "tests/fv/fv_fixture.h"
#include "tools/fv/ui_name.h"

namespace fvtest {
namespace {

// One decoding case: the raw bytes handed to DecodeUiName, the UTF-8 string it must return, and a
// label that names the test.
struct NameCase {
  const char* name;
  Bytes text;
  std::string expected;
};

// Lets gtest name a failing case by its label instead of dumping its byte vector.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DecodeUiNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DecodeUiNameTest, Decodes) { EXPECT_EQ(fv::DecodeUiName(GetParam().text), GetParam().expected); }

// Each unit is little-endian, so 0xE9,0x00 is U+00E9 (two UTF-8 bytes) and 0xAC,0x20 is U+20AC
// (three). The pair D83D DE00 joins into one four-byte character. An unpaired surrogate or a
// trailing odd byte becomes EF BF BD (U+FFFD). In Ascii the NUL unit ends the name, so the 'X'
// after it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUiNameTest,
    ::testing::Values(NameCase{"Ascii", {'P', 0, 'e', 0, 'i', 0, 0, 0, 'X', 0}, "Pei"},
                      NameCase{"NoNul", {'A', 0, 'B', 0}, "AB"},
                      NameCase{"Empty", {}, ""},
                      NameCase{"TwoAndThreeByteUtf8", {0xE9, 0x00, 0xAC, 0x20, 0, 0}, "\xC3\xA9\xE2\x82\xAC"},
                      NameCase{"SurrogatePair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},
                      NameCase{"LoneHighSurrogate", {0x3D, 0xD8, 'A', 0}, "\xEF\xBF\xBD" "A"},
                      NameCase{"LoneLowSurrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
                      NameCase{"OddLastByte", {'A', 0, 'B'}, "A\xEF\xBF\xBD"}),
    CaseName<NameCase>);

}  // namespace
}  // namespace fvtest
