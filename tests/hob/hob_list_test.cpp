// Finding GUID HOBs in the list: names, order, the GetHobList status, and lists that are
// malformed in one way each.
#include "hob/hob_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/foundation.h"
#include "hob_list_builder.h"
#include "include/guids.h"

namespace {

using hobtest::DifferingInByte;
using hobtest::FoundationWithHobs;
using hobtest::GuardedCopy;
using hobtest::HobIn;
using hobtest::HobListBuilder;

// The name the lookups seek. kOther is a second name placed ahead of it, so a walk must pass a
// GUID HOB that does not match before it reaches kTarget.
constexpr EFI_GUID kTarget = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F}};
constexpr EFI_GUID kOther = {0xCAFEF00D, 0x1234, 0x5678, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
// Types of HOBs that are not GUID HOBs. The walk has to step over them by their length alone.
constexpr uint16_t kResourceHobType = 0x0003;
constexpr uint16_t kMemoryAllocationHobType = 0x0002;
// Preloaded into FindGuidHobData's out-parameter. A miss that returned without writing it would
// show as this nonzero value instead of null.
const VOID* const kStale = reinterpret_cast<const VOID*>(uintptr_t{0x5A5A5A50});

// Both lookups over one list: FindGuidHobData's status and data, FindFirstGuidHob's HOB.
struct Lookup {
  EFI_STATUS status;
  const VOID* data;
  const EFI_HOB_GUID_TYPE* hob;
};

// Runs both lookups for one name against the list of the Foundation that currently exists. The
// check below ties them together, so on a miss the data must be null, not kStale.
Lookup LookUp(const EFI_GUID& name) {
  Lookup lookup{EFI_SUCCESS, kStale, nullptr};
  lookup.status = FindGuidHobData(&name, &lookup.data);
  lookup.hob = FindFirstGuidHob(&name);
  // One walk beneath both: the data found is the found HOB's.
  EXPECT_EQ(lookup.data, lookup.hob == nullptr ? nullptr : GuidHobData(lookup.hob));
  return lookup;
}

// The ASSERT on the HOB address returns early, so the data checks never run against a wrong HOB.
// GuidHobOfData must map the data back to that same HOB.
void ExpectFound(const Lookup& lookup, const uint8_t* hob) {
  EXPECT_EQ(lookup.status, EFI_SUCCESS);
  ASSERT_EQ(reinterpret_cast<const uint8_t*>(lookup.hob), hob);
  EXPECT_EQ(lookup.data, hob + sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_EQ(GuidHobOfData(lookup.data), lookup.hob);
}

void ExpectNotFound(const Lookup& lookup) {
  EXPECT_EQ(lookup.status, EFI_NOT_FOUND);
  EXPECT_EQ(lookup.data, nullptr);
  EXPECT_EQ(lookup.hob, nullptr);
}

// With nothing between the handoff and end HOBs, the lookups reach the end HOB at once.
// FoundationWithHobs gives null if AddRawHobs refused the bytes, hence the ASSERT.
TEST(FindGuidHobData, EmptyListFindsNothing) {
  auto foundation = FoundationWithHobs({});
  ASSERT_NE(foundation, nullptr);
  ExpectNotFound(LookUp(kTarget));
}

TEST(FindGuidHobData, NearerTheHeadWins) {
  HobListBuilder list;
  // The two kTarget HOBs differ only in their fill, 0x01 and 0x02. The first data byte therefore
  // shows that index 1 was returned, not index 2.
  list.Guid(kOther).Guid(kTarget, 8, 0x01).Guid(kTarget, 8, 0x02);
  auto foundation = FoundationWithHobs(list.bytes());
  ASSERT_NE(foundation, nullptr);

  const Lookup lookup = LookUp(kTarget);
  ExpectFound(lookup, HobIn(*foundation, list, 1));
  EXPECT_EQ(*GuidHobData(lookup.hob), 0x01);
}

// The data runs from the end of the GUID HOB header to the end the HOB's length gives,
// the Foundation's rounding to 8 included.
TEST(FindGuidHobData, DataAccessorsCoverTheBodyTheLengthGives) {
  HobListBuilder list;
  // kOther with 3 data bytes becomes 24 + 3 rounded up to 32, a data size of 8. kTarget with 13
  // becomes 24 + 13 = 37 rounded up to 40, a data size of 16.
  list.Guid(kOther, 3).Guid(kTarget, 13);
  auto foundation = FoundationWithHobs(list.bytes());
  ASSERT_NE(foundation, nullptr);

  const Lookup lookup = LookUp(kTarget);
  ExpectFound(lookup, HobIn(*foundation, list, 1));
  EXPECT_EQ(GuidHobDataSize(lookup.hob), 16u);
  EXPECT_EQ(GuidHobDataSize(LookUp(kOther).hob), 8u);
}

TEST(FindGuidHobData, SkipsOtherHobTypesEvenWithTheNameInTheirBody) {
  HobListBuilder list;
  // The first two HOBs carry kTarget at offset 8, where a GUID HOB keeps its name, and the 8-byte
  // resource HOB is a bare header. Only the type may decide, so the hit must be index 3.
  list.Other(kMemoryAllocationHobType, 48, &kTarget)
      .Other(kResourceHobType, 24, &kTarget)
      .Other(kResourceHobType, 8)
      .Guid(kTarget);
  auto foundation = FoundationWithHobs(list.bytes());
  ASSERT_NE(foundation, nullptr);
  ExpectFound(LookUp(kTarget), HobIn(*foundation, list, 3));
}

// byte is the index, in memory order, of the one GUID byte flipped to make the near miss.
struct NearMissCase {
  const char* name;
  size_t byte;
};

void PrintTo(const NearMissCase& c, std::ostream* os) { *os << c.name; }

class NearMissTest : public ::testing::TestWithParam<NearMissCase> {};

TEST_P(NearMissTest, NameDifferingInOneByteDoesNotMatch) {
  // First, a list holding only the near miss must give nothing for kTarget.
  const EFI_GUID nearMiss = DifferingInByte(kTarget, GetParam().byte);
  {
    auto foundation = FoundationWithHobs(HobListBuilder().Guid(nearMiss).bytes());
    ASSERT_NE(foundation, nullptr);
    ExpectNotFound(LookUp(kTarget));
  }
  // With both names present, each must find its own HOB. A compare that skipped the flipped byte
  // would give index 0 for kTarget.
  HobListBuilder list;
  list.Guid(nearMiss).Guid(kTarget);
  auto foundation = FoundationWithHobs(list.bytes());
  ASSERT_NE(foundation, nullptr);
  ExpectFound(LookUp(kTarget), HobIn(*foundation, list, 1));
  ExpectFound(LookUp(nearMiss), HobIn(*foundation, list, 0));
}

// Bytes 0, 4, 8 and 15 lie in the GUID's first field, its second field, the first byte of its byte
// array, and its last byte.
INSTANTIATE_TEST_SUITE_P(Bytes, NearMissTest,
                         ::testing::Values(NearMissCase{"First", 0}, NearMissCase{"Data2", 4},
                                           NearMissCase{"Data4First", 8}, NearMissCase{"Last", 15}),
                         [](const ::testing::TestParamInfo<NearMissCase>& info) {
                           return std::string(info.param.name);
                         });

// The status GetHobList gave is what a found HOB is reported with; not finding one is
// EFI_NOT_FOUND whatever that status was.
struct ListStatusCase {
  const char* name;
  EFI_STATUS list_status;
  bool present;
  EFI_STATUS expected;
};

void PrintTo(const ListStatusCase& c, std::ostream* os) { *os << c.name; }

class ListStatusTest : public ::testing::TestWithParam<ListStatusCase> {};

// The status GetHobList reports comes from FoundationOptions, while the list itself is unchanged
// between cases.
TEST_P(ListStatusTest, FoundDataCarriesTheListStatus) {
  const ListStatusCase& c = GetParam();
  emu::FoundationOptions options;
  options.hob_list_status = c.list_status;
  HobListBuilder list;
  list.Guid(kOther);
  // Without kTarget the list holds only kOther, so the walk runs on to the end HOB.
  if (c.present) {
    list.Guid(kTarget);
  }
  auto foundation = FoundationWithHobs(list.bytes(), options);
  ASSERT_NE(foundation, nullptr);

  const Lookup lookup = LookUp(kTarget);
  EXPECT_EQ(lookup.status, c.expected);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(lookup.hob), c.present ? HobIn(*foundation, list, 1) : nullptr);
}

// WarningFound uses 2, a nonzero status without the error bit, to show that non-error codes pass
// through as well as errors do.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListStatusTest,
    ::testing::Values(ListStatusCase{"ErrorFound", EFI_VOLUME_CORRUPTED, true, EFI_VOLUME_CORRUPTED},
                      ListStatusCase{"ErrorNotFound", EFI_VOLUME_CORRUPTED, false, EFI_NOT_FOUND},
                      ListStatusCase{"OutOfResourcesFound", EFI_OUT_OF_RESOURCES, true, EFI_OUT_OF_RESOURCES},
                      ListStatusCase{"WarningFound", 0x00000002u, true, 0x00000002u},
                      ListStatusCase{"SuccessNotFound", EFI_SUCCESS, false, EFI_NOT_FOUND}),
    [](const ::testing::TestParamInfo<ListStatusCase>& info) { return std::string(info.param.name); });

