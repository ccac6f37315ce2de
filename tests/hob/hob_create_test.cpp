// Adding a named GUID HOB through the Foundation's CreateHob.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/foundation.h"
#include "hob/hob_layout.h"
#include "hob/hob_list.h"
#include "include/le_access.h"
#include "tools/common/guid.h"

namespace {

constexpr EFI_GUID kName = {0x0BADF00D, 0xFACE, 0xB00C, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
constexpr EFI_GUID kEarlier = {0x600DCAFE, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};
constexpr uint8_t kUnclearedHobByte = 0xA5;  // what the emulated CreateHob leaves in a new body

std::vector<emu::ServiceCall> CreateHobCalls(const emu::Foundation& foundation) {
  std::vector<emu::ServiceCall> calls;
  for (const emu::ServiceCall& call : foundation.calls()) {
    if (call.service == emu::Service::CreateHob) {
      calls.push_back(call);
    }
  }
  return calls;
}

struct CreateCase {
  const char* name;
  UINT32 data_length;
  uint16_t hob_length;  // after the Foundation's rounding to 8
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class CreateGuidHobDataTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateGuidHobDataTest, AppendsANamedHobBeforeTheEndHob) {
  const CreateCase& c = GetParam();
  emu::FoundationOptions options;
  options.hob_capacity = 128 * 1024;
  emu::Foundation foundation(options);
  foundation.AddGuidHob(kEarlier, {1, 2, 3});
  const size_t before = foundation.hob_list_size();
  uint8_t* const expectedHob = const_cast<uint8_t*>(foundation.hob_list()) + before - sizeof(EFI_HOB_GENERIC_HEADER);

  uint8_t* data = static_cast<uint8_t*>(CreateGuidHobData(&kName, c.data_length));

  ASSERT_EQ(data, expectedHob + sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_EQ(LoadLe16(expectedHob), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(LoadLe16(expectedHob + 2), c.hob_length);
  EXPECT_TRUE(hostlib::SameGuid(expectedHob + 8, kName));
  // The body is the caller's: the module writes nothing past the name.
  for (size_t i = sizeof(EFI_HOB_GUID_TYPE); i < c.hob_length; ++i) {
    ASSERT_EQ(expectedHob[i], kUnclearedHobByte) << "byte " << i;
  }

  // The end HOB moved behind the new HOB, and the handoff HOB says so.
  const uint8_t* end = expectedHob + c.hob_length;
  EXPECT_EQ(LoadLe16(end), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(LoadLe64(foundation.hob_list() + kHandoffEndOfHobListOffset), reinterpret_cast<uintptr_t>(end));
  EXPECT_EQ(foundation.hob_list_size(), before + c.hob_length);

  const std::vector<emu::ServiceCall> calls = CreateHobCalls(foundation);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, c.data_length + sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_EQ(calls[0].status, EFI_SUCCESS);

  // The new HOB is part of the list that the lookups walk.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(FindFirstGuidHob(&kName)), expectedHob);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CreateGuidHobDataTest,
    ::testing::Values(CreateCase{"Empty", 0, 24}, CreateCase{"One", 1, 32}, CreateCase{"Eight", 8, 32},
                      CreateCase{"Nine", 9, 40}, CreateCase{"StoreOf28Plus3", 31, 56},
                      CreateCase{"Largest", kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE), kMaxHobLength},
                      CreateCase{"LargestUnaligned", kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE) - 7, kMaxHobLength}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// Lengths that cannot be a HOB are refused before the Foundation is asked: passed on, they
// would reach it cut to 16 bits and make a HOB far shorter than the caller will fill.
class CreateGuidHobDataTooLongTest : public ::testing::TestWithParam<UINT32> {};

TEST_P(CreateGuidHobDataTooLongTest, RefusedWithoutCreateHob) {
  emu::FoundationOptions options;
  options.hob_capacity = 128 * 1024;
  emu::Foundation foundation(options);
  const size_t before = foundation.hob_list_size();

  EXPECT_EQ(CreateGuidHobData(&kName, GetParam()), nullptr);
  EXPECT_TRUE(CreateHobCalls(foundation).empty());
  EXPECT_EQ(foundation.hob_list_size(), before);
}

INSTANTIATE_TEST_SUITE_P(Lengths, CreateGuidHobDataTooLongTest,
                         ::testing::Values(kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE) + 1, 0xFFE8u, 0xFFFFu, 0x10000u,
                                           0xFFFFFFE8u, 0xFFFFFFFFu));

TEST(CreateGuidHobData, FullListGivesNoneAndLeavesTheListAlone) {
  emu::FoundationOptions options;
  // Room for one 32-byte HOB beside the handoff and end HOBs, no more.
  options.hob_capacity = kHandoffHobLength + 32 + sizeof(EFI_HOB_GENERIC_HEADER);
  emu::Foundation foundation(options);

  ASSERT_NE(CreateGuidHobData(&kName, 8), nullptr);
  const size_t full = foundation.hob_list_size();
  const uint64_t endHob = LoadLe64(foundation.hob_list() + kHandoffEndOfHobListOffset);

  EXPECT_EQ(CreateGuidHobData(&kName, 1), nullptr);
  const std::vector<emu::ServiceCall> calls = CreateHobCalls(foundation);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(foundation.hob_list_size(), full);
  EXPECT_EQ(LoadLe64(foundation.hob_list() + kHandoffEndOfHobListOffset), endHob);
  EXPECT_EQ(foundation.FindGuidHobs(kName).size(), 1u);
}

TEST(CreateGuidHobData, CopiesTheNameFromAnUnalignedSource) {
  emu::Foundation foundation;
  alignas(8) uint8_t bytes[sizeof(EFI_GUID) + 1];
  std::memcpy(bytes + 1, &kName, sizeof(EFI_GUID));
  uint8_t* data = static_cast<uint8_t*>(CreateGuidHobData(reinterpret_cast<const EFI_GUID*>(bytes + 1), 4));
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(hostlib::SameGuid(data - 16, kName));
}

}  // namespace
