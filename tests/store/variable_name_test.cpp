// Names typed as UTF-8 become the UTF-16LE a store holds, or are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/store/variable_name.h"

namespace storetest {
namespace {

// An empty `utf16` marks an expected refusal, so no case can expect an empty encoding; the Empty
// case is a refusal for that reason as well.
struct NameCase {
  const char* name;
  std::string utf8;
  std::vector<uint8_t> utf16;  // empty: refused
  const char* fragment = "";
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class VariableNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(VariableNameTest, EncodesOrRefuses) {
  const NameCase& c = GetParam();
  const hostlib::Result<std::vector<uint8_t>> encoded = store::EncodeVariableName(c.utf8);
  // Refusals are matched on a fragment of the error; accepted names must match the encoded bytes
  // exactly.
  if (c.utf16.empty()) {
    ASSERT_FALSE(encoded.ok());
    EXPECT_NE(encoded.error().find(c.fragment), std::string::npos) << encoded.error();
  } else {
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    EXPECT_EQ(*encoded, c.utf16);
  }
}

// Every expected encoding ends in two zero bytes, the UTF-16 NUL the encoder appends; the
// four-byte sequence becomes two 16-bit units, each little-endian, and the truncated case reports
// byte 1, where the incomplete sequence begins.
INSTANTIATE_TEST_SUITE_P(
    Names, VariableNameTest,
    ::testing::Values(NameCase{"Ascii", "SaSetup", {'S', 0, 'a', 0, 'S', 0, 'e', 0, 't', 0, 'u', 0, 'p', 0, 0, 0}},
                      NameCase{"TwoByteSequence", "S\xC3\xA9", {'S', 0, 0xE9, 0, 0, 0}},
                      NameCase{"ThreeByteSequence", "\xE2\x82\xAC", {0xAC, 0x20, 0, 0}},
                      NameCase{"AboveTheBasicPlane", "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
                      NameCase{"Empty", "", {}, "empty"}, NameCase{"Truncated", "A\xC3", {}, "not UTF-8 (at byte 1)"},
                      NameCase{"StrayContinuation", "\x80", {}, "not UTF-8"},
                      NameCase{"Overlong", "\xC0\x80", {}, "not UTF-8"},
                      NameCase{"Surrogate", "\xED\xA0\x80", {}, "not UTF-8"},
                      NameCase{"BeyondUnicode", "\xF4\x90\x80\x80", {}, "not UTF-8"},
                      NameCase{"FiveByteLead", "\xF8\x88\x80\x80\x80", {}, "not UTF-8"},
                      NameCase{"Nul", std::string("a\0b", 3), {}, "NUL"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace storetest