class WithheldListTest : public ::testing::TestWithParam<EFI_STATUS> {};

// With hob_list_withheld, GetHobList hands back no list. The lookups must miss even though a
// kTarget HOB was added, whether the status given alongside is success or an error.
TEST_P(WithheldListTest, NoListFindsNothing) {
  emu::FoundationOptions options;
  options.hob_list_withheld = true;
  options.hob_list_status = GetParam();
  auto foundation = FoundationWithHobs(HobListBuilder().Guid(kTarget).bytes(), options);
  ASSERT_NE(foundation, nullptr);
  ExpectNotFound(LookUp(kTarget));
}

INSTANTIATE_TEST_SUITE_P(Statuses, WithheldListTest, ::testing::Values(EFI_SUCCESS, EFI_VOLUME_CORRUPTED));

// One defect per list. Every walk must stop at the defect, as at the end HOB: a name placed
// after it is not found, and nothing past the list (a guard page) is touched.

// Where the sought HOB stands relative to the defect.
enum class Target { kAfter, kBefore, kIsTheDefect };

// target says whether kTarget precedes the defect, follows it, or is carried in the defective HOB
// itself.
struct MalformedCase {
  const char* name;
  HobListBuilder list;
  Target target;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Lays down kOther, then kTarget if it goes before the defect, then the defect, then kTarget if it
// goes after. For kIsTheDefect the defect's own bytes hold kTarget, so index 1 is always either
// the target or the defect.
MalformedCase Malformed(const char* name, void (*defect)(HobListBuilder&), Target target = Target::kAfter) {
  MalformedCase c{name, HobListBuilder(), target};
  c.list.Guid(kOther);
  if (target == Target::kBefore) {
    c.list.Guid(kTarget);
  }
  defect(c.list);
  if (target == Target::kAfter) {
    c.list.Guid(kTarget);
  }
  return c;
}

std::vector<MalformedCase> MalformedCases() {
  // Each case breaks one rule. Lengths of 0 and 4 are shorter than a header, and a zero length
  // would otherwise hold the walk in place. GUID HOBs of 8 and 16 are shorter than the 24-byte
  // GUID HOB header. Lengths of 12 and 28 are not multiples of 8. The CrossesEnd cases claim more
  // than remains before the end HOB, 0xFFF8 being the largest multiple of 8 that fits in 16 bits.
  return {
      Malformed("ZeroLength", [](HobListBuilder& b) { b.Claiming(kResourceHobType, 0, 8); }),
      Malformed("ZeroLengthGuidHob",
                [](HobListBuilder& b) { b.Claiming(EFI_HOB_TYPE_GUID_EXTENSION, 0, 24, &kOther); }),
      Malformed(
          "ZeroLengthNamedHob", [](HobListBuilder& b) { b.Claiming(EFI_HOB_TYPE_GUID_EXTENSION, 0, 24, &kTarget); },
          Target::kIsTheDefect),
      Malformed("Length4", [](HobListBuilder& b) { b.Claiming(kResourceHobType, 4, 8); }),
      Malformed("GuidHobLength16", [](HobListBuilder& b) { b.Claiming(EFI_HOB_TYPE_GUID_EXTENSION, 16, 16, &kOther); }),
      Malformed("GuidHobLength8", [](HobListBuilder& b) { b.Claiming(EFI_HOB_TYPE_GUID_EXTENSION, 8, 8); }),
      Malformed("Length12", [](HobListBuilder& b) { b.Claiming(kResourceHobType, 12, 16); }),
      Malformed("GuidHobLength28", [](HobListBuilder& b) { b.Claiming(EFI_HOB_TYPE_GUID_EXTENSION, 28, 32, &kOther); }),
      Malformed(
          "NamedHobCrossesEnd", [](HobListBuilder& b) { b.Claiming(EFI_HOB_TYPE_GUID_EXTENSION, 48, 24, &kTarget); },
          Target::kIsTheDefect),
      // Nothing may follow a HOB that runs past the end HOB: it is the last in the list.
      Malformed(
          "OtherHobCrossesEnd", [](HobListBuilder& b) { b.Claiming(kResourceHobType, 0x1000, 8); },
          Target::kIsTheDefect),
      Malformed(
          "MaximalLengthCrossesEnd", [](HobListBuilder& b) { b.Claiming(kResourceHobType, 0xFFF8, 8); },
          Target::kIsTheDefect),
      Malformed(
          "DefectAfterTarget", [](HobListBuilder& b) { b.Claiming(kResourceHobType, 0, 8); }, Target::kBefore),
  };
}

class MalformedListTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedListTest, WalkStopsAtTheDefect) {
  const MalformedCase& c = GetParam();
  auto foundation = FoundationWithHobs(c.list.bytes());
  ASSERT_NE(foundation, nullptr);
  const Lookup lookup = LookUp(kTarget);
  // Only DefectAfterTarget expects a hit, at index 1 ahead of the defect. Every other case must
  // miss, including those whose defective HOB carries kTarget in its header.
  if (c.target == Target::kBefore) {
    ExpectFound(lookup, HobIn(*foundation, c.list, 1));
  } else {
    ExpectNotFound(lookup);
  }
  // The HOB before the defect is still reachable.
  ExpectFound(LookUp(kOther), HobIn(*foundation, c.list, 0));
}

