// The code scans the image tests rely on, each checked on a few instruction bytes.
#include <gtest/gtest.h>

#include "tests/image/code_scan.h"

namespace {

// A code fragment and the offsets where FindSidt should report sidt.
struct SidtCase {
  const char* name;
  std::vector<uint8_t> code;
  std::vector<size_t> expected;
};

void PrintTo(const SidtCase& c, std::ostream* os) { *os << c.name; }

class SidtScanTest : public ::testing::TestWithParam<SidtCase> {};

TEST_P(SidtScanTest, FindsOnlyTheMemoryForm) { EXPECT_EQ(pe::FindSidt(GetParam().code), GetParam().expected); }

// ModRM 08, 4C, 0D and 8D all have reg field 1 with mod below 3, so they are sidt. ModRM 00 is reg
// 0 and 18 is reg 3. C8 and C9 have mod 3. OpcodeCutOffAtEnd lacks its ModRM byte.
INSTANTIATE_TEST_SUITE_P(
    CodeScan, SidtScanTest,
    ::testing::Values(SidtCase{"SidtEax", {0x0F, 0x01, 0x08}, {0}},
                      SidtCase{"SidtEspPlus2AfterOtherCode", {0x55, 0x89, 0x0F, 0x01, 0x4C, 0x24, 0x02}, {2}},
                      SidtCase{"SidtDisp32", {0x0F, 0x01, 0x0D, 0x00, 0x10, 0x40, 0x00}, {0}},
                      SidtCase{"SidtEbpDisp32", {0x0F, 0x01, 0x8D, 0xF8, 0xFF, 0xFF, 0xFF}, {0}},
                      SidtCase{"SgdtIsNotSidt", {0x0F, 0x01, 0x00}, {}},
                      SidtCase{"LidtIsNotSidt", {0x0F, 0x01, 0x18}, {}},
                      SidtCase{"MonitorSharesRegFieldOne", {0x0F, 0x01, 0xC8}, {}},
                      SidtCase{"MwaitSharesRegFieldOne", {0x0F, 0x01, 0xC9}, {}},
                      SidtCase{"OpcodeCutOffAtEnd", {0x90, 0x0F, 0x01}, {}}, SidtCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeScan, DirectCallTargetsAreRvas) {
  // At 0x1000: nop; call +0x10 (to 0x1016); call -0x1006 (to 0x0005).
  const std::vector<uint8_t> code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xE8, 0xFA, 0xEF, 0xFF, 0xFF};
  // The second target wraps: 0x100B + 0xFFFFEFFA is 0x0005 modulo 2^32.
  EXPECT_EQ(pe::DirectCallTargets(code, 0x1000), (std::vector<uint32_t>{0x1016, 0x0005}));
}

}  // namespace
