// Reading the "SaSetup" record: what reaches the caller's buffer and what the status says.
#include "entry/sa_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emu/foundation.h"
#include "include/guids.h"
#include "tools/common/guid.h"

namespace {

// Fill byte for the caller's buffer, so unwritten bytes can be told from the stored record.
constexpr uint8_t kUntouched = 0xCC;

using hostlib::SameGuid;

// Byte i is (i * 7 + 1) mod 256, for example 1, 8, 15 and then 4 at i = 37, so neighbouring bytes
// differ and any shift or truncation shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  return bytes;
}

// Expected status of ReadSaSetup for a record of the given size, or for no record at all.
struct ReadCase {
  const char* name;
  std::optional<size_t> size;  // none: no variable stored
  EFI_STATUS status;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadSaSetupTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSaSetupTest, StatusAndBuffer) {
  const ReadCase& c = GetParam();
  emu::Foundation foundation;
  // When nothing is stored, the pattern is empty, so every buffer byte must keep the fill.
  const std::vector<uint8_t> stored = Pattern(c.size.value_or(0));
  if (c.size) {
    foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, stored);
  }
  // One byte past the read shows that nothing beyond the 598 bytes is written.
  std::vector<uint8_t> buffer(kSaSetupSize + 1, kUntouched);

  EXPECT_EQ(ReadSaSetup(buffer.data()), c.status);

  // The emulated GetVariable writes only on success, and then exactly the stored bytes.
  const size_t written = c.status == EFI_SUCCESS || c.status == EFI_BAD_BUFFER_SIZE ? stored.size() : 0;
  // Checks every byte, including the extra one past 598, and stops at the first mismatch, naming
  // its index.
  for (size_t i = 0; i < buffer.size(); ++i) {
    const uint8_t expected = i < written ? stored[i] : kUntouched;
    ASSERT_EQ(buffer[i], expected) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSaSetupTest,
                         ::testing::Values(ReadCase{"Absent", std::nullopt, EFI_NOT_FOUND},
                                           // The read asks for exactly 598 bytes: 598 fits, 599 does not.
                                           ReadCase{"Size598", kSaSetupSize, EFI_SUCCESS},
                                           ReadCase{"Size599", kSaSetupSize + 1, EFI_BUFFER_TOO_SMALL},
                                           ReadCase{"Size65536", 65536, EFI_BUFFER_TOO_SMALL},
                                           // A record must reach byte 72, the last byte the module reads.
                                           ReadCase{"Size73", 73, EFI_SUCCESS},
                                           ReadCase{"Size72", 72, EFI_BAD_BUFFER_SIZE},
                                           ReadCase{"Size1", 1, EFI_BAD_BUFFER_SIZE},
                                           ReadCase{"Empty", 0, EFI_BAD_BUFFER_SIZE}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The call log must hold exactly two entries: the lookup of variable PPI instance 0, then one
// GetVariable for SaSetupGuid that returned a size of 598.
TEST(ReadSaSetup, AsksTheFirstVariablePpiForSaSetupUnderItsGuid) {
  emu::Foundation foundation;
  foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, Pattern(kSaSetupSize));
  std::vector<uint8_t> buffer(kSaSetupSize);
  ASSERT_EQ(ReadSaSetup(buffer.data()), EFI_SUCCESS);

  const std::vector<emu::ServiceCall>& calls = foundation.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].service, emu::Service::LocatePpi);
  EXPECT_TRUE(SameGuid(calls[0].guid, EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID));
  EXPECT_EQ(calls[0].value, 0u) << "instance";
  EXPECT_EQ(calls[1].service, emu::Service::GetVariable);
  EXPECT_TRUE(SameGuid(calls[1].guid, SaSetupGuid));
  EXPECT_EQ(calls[1].value, kSaSetupSize) << "size returned";
}

// With no variable PPI installed, the stored record cannot be reached: the read fails with
// EFI_NOT_FOUND, makes no GetVariable call and leaves the buffer untouched.
TEST(ReadSaSetup, NoVariablePpiIsAFailedRead) {
  emu::FoundationOptions options;
  options.variable_ppi = false;
  emu::Foundation foundation(options);
  foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, Pattern(kSaSetupSize));
  std::vector<uint8_t> buffer(kSaSetupSize, kUntouched);

  EXPECT_EQ(ReadSaSetup(buffer.data()), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kSaSetupSize, kUntouched));
  for (const emu::ServiceCall& call : foundation.calls()) {
    EXPECT_NE(call.service, emu::Service::GetVariable);
  }
}

// A variable PPI is installed under the right GUID but with a null interface; ReadSaSetup still
// reports EFI_NOT_FOUND and writes nothing.
TEST(ReadSaSetup, VariablePpiWithoutAnInterfaceIsAFailedRead) {
  emu::FoundationOptions options;
  options.variable_ppi = false;
  emu::Foundation foundation(options);
  ASSERT_EQ(foundation.InstallPpi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, nullptr), EFI_SUCCESS);
  std::vector<uint8_t> buffer(kSaSetupSize, kUntouched);

  EXPECT_EQ(ReadSaSetup(buffer.data()), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kSaSetupSize, kUntouched));
}

}  // namespace
