// The words the reports use for values: statuses, GUIDs, attributes, states and names.
#include <gtest/gtest.h>

#include <array>

#include "include/guids.h"
#include "tools/common/guid.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/variables/store_words.h"

namespace tooltest {
namespace {

TEST(Names, StatusesByName) {
  const std::vector<std::pair<EFI_STATUS, std::string>> cases = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {0x80000099u, "0x80000099"},
      {0x00000001u, "0x00000001"},
  };
  for (const auto& [status, name] : cases) {
    EXPECT_EQ(peimrun::StatusName(status), name);
  }
}

TEST(Names, GuidsInRegistryForm) {
  EXPECT_EQ(peimrun::GuidText(AuthVariableStoreGuid), "{AAF32C78-947B-439A-A180-2E144EC37792}");
  EXPECT_EQ(peimrun::GuidText(GraphicsConfigBlockGuid), "{04249AC0-0088-439F-A74E-A7042A062F5D}");
  EXPECT_EQ(peimrun::GuidName(SiliconPolicyPpiGuid), "SiliconPolicyPpi");
  EXPECT_EQ(peimrun::GuidName(EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}), "");
}

// What a GUID's text must parse to, written out field by field and as its 16 wire bytes, so
// that a parser is not checked only through a printer that could be wrong the same way.
struct ParsedGuidCase {
  std::string text;
  EFI_GUID guid;
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
  std::array<uint8_t, 16> wire;
};

TEST(Names, GuidsParsedFromRegistryForm) {
  const std::vector<ParsedGuidCase> accepted = {
      {"{AAF32C78-947B-439A-A180-2E144EC37792}",
       AuthVariableStoreGuid,
       0xAAF32C78,
       0x947B,
       0x439A,
       {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92},
       {0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43, 0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}},
      {"72C5E28C-7783-43A1-8767-FAD73FCCAFA4",
       SaSetupGuid,
       0x72C5E28C,
       0x7783,
       0x43A1,
       {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4},
       {0x8C, 0xE2, 0xC5, 0x72, 0x83, 0x77, 0xA1, 0x43, 0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}},
      {"{04249ac0-0088-439f-a74e-a7042a062f5d}",
       GraphicsConfigBlockGuid,
       0x04249AC0,
       0x0088,
       0x439F,
       {0xA7, 0x4E, 0xA7, 0x04, 0x2A, 0x06, 0x2F, 0x5D},
       {0xC0, 0x9A, 0x24, 0x04, 0x88, 0x00, 0x9F, 0x43, 0xA7, 0x4E, 0xA7, 0x04, 0x2A, 0x06, 0x2F, 0x5D}},
  };
  for (const ParsedGuidCase& c : accepted) {
    const std::optional<EFI_GUID> parsed = peimrun::ParseGuid(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->Data1, c.data1) << c.text;
    EXPECT_EQ(parsed->Data2, c.data2) << c.text;
    EXPECT_EQ(parsed->Data3, c.data3) << c.text;
    EXPECT_EQ(std::to_array(parsed->Data4), c.data4) << c.text;
    std::array<uint8_t, 16> wire{};
    hostlib::StoreGuid(wire.data(), *parsed);
    EXPECT_EQ(wire, c.wire) << c.text;
    EXPECT_TRUE(hostlib::SameGuid(*parsed, c.guid)) << c.text;
    EXPECT_EQ(peimrun::GuidText(*parsed), peimrun::GuidText(c.guid)) << c.text;
  }
  const std::vector<std::string> refused = {
      "",
      "{}",
      "{AAF32C78-947B-439A-A180-2E144EC37792",  // one brace
      "AAF32C78-947B-439A-A180-2E144EC37792}",
      "{AAF32C78-947B-439A-A180-2E144EC3779}",    // a digit short
      "{AAF32C78-947B-439A-A180-2E144EC377921}",  // a digit over
      "{AAF32C78947B-439A-A180-2E144EC37792-}",   // dash out of place
      "{AAF32C78-947B-439A-A1802-E144EC37792}",
      "{AAF32C78-947B-439A-A180-2E144EC3779G}",  // not hexadecimal
      "{AAF32C78-947B-439A-A180-2E144EC3779 }",
      "{+AF32C78-947B-439A-A180-2E144EC37792}",
      "{{AAF32C78-947B-439A-A180-2E144EC37792}}",
      "AAF32C78947B439AA1802E144EC37792",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(peimrun::ParseGuid(text)) << text;
  }
}