INSTANTIATE_TEST_SUITE_P(Defects, MalformedListTest, ::testing::ValuesIn(MalformedCases()),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           return std::string(info.param.name);
                         });

// The handoff HOB's end-of-list address bounds the walk; one that cannot be right bounds it
// to nothing rather than letting the walk run on.
struct HandoffEndCase {
  const char* name;
  // Computes the value stored as the end-of-list address from the list head and the second GUID
  // HOB's address.
  uint64_t (*end_hob)(const uint8_t* head, const uint8_t* second);  // what to store at offset 48
  bool first_found;
  bool second_found;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HandoffEndCase& c, std::ostream* os) { *os << c.name; }

class HandoffEndTest : public ::testing::TestWithParam<HandoffEndCase> {};

TEST_P(HandoffEndTest, EndOfListAddressBoundsTheWalk) {
  const HandoffEndCase& c = GetParam();
  HobListBuilder list;
  list.Guid(kOther).Guid(kTarget);
  auto foundation = FoundationWithHobs(list.bytes());
  ASSERT_NE(foundation, nullptr);
  // The Foundation's own handoff HOB, edited as a faulty Foundation would have left it.
  auto* head = const_cast<uint8_t*>(foundation->hob_list());
  // Only the end-of-list address changes, and every HOB byte stays as built. Any miss therefore
  // comes from the bound alone.
  StoreLe64(head + kHandoffEndOfHobListOffset, c.end_hob(head, HobIn(*foundation, list, 1)));

  if (c.first_found) {
    ExpectFound(LookUp(kOther), HobIn(*foundation, list, 0));
  } else {
    ExpectNotFound(LookUp(kOther));
  }
  if (c.second_found) {
    ExpectFound(LookUp(kTarget), HobIn(*foundation, list, 1));
  } else {
    ExpectNotFound(LookUp(kTarget));
  }
}

