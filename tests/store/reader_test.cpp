// Reading a store record by record: where its used part ends and why, what each record
// holds, and the free space behind it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/tool/store_builder.h"
#include "tools/common/guid.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"

namespace storetest {
namespace {

using store::WalkEnd;
using testsupport::StoreBuilder;
using tooltest::BuildAuthStore;
using tooltest::StoreShape;

const StoreShape kTwoRecords = {{{kVariableStateAdded, u"Boot0000", {1, 2, 3}}, {0x3C, u"Old", {9, 9}}}};

// Offset just past the last record of `shape`, unaligned.
size_t RecordsEnd(const StoreShape& shape) { return BuildAuthStore({shape.variables}).size(); }

std::vector<uint8_t> WithTail(const StoreShape& shape, std::vector<uint8_t> tail) {
  StoreBuilder builder = tooltest::BuilderFor(shape);
  testsupport::Store built = builder.Tail(std::move(tail)).Build();
  built.bytes.resize(built.end);
  return built.bytes;
}

store::StoreContents Read(const std::vector<uint8_t>& file) {
  const hostlib::Result<store::StoreLocation> location = store::LocateStore(file);
  EXPECT_TRUE(location.ok()) << location.error();
  hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *location);
  EXPECT_TRUE(contents.ok()) << contents.error();
  return std::move(*contents);
}

struct WalkCase {
  const char* name;
  std::vector<uint8_t> store;
  size_t used;
  size_t records;
  WalkEnd end;
  size_t end_offset;
  VariableWalkStep step;  // what the module's walk does at end_offset
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class WalkEndTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkEndTest, UsedPartEndsWhereTheWalkStops) {
  const WalkCase& c = GetParam();
  const store::StoreContents contents = Read(c.store);
  EXPECT_EQ(contents.size, c.store.size());
  EXPECT_EQ(contents.used_size, c.used);
  EXPECT_EQ(contents.records.size(), c.records);
  EXPECT_EQ(contents.end, c.end);
  EXPECT_EQ(contents.end_offset, c.end_offset);
  EXPECT_EQ(contents.free_size(), c.store.size() - c.used);
}

// The module's own walk over the same bytes, 4-byte aligned as firmware holds them, stops at
// the header the reason names, for that reason.
TEST_P(WalkEndTest, ReasonIsTheModuleWalksOwnWhereItStops) {
  const WalkCase& c = GetParam();
  std::vector<uint8_t> bytes = c.store;
  bytes.resize(testsupport::Align4(bytes.size()), 0xFF);
  const uint8_t* base = bytes.data();
  const VariableWalk walk = BeginVariableWalk(base, base + c.store.size());
  const uint8_t* h = walk.start;
  size_t visited = 0;
  for (; StepAt(h, walk) == VariableWalkStep::kVisit; h = NextVariable(h)) {
    ++visited;
  }
  EXPECT_EQ(visited, c.records);
  EXPECT_EQ(static_cast<size_t>(h - base), c.end_offset);
  EXPECT_EQ(StepAt(h, walk), c.step);
  EXPECT_EQ(store::WhyAuthWalkEnds(h, walk), c.end);
}

std::vector<uint8_t> UnsetHeaderBetween() {
  testsupport::Variable bare = testsupport::Var(0xFF, u"", {});
  bare.name.clear();
  bare.nameSizeField = 0xFFFFFFFF;
  bare.dataSizeField = 0xFFFFFFFF;
  bare.attributesField = 0xFFFFFFFF;
  StoreBuilder builder = tooltest::BuilderFor(kTwoRecords);
  builder.Add(bare).Add(testsupport::Var(kVariableStateAdded, u"After", {4}));
  testsupport::Store built = builder.Tail(std::vector<uint8_t>(64, 0xFF)).Build();
  built.bytes.resize(built.end);
  return built.bytes;
}

std::vector<uint8_t> BodyCrossing() {
  StoreShape shape = kTwoRecords;
  std::vector<uint8_t> bytes = WithTail(shape, std::vector<uint8_t>(32, 0xFF));
  const size_t second = testsupport::Align4(kStoreHeaderSize + kAuthHeaderSize + 18 + 3);
  StoreLe32(bytes.data() + second + kAuthDataSizeOffset, 0x7FFFFFF0);
  return bytes;
}

// An added record whose attributes read as erased flash: the walk steps over its bare header
// into its data, but the conversion copies its ten data bytes, so the used part holds them.
std::vector<uint8_t> AddedRecordClaimingMore() {
  testsupport::Variable claiming = testsupport::Sized(kVariableStateAdded, 0, 10);
  claiming.attributesField = 0xFFFFFFFF;
  StoreBuilder builder;
  builder.Add(claiming);
  testsupport::Store built = builder.Tail(std::vector<uint8_t>(64, 0xFF)).Build();
  built.bytes.resize(built.end);
  return built.bytes;
}

const size_t kTwoEnd = RecordsEnd(kTwoRecords);  // the second record ends off the 4-byte grid
const size_t kTwoUsed = testsupport::Align4(kTwoEnd);

INSTANTIATE_TEST_SUITE_P(
    Stores, WalkEndTest,
    ::testing::Values(
        WalkCase{"HeaderOnly", BuildAuthStore({}), 28, 0, WalkEnd::StoreEnd, 28, VariableWalkStep::kStoreEnd},
        WalkCase{"FreeSpaceAfterRecords", WithTail(kTwoRecords, std::vector<uint8_t>(64, 0xFF)), kTwoUsed, 2,
                 WalkEnd::NotAStartMarker, kTwoUsed, VariableWalkStep::kNoStartMarker},
        WalkCase{"GarbageAfterRecords", WithTail(kTwoRecords, std::vector<uint8_t>(64, 0x12)), kTwoUsed, 2,
                 WalkEnd::NotAStartMarker, kTwoUsed, VariableWalkStep::kNoStartMarker},
        // The last record ends where the store does, off the 4-byte grid: the used part is
        // the whole store, never past it.
        WalkCase{"RecordsFillTheStore", BuildAuthStore(kTwoRecords), kTwoEnd, 2, WalkEnd::StoreEnd, kTwoUsed,
                 VariableWalkStep::kStoreEnd},
        WalkCase{"HeaderCrossesEnd", WithTail(kTwoRecords, {0xAA, 0x55, 0x3F, 0x00, 0, 0, 0, 0}), kTwoUsed, 2,
                 WalkEnd::HeaderCrossesEnd, kTwoUsed, VariableWalkStep::kHeaderCrossesEnd},
        WalkCase{"BodyCrossesEnd", BodyCrossing(), testsupport::Align4(kStoreHeaderSize + kAuthHeaderSize + 18 + 3), 1,
                 WalkEnd::BodyCrossesEnd, testsupport::Align4(kStoreHeaderSize + kAuthHeaderSize + 18 + 3),
                 VariableWalkStep::kBodyCrossesEnd},
        // A header whose sizes read as erased flash steps over 60 bytes, as the conversion does.
        WalkCase{"AddedRecordClaimingMore", AddedRecordClaimingMore(), 28 + 60 + 10, 1, WalkEnd::NotAStartMarker,
                 28 + 60, VariableWalkStep::kNoStartMarker},
        WalkCase{"UnsetHeaderIsBare", UnsetHeaderBetween(), kTwoUsed + 60 + testsupport::Align4(60 + 12 + 1), 4,
                 WalkEnd::NotAStartMarker, kTwoUsed + 60 + testsupport::Align4(60 + 12 + 1),
                 VariableWalkStep::kNoStartMarker}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST(ReadStore, RecordsCarryTheirFields) {
  const StoreShape shape = {{{kVariableStateAdded, u"Boot0000", {1, 2, 3}, 0x07, tooltest::kVendorA},
                             {0x3D, u"Gone", {}, 0x27, tooltest::kVendorB},
                             {0x7F, u"S\u00E9", {5, 6, 7, 8, 9}, 0x01, tooltest::kVendorA}},
                            64};
  const testsupport::Store built = tooltest::BuilderFor(shape).Build();
  const store::StoreContents contents = Read(BuildAuthStore(shape));
  ASSERT_EQ(contents.records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const store::VariableRecord& record = contents.records[i];
    const tooltest::Variable& expected = shape.variables[i];
    EXPECT_EQ(record.offset, built.offsets[i]) << i;
    EXPECT_EQ(record.state, expected.state) << i;
    EXPECT_EQ(record.attributes, expected.attributes) << i;
    EXPECT_TRUE(hostlib::SameGuid(record.vendor, expected.vendor)) << i;
    EXPECT_EQ(record.name, built.variables[i].name) << i;
    EXPECT_EQ(record.data_size, expected.data.size()) << i;
    EXPECT_EQ(record.data_offset, built.offsets[i] + kAuthHeaderSize + built.variables[i].name.size()) << i;
    EXPECT_EQ(record.auth.monotonic_count, built.variables[i].monotonicCount) << i;
    std::array<uint8_t, 16> stamp;
    stamp.fill(built.variables[i].timestampFill);
    EXPECT_EQ(record.auth.time_stamp, stamp) << i;
    EXPECT_EQ(record.auth.public_key_index, built.variables[i].publicKeyIndex) << i;
  }
  EXPECT_EQ(contents.format, store::StoreFormat::Authenticated);
  EXPECT_EQ(contents.format_byte, 0x5A);
  EXPECT_EQ(contents.state_byte, 0xFE);
  EXPECT_EQ(contents.end_marker, 0xFFFF);
  EXPECT_TRUE(contents.free_erased);
}

const std::vector<uint8_t> kFreeTwo = WithTail(kTwoRecords, std::vector<uint8_t>(64, 0xFF));

// A volume header of odd length puts the store off the 4-byte grid of the file; the records
// still lie on the store's own grid, as they do in flash.
TEST(ReadStore, StoreOffTheFileGridWalksAlike) {
  const store::StoreContents inVolume = Read(tooltest::BuildVolume(kFreeTwo, 73));
  const store::StoreContents alone = Read(kFreeTwo);
  ASSERT_EQ(inVolume.records.size(), alone.records.size());
  for (size_t i = 0; i < alone.records.size(); ++i) {
    EXPECT_EQ(inVolume.records[i].offset, alone.records[i].offset);
    EXPECT_EQ(inVolume.records[i].name, alone.records[i].name);
  }
  EXPECT_EQ(inVolume.used_size, alone.used_size);
}

TEST(ReadStore, FreeSpaceNotErasedIsTold) {
  std::vector<uint8_t> bytes = WithTail(kTwoRecords, std::vector<uint8_t>(64, 0xFF));
  bytes[bytes.size() - 5] = 0x00;
  const store::StoreContents contents = Read(bytes);
  EXPECT_EQ(contents.used_size, kTwoUsed);
  EXPECT_FALSE(contents.free_erased);
}

// A normal-format store, as the conversion writes one, reads with the same rules.
TEST(ReadStore, NormalStoreListsItsVariables) {
  const StoreShape shape = {{{kVariableStateAdded, u"Boot0000", {1, 2, 3}},
                             {0x3C, u"Old", {9}},
                             {kVariableStateAdded, u"Lang", {'e', 'n', 0}, 0x27, tooltest::kVendorB}}};
  const std::vector<uint8_t> normal = tooltest::ExpectedNormalStore(shape);
  const store::StoreContents contents = Read(normal);
  EXPECT_EQ(contents.format, store::StoreFormat::Normal);
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[0].offset, 28u);
  EXPECT_EQ(contents.records[0].data_size, 3u);
  EXPECT_EQ(contents.records[1].name, testsupport::Var(0x3F, u"Lang", {}).name);
  EXPECT_EQ(contents.records[1].attributes, 0x27u);
  // The normal header has no signed-write fields, whatever the source's held.
  EXPECT_FALSE(contents.records[1].auth.AnySet());
  EXPECT_EQ(contents.used_size, normal.size());
  EXPECT_EQ(contents.end, WalkEnd::StoreEnd);
}

TEST(ReadStore, RefusesALocationOutsideTheFile) {
  const std::vector<uint8_t> bytes = BuildAuthStore(kTwoRecords);
  const store::StoreLocation beyond{store::StoreContainer::RawStore, 4, bytes.size(),
                                    store::StoreFormat::Authenticated};
  EXPECT_FALSE(store::ReadStore(bytes, beyond).ok());
  const store::StoreLocation tiny{store::StoreContainer::RawStore, 0, 20, store::StoreFormat::Authenticated};
  EXPECT_FALSE(store::ReadStore(bytes, tiny).ok());
  const store::StoreLocation otherSize{store::StoreContainer::RawStore, 0, bytes.size() - 4,
                                       store::StoreFormat::Authenticated};
  EXPECT_FALSE(store::ReadStore(bytes, otherSize).ok());
}

}  // namespace
}  // namespace storetest