TEST(Names, AttributeFlags) {
  const std::vector<std::pair<uint32_t, std::vector<std::string>>> cases = {
      {0x00, {}},
      {0x07, {"NV", "BS", "RT"}},
      {0x7F, {"NV", "BS", "RT", "HR", "AW", "TA", "AP"}},
      {0x27, {"NV", "BS", "RT", "TA"}},
      {0x80000003, {"NV", "BS", "0x80000000"}},
  };
  for (const auto& [attributes, flags] : cases) {
    EXPECT_EQ(peimrun::AttributeFlags(attributes), flags) << attributes;
  }
  EXPECT_EQ(peimrun::AttributeText(0x07), "NV|BS|RT");
  EXPECT_EQ(peimrun::AttributeText(0x00), "none");
}

TEST(Names, VariableStates) {
  EXPECT_EQ(peimrun::VariableStateName(0x3F), "added");
  EXPECT_EQ(peimrun::VariableStateName(0x3D), "deleted");
  EXPECT_EQ(peimrun::VariableStateName(0x7F), "header valid only");
  EXPECT_EQ(peimrun::VariableStateName(0x12), "state 0x12");
}

// The EFI_TIME of an authenticated record: a date, nanoseconds only when there are any.
TEST(Names, TimeStamps) {
  const std::vector<std::pair<std::array<uint8_t, 16>, std::string>> cases = {
      {{}, "zero"},
      {{0xE9, 0x07, 3, 10, 2, 53, 39}, "2025-03-10 02:53:39"},
      {{0xE9, 0x07, 12, 31, 23, 59, 59, 0, 0x15, 0xCD, 0x5B, 0x07}, "2025-12-31 23:59:59.123456789"},
      // Bytes past the date (time zone, daylight) make it a stamp, though the date reads zero.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0}, "0000-00-00 00:00:00"},
  };
  for (const auto& [stamp, text] : cases) {
    EXPECT_EQ(peimrun::TimeStampText(stamp), text);
  }
}

TEST(Names, Utf16Names) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{'A', 0, 'b', 0, 0, 0}, "Ab"},
      {{'A', 0, 0, 0}, "A"},                                   // the terminator left out
      {{'A', 0, 0, 0, 'X', 0, 0, 0}, std::string("A\0X", 3)},  // a NUL inside is part of the name
      {{'A', 0, 'b'}, "A"},                                    // odd byte ignored
      {{0xE9, 0x00}, "\u00E9"},
      {{0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600"},  // surrogate pair
      {{0x3D, 0xD8, 'A', 0}, "\uFFFDA"},         // unpaired high surrogate
      {{0x00, 0xDE}, "\uFFFD"},                  // lone low surrogate
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peimrun::DecodeUtf16Name(c.bytes), c.text);
  }
}

// Everything a terminal would act on rather than show is escaped, and so is every byte that is
// not UTF-8 (a lone 0x9B is the 8-bit CSI); other text passes as it is.
TEST(Names, PrintableText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.bin", "plain name.bin"},
      {"a\tb\nc\rd\x1B[2J\x7F", "a\\x09b\\x0Ac\\x0Dd\\x1B[2J\\x7F"},
      {"\u00E9t\u00E9 \U0001F600 \u0645", "\u00E9t\u00E9 \U0001F600 \u0645"},
      {"abc\u202Egnp.exe", "abc\\u202Egnp.exe"},
      {"\u202A\u202B\u202C\u202D\u202E", "\\u202A\\u202B\\u202C\\u202D\\u202E"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},
      {"\u0080\u009B\u009F", "\\u0080\\u009B\\u009F"},                                   // C1 controls
      {"\u00A0\u200D\u2029\u202F\u2065\u206A", "\u00A0\u200D\u2029\u202F\u2065\u206A"},  // neighbours shown
      {"a\x9B"
       "2J",
       "a\\x9B2J"},                // lone C1 byte
      {"\xE2\x80", "\\xE2\\x80"},  // cut-short sequence
      {"\xE2\x80x", "\\xE2\\x80x"},
      {"\xE0\x80\xAE", "\\xE0\\x80\\xAE"},           // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xFF\xC2", "\\xFF\\xC2"},
      {"", ""},
  };
  for (const auto& [text, printable] : cases) {
    EXPECT_EQ(peimrun::Printable(text), printable) << text;
  }
}

}  // namespace
}  // namespace tooltest