// The pointer as the 64-bit integer the handoff HOB stores, widened on builds with narrower
// pointers.
uint64_t Address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

// An end at or before the head, zero, or all ones must bound the walk to nothing, so even kOther
// misses. An end at the second GUID HOB, or 8 bytes into it, still admits kOther but must cut off
// kTarget, whose HOB would cross that end.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandoffEndTest,
    ::testing::Values(
        HandoffEndCase{"BeforeHead", [](const uint8_t* head, const uint8_t*) { return Address(head) - 8; }, false,
                       false},
        HandoffEndCase{"Zero", [](const uint8_t*, const uint8_t*) { return uint64_t{0}; }, false, false},
        HandoffEndCase{"AtHead", [](const uint8_t* head, const uint8_t*) { return Address(head); }, false, false},
        HandoffEndCase{"TopOfAddressSpace", [](const uint8_t*, const uint8_t*) { return ~uint64_t{0}; }, false, false},
        // As if the end HOB stood where the second GUID HOB starts.
        HandoffEndCase{"AtSecondHob", [](const uint8_t*, const uint8_t* second) { return Address(second); }, true,
                       false},
        HandoffEndCase{"InsideSecondHob", [](const uint8_t*, const uint8_t* second) { return Address(second) + 8; },
                       true, false}),
    [](const ::testing::TestParamInfo<HandoffEndCase>& info) { return std::string(info.param.name); });

