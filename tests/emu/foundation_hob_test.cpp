// The emulated HOB list: the handoff HOB first, the end HOB last, and CreateHob between.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/foundation.h"
#include "hob/hob_layout.h"
#include "include/le_access.h"
#include "tests/support/overrun_death.h"
#include "tools/common/guid.h"

namespace {

// GUID that names every GUID HOB these tests add. The tests only need it to be one fixed value, so
// FindGuidHobs can match it.
constexpr EFI_GUID kName = {0x40B40B40, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
// The tests expect every body byte past the 8-byte header of a CreateHob result to hold this
// value. That shows CreateHob hands out the body without zeroing it.
constexpr uint8_t kUnclearedHobByte = 0xA5;

// hob_list_size counts through the end HOB, so the end HOB is the list's last 8 bytes. On a fresh
// list that is 64 bytes in all, so the end HOB sits at offset 56.
const uint8_t* EndHob(const emu::Foundation& foundation) {
  return foundation.hob_list() + foundation.hob_list_size() - sizeof(EFI_HOB_GENERIC_HEADER);
}

// The list as the handoff HOB describes it: the end HOB where it says, and nothing between
// head and end that fails to chain.
void ExpectConsistentList(const emu::Foundation& foundation) {
  // Each check reads raw little-endian fields: type at offset 0, length at offset 2.
  const uint8_t* head = foundation.hob_list();
  EXPECT_EQ(LoadLe16(head), EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(LoadLe16(head + 2), kHandoffHobLength);
  const uint8_t* end = EndHob(foundation);
  // The handoff HOB records the end HOB's address as a 64-bit value, so every addition must move
  // it along with the end HOB.
  EXPECT_EQ(LoadLe64(head + kHandoffEndOfHobListOffset), reinterpret_cast<uintptr_t>(end));
  EXPECT_EQ(LoadLe16(end), EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(LoadLe16(end + 2), sizeof(EFI_HOB_GENERIC_HEADER));
  const uint8_t* hob = head;
  // Each length must be at least a header and a multiple of 8. A zero length would loop forever,
  // so ASSERT stops the walk at the first bad one. Landing exactly on end proves the lengths sum
  // to the end offset with no overshoot.
  while (hob < end) {
    const uint16_t length = LoadLe16(hob + 2);
    ASSERT_GE(length, sizeof(EFI_HOB_GENERIC_HEADER));
    ASSERT_EQ(length % 8, 0u);
    hob += length;
  }
  EXPECT_EQ(hob, end);
}

TEST(FoundationHobList, StartsWithHandoffThenEnd) {
  emu::Foundation foundation;
  // A fresh list holds only the handoff and end HOBs: 56 + 8 = 64 bytes.
  EXPECT_EQ(foundation.hob_list_size(), kHandoffHobLength + sizeof(EFI_HOB_GENERIC_HEADER));
  ExpectConsistentList(foundation);

  VOID* list = nullptr;
  const EFI_PEI_SERVICES** services = foundation.services();
  // The services table must give the same list pointer as the accessor.
  EXPECT_EQ((*services)->GetHobList(services, &list), EFI_SUCCESS);
  EXPECT_EQ(list, foundation.hob_list());
}

struct RoundingCase {
  const char* name;
  uint16_t asked;
  uint16_t made;
};

void PrintTo(const RoundingCase& c, std::ostream* os) { *os << c.name; }

class CreateHobRoundingTest : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(CreateHobRoundingTest, LengthRoundsUpToEight) {
  const RoundingCase& c = GetParam();
  emu::FoundationOptions options;
  // 128 KiB leaves room for the largest case (0xFFF8) plus the handoff and end HOBs.
  options.hob_capacity = 128 * 1024;
  emu::Foundation foundation(options);
  // The new HOB takes the old end HOB's place, and the end HOB moves to just after it.
  const uint8_t* expected = EndHob(foundation);
  const EFI_PEI_SERVICES** services = foundation.services();

  VOID* hob = nullptr;
  ASSERT_EQ((*services)->CreateHob(services, 0x0003, c.asked, &hob), EFI_SUCCESS);
  ASSERT_EQ(hob, expected);
  const auto* bytes = static_cast<const uint8_t*>(hob);
  EXPECT_EQ(LoadLe16(bytes), 0x0003);
  EXPECT_EQ(LoadLe16(bytes + 2), c.made);
  // The 4 reserved bytes after type and length are zeroed, unlike the body.
  EXPECT_EQ(LoadLe32(bytes + 4), 0u);
  for (size_t i = sizeof(EFI_HOB_GENERIC_HEADER); i < c.made; ++i) {
    ASSERT_EQ(bytes[i], kUnclearedHobByte) << "byte " << i;
  }
  EXPECT_EQ(EndHob(foundation), bytes + c.made);
  ExpectConsistentList(foundation);
}

// Lengths round up to a multiple of 8: 9 to 16, 29 to 32, 0xFFF1 to 0xFFF8. 0xFFF8 is the largest
// multiple of 8 that fits 16 bits.
INSTANTIATE_TEST_SUITE_P(Lengths, CreateHobRoundingTest,
                         ::testing::Values(RoundingCase{"Header", 8, 8}, RoundingCase{"Nine", 9, 16},
                                           RoundingCase{"GuidHeader", 24, 24}, RoundingCase{"TwentyNine", 29, 32},
                                           RoundingCase{"Largest", 0xFFF8, 0xFFF8},
                                           RoundingCase{"LargestUnaligned", 0xFFF1, 0xFFF8}),
                         [](const ::testing::TestParamInfo<RoundingCase>& info) {
                           return std::string(info.param.name);
                         });

// Capacity counts the handoff HOB, the new HOB and the end HOB: 56 + 24 + 8 = 88. A length of 25
// rounds to 32, which needs 96. 0xFFF9 rounds to 0x10000, which no 16-bit length holds. Any length
// below a header's 8 bytes is an invalid parameter.
TEST(FoundationHobList, CreateHobRefusals) {
  struct Case {
    const char* name;
    size_t capacity;
    uint16_t length;
    EFI_STATUS status;
  } const cases[] = {
      // The list holds handoff (56) + 24 + end (8) exactly; one byte more does not fit.
      {"Fits", kHandoffHobLength + 24 + 8, 24, EFI_SUCCESS},
      {"Full", kHandoffHobLength + 24 + 8, 25, EFI_OUT_OF_RESOURCES},
      {"FullWithRoomForTheHobButNotTheEnd", kHandoffHobLength + 24 + 7, 24, EFI_OUT_OF_RESOURCES},
      // Rounded, these no longer fit a 16-bit length.
      {"RoundsPast16Bits", 256 * 1024, 0xFFF9, EFI_OUT_OF_RESOURCES},
      {"Maximal", 256 * 1024, 0xFFFF, EFI_OUT_OF_RESOURCES},
      {"ShorterThanAHeader", 4096, 7, EFI_INVALID_PARAMETER},
      {"Zero", 4096, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::FoundationOptions options;
    options.hob_capacity = c.capacity;
    emu::Foundation foundation(options);
    const size_t before = foundation.hob_list_size();
    // The output starts at the marker 0x1000, so a refusal can be shown to leave it untouched.
    VOID* hob = reinterpret_cast<VOID*>(uintptr_t{0x1000});

    EXPECT_EQ(foundation.CreateHob(0x0004, c.length, &hob), c.status);
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(hob, reinterpret_cast<VOID*>(uintptr_t{0x1000}));
      EXPECT_EQ(foundation.hob_list_size(), before);
    }
    ExpectConsistentList(foundation);
    // Refused or not, each call is logged with its status and the asked length as its value.
    ASSERT_FALSE(foundation.calls().empty());
    EXPECT_EQ(foundation.calls().back().service, emu::Service::CreateHob);
    EXPECT_EQ(foundation.calls().back().status, c.status);
    EXPECT_EQ(foundation.calls().back().value, c.length);
  }
}

TEST(FoundationHobList, HandoffEndTracksEveryAddition) {
  emu::Foundation foundation;
  ASSERT_NE(foundation.AddGuidHob(kName, {1, 2, 3}), nullptr);
  ExpectConsistentList(foundation);
  std::vector<uint8_t> raw(16, 0);
  StoreLe16(raw.data(), 0x0003);
  StoreLe16(raw.data() + 2, 16);
  ASSERT_NE(foundation.AddRawHobs(raw), nullptr);
  ExpectConsistentList(foundation);
  VOID* hob = nullptr;
  ASSERT_EQ(foundation.CreateHob(0x0004, 40, &hob), EFI_SUCCESS);
  ExpectConsistentList(foundation);
  // The GUID HOB with 3 bytes of data is 24 + 3, rounded to 32. Then come the raw HOB's 16 bytes
  // and CreateHob's 40, between the handoff HOB and the end HOB.
  EXPECT_EQ(foundation.hob_list_size(), kHandoffHobLength + 32 + 16 + 40 + 8);
}

TEST(FoundationHobList, AddGuidHobLaysOutAZeroPaddedNamedHob) {
  emu::Foundation foundation;
  const uint8_t* data = foundation.AddGuidHob(kName, {9, 8, 7});
  ASSERT_NE(data, nullptr);
  // Data starts right after the 24-byte GUID HOB header, and the name sits at offset 8.
  const uint8_t* hob = data - sizeof(EFI_HOB_GUID_TYPE);
  EXPECT_EQ(LoadLe16(hob), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(LoadLe16(hob + 2), 32);
  EXPECT_TRUE(hostlib::SameGuid(hob + 8, kName));
  // Three data bytes are padded with zeros to the 8-byte boundary, giving length 32.
  const uint8_t body[] = {9, 8, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(data, body, sizeof(body)), 0);
  ASSERT_EQ(foundation.FindGuidHobs(kName).size(), 1u);
  // FindGuidHobs returns header addresses, not data addresses.
  EXPECT_EQ(foundation.FindGuidHobs(kName)[0], hob);
}

TEST(FoundationHobList, AddRefusals) {
  emu::FoundationOptions options;
  // This capacity leaves 32 bytes of room between the handoff HOB and the end HOB.
  options.hob_capacity = kHandoffHobLength + 32 + 8;
  emu::Foundation foundation(options);
  EXPECT_EQ(foundation.AddRawHobs(std::vector<uint8_t>(12, 0)), nullptr) << "not a multiple of 8";
  EXPECT_EQ(foundation.AddRawHobs(std::vector<uint8_t>(40, 0)), nullptr) << "over capacity";
  // Nine data bytes need 24 + 16 = 40 bytes, more than the 32 bytes of room.
  EXPECT_EQ(foundation.AddGuidHob(kName, std::vector<uint8_t>(9, 0)), nullptr) << "over capacity";
  EXPECT_EQ(foundation.AddGuidHob(kName, std::vector<uint8_t>(0x10000, 0)), nullptr) << "over 16 bits";
  // No refusal moved the list: it still holds only handoff and end.
  EXPECT_EQ(foundation.hob_list_size(), kHandoffHobLength + 8u);
  // Eight data bytes make exactly 32 bytes and fill the room.
  EXPECT_NE(foundation.AddGuidHob(kName, std::vector<uint8_t>(8, 0)), nullptr);
  ExpectConsistentList(foundation);
}

// status and withheld are the options the Foundation is built with. expected is GetHobList's
// return, and gives_list says whether the list pointer comes back.
struct ListKnobCase {
  const char* name;
  EFI_STATUS status;
  bool withheld;
  EFI_STATUS expected;
  bool gives_list;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ListKnobCase& c, std::ostream* os) { *os << c.name; }

class GetHobListKnobTest : public ::testing::TestWithParam<ListKnobCase> {};

TEST_P(GetHobListKnobTest, StatusAndList) {
  const ListKnobCase& c = GetParam();
  emu::FoundationOptions options;
  options.hob_list_status = c.status;
  options.hob_list_withheld = c.withheld;
  emu::Foundation foundation(options);
  // The output starts at 0x1000, so a withheld list is shown to set the output to null. A withheld
  // list returns EFI_NOT_FOUND only when the configured status is success; a non-success status
  // wins. An error status without withholding still hands back the list.
  VOID* list = reinterpret_cast<VOID*>(uintptr_t{0x1000});
  EXPECT_EQ(foundation.GetHobList(&list), c.expected);
  EXPECT_EQ(list, c.gives_list ? foundation.hob_list() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, GetHobListKnobTest,
    ::testing::Values(ListKnobCase{"Default", EFI_SUCCESS, false, EFI_SUCCESS, true},
                      ListKnobCase{"ErrorWithList", EFI_VOLUME_CORRUPTED, false, EFI_VOLUME_CORRUPTED, true},
                      ListKnobCase{"Withheld", EFI_SUCCESS, true, EFI_NOT_FOUND, false},
                      ListKnobCase{"WithheldWithError", EFI_OUT_OF_RESOURCES, true, EFI_OUT_OF_RESOURCES, false}),
    [](const ::testing::TestParamInfo<ListKnobCase>& info) { return std::string(info.param.name); });

// This capacity holds only the handoff and end HOBs, so the end HOB's last byte is the buffer's
// last byte. end[7] is the top reserved byte, which is 0. Reading end[8], one byte beyond, is
// expected to die as a read overrun.
TEST(FoundationHobListDeathTest, EndHobIsFlushAgainstTheGuardWhenFull) {
  emu::FoundationOptions options;
  options.hob_capacity = kHandoffHobLength + 8;
  emu::Foundation foundation(options);
  const volatile uint8_t* end = EndHob(foundation);
  EXPECT_EQ(end[7], 0);
  EXPECT_READ_OVERRUN_DEATH((void)end[8]);
}

}  // namespace
