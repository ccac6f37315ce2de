// GUIDs on the packer's command line: the registry form, with or without braces, only.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/pack/guid_text.h"

namespace {

// One parameter: text goes to ParseGuid, valid says whether a value must come back, and name is
// both the printed label and the generated test name, so it must stay a valid test identifier.
struct GuidCase {
  const char* name;
  const char* text;
  bool valid;
};

void PrintTo(const GuidCase& c, std::ostream* os) { *os << c.name; }

class GuidTextTest : public ::testing::TestWithParam<GuidCase> {};

// Every valid case spells this one GUID, so any value ParseGuid returns must equal it.
constexpr EFI_GUID kModuleGuid = {0xECAA7B71, 0x3E04, 0x435A, {0x87, 0x6D, 0x90, 0x4C, 0x01, 0x65, 0xBE, 0xCE}};

TEST_P(GuidTextTest, ParsesOnlyTheRegistryForm) {
  const auto guid = peimpack::ParseGuid(GetParam().text);
  ASSERT_EQ(guid.has_value(), GetParam().valid);
  if (guid) {
    // A byte compare of the whole struct catches text that is accepted but stored with its fields
    // or bytes in the wrong order.
    EXPECT_EQ(std::memcmp(&*guid, &kModuleGuid, sizeof(EFI_GUID)), 0);
  }
}

// Braces are optional but must pair, letter case is free, hyphens sit only at the 8-4-4-4-12
// places, and a leading '+' is refused where a hex digit belongs.
INSTANTIATE_TEST_SUITE_P(
    GuidText, GuidTextTest,
    ::testing::Values(GuidCase{"Bare", "ECAA7B71-3E04-435A-876D-904C0165BECE", true},
                      GuidCase{"Braces", "{ECAA7B71-3E04-435A-876D-904C0165BECE}", true},
                      GuidCase{"LowerCase", "ecaa7b71-3e04-435a-876d-904c0165bece", true},
                      GuidCase{"OneBrace", "{ECAA7B71-3E04-435A-876D-904C0165BECE", false},
                      GuidCase{"HyphenMoved", "ECAA7B7-13E04-435A-876D-904C0165BECE", false},
                      GuidCase{"NoHyphens", "ECAA7B713E04435A876D904C0165BECE", false},
                      GuidCase{"DigitShort", "ECAA7B71-3E04-435A-876D-904C0165BEC", false},
                      GuidCase{"DigitLong", "ECAA7B71-3E04-435A-876D-904C0165BECE0", false},
                      GuidCase{"NotHex", "ECAA7B71-3E04-435A-876D-904C0165BECG", false},
                      GuidCase{"SignInADigitPlace", "+CAA7B71-3E04-435A-876D-904C0165BECE", false},
                      GuidCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