// NextGuidHob on raw bytes, bounded by the end it is given.
TEST(NextGuidHob, ListHeadedByTheEndHobHasNone) {
  emu::GuardedBuffer raw = GuardedCopy(HobListBuilder().End().bytes());
  // A null bound leaves the end HOB as the only stop. Both forms must give null for a list that
  // starts with it.
  EXPECT_EQ(NextGuidHob(raw.data(), raw.data() + raw.size()), nullptr);
  EXPECT_EQ(NextGuidHob(raw.data(), nullptr), nullptr);
}

TEST(NextGuidHob, SkipsToTheFirstGuidHobFromWhereItStarts) {
  HobListBuilder list;
  list.Other(kMemoryAllocationHobType, 48, &kOther).Other(kResourceHobType, 8).Guid(kOther).Guid(kTarget).End();
  emu::GuardedBuffer raw = GuardedCopy(list.bytes());
  const uint8_t* end = raw.data() + raw.size();
  const auto at = [&](size_t index) { return raw.data() + list.OffsetOf(index); };

  // Indices 0 and 1 are other types, index 0 with kOther at offset 8, then kOther, kTarget and the
  // end HOB. From each start the result is the first GUID HOB at or after it, whatever its name,
  // and from the end HOB it is null.
  for (const uint8_t* limit : {end, static_cast<const uint8_t*>(nullptr)}) {
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(NextGuidHob(at(0), limit)), at(2));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(NextGuidHob(at(2), limit)), at(2));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(NextGuidHob(at(3), limit)), at(3));
    EXPECT_EQ(NextGuidHob(at(4), limit), nullptr);
  }
}

TEST(NextGuidHob, StopsAtTheBoundItIsGiven) {
  HobListBuilder list;
  list.Other(kResourceHobType, 16).Guid(kTarget).End();
  emu::GuardedBuffer raw = GuardedCopy(list.bytes());
  const uint8_t* guidHob = raw.data() + list.OffsetOf(1);

  // The GUID HOB with 8 data bytes is 32 long. A bound at its start, 8 bytes in, or a start equal
  // to the bound gives null; only a bound at its full end, guidHob + 32, admits it.
  EXPECT_EQ(NextGuidHob(raw.data(), guidHob), nullptr);
  EXPECT_EQ(NextGuidHob(raw.data(), guidHob + 8), nullptr) << "the GUID HOB would cross the bound";
  EXPECT_EQ(NextGuidHob(guidHob, guidHob), nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(NextGuidHob(raw.data(), guidHob + 32)), guidHob);
}

TEST(NextGuidHob, BoundedWalkNeverReadsPastItsBound) {
  // The last HOB claims more than the buffer holds and there is no end HOB: only the bound
  // keeps the walk inside the guarded bytes.
  HobListBuilder list;
  list.Other(kResourceHobType, 16).Claiming(kResourceHobType, 0x100, 8);
  emu::GuardedBuffer raw = GuardedCopy(list.bytes());
  // The buffer ends at the guard page. A walk that read the 0x100-byte claim past the bound, or a
  // header at a start equal to the bound, would fault rather than return.
  EXPECT_EQ(NextGuidHob(raw.data(), raw.data() + raw.size()), nullptr);
  EXPECT_EQ(NextGuidHob(raw.data() + raw.size(), raw.data() + raw.size()), nullptr);
}

class NextGuidHobShortLengthTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(NextGuidHobShortLengthTest, UnboundedWalkStillStops) {
  HobListBuilder list;
  list.Claiming(kResourceHobType, GetParam(), 8).Guid(kTarget).End();
  emu::GuardedBuffer raw = GuardedCopy(list.bytes());
  EXPECT_EQ(NextGuidHob(raw.data(), nullptr), nullptr);
}

// Lengths 0, 1, 4 and 7 are shorter than a header, and 12 and 20 are not multiples of 8. Each must
// end even an unbounded walk with null before the kTarget HOB behind it is reached.
INSTANTIATE_TEST_SUITE_P(Lengths, NextGuidHobShortLengthTest, ::testing::Values(0, 1, 4, 7, 12, 20));

}  // namespace
