// Appending a record to a store's free space, deleting the one it replaces, the refusals
// that leave nothing made, and the store cut to its used part.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tool/store_builder.h"
#include "tools/store/locate.h"
#include "tools/store/writer.h"

namespace storetest {
namespace {

using tooltest::kVendorA;
using tooltest::kVendorB;
using tooltest::StoreShape;

// An added Boot0000 and a deleted (0x3C) "Old", the same shape the reader tests walk.
const StoreShape kTwoRecords = {{{kVariableStateAdded, u"Boot0000", {1, 2, 3}}, {0x3C, u"Old", {9, 9}}}};
// The records' end rounded up to the 4-byte grid: the used-part end where SetVariable is expected
// to place a new record.
const size_t kTwoUsed = testsupport::Align4(tooltest::BuildAuthStore({kTwoRecords.variables}).size());

// The tail follows the records, and the bytes are cut at built.end so the store's declared size
// ends where the tail does; a 0xFF tail stands for free flash.
std::vector<uint8_t> WithTail(const StoreShape& shape, std::vector<uint8_t> tail) {
  testsupport::Store built = tooltest::BuilderFor(shape).Tail(std::move(tail)).Build();
  built.bytes.resize(built.end);
  return built.bytes;
}

// Takes the builder's own name encoding through a throwaway Var, so expected names match the
// stored bytes exactly, terminator included.
std::vector<uint8_t> Utf16(const std::u16string& text) { return testsupport::Var(0x3F, text, {}).name; }

store::NewVariable NewLang(const EFI_GUID& vendor = kVendorA) {
  store::NewVariable variable;
  variable.name = Utf16(u"Lang");
  variable.vendor = vendor;
  variable.data = {'e', 'n', '-', 'U', 'S', 0};
  return variable;
}

// The exact bytes SetVariable must write for `variable`; its size is also the room a new record
// needs in the free space.
std::vector<uint8_t> ExpectedRecord(const store::NewVariable& variable) {
  return tooltest::AppendedRecord(variable.name, variable.vendor, variable.attributes, variable.data);
}

// Uses LocateStore, which accepts either format, so a normal-format store reaches SetVariable and
// is refused there (the NormalFormat case) rather than while locating.
store::StoreLocation Locate(const std::vector<uint8_t>& file) {
  const hostlib::Result<store::StoreLocation> location = store::LocateStore(file);
  EXPECT_TRUE(location.ok()) << location.error();
  return *location;
}

// True wraps the same raw store in a volume image, checking that the write lands at the same
// store-relative place in both containers.
class AppendTest : public ::testing::TestWithParam<bool> {};

TEST_P(AppendTest, WritesTheRecordAtTheUsedPartsEndAndNothingElse) {
  const std::vector<uint8_t> raw = WithTail(kTwoRecords, std::vector<uint8_t>(256, 0xFF));
  const std::vector<uint8_t> file = GetParam() ? tooltest::BuildVolume(raw) : raw;
  const store::StoreLocation location = Locate(file);
  const store::NewVariable variable = NewLang();

  const hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, location, variable);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  std::vector<uint8_t> expected = file;
  const std::vector<uint8_t> record = ExpectedRecord(variable);
  // The record goes at location.offset + kTwoUsed in file coordinates; comparing the whole file
  // below proves every other byte, volume header included, is untouched.
  std::copy(record.begin(), record.end(), expected.begin() + static_cast<std::ptrdiff_t>(location.offset + kTwoUsed));
  EXPECT_EQ(outcome->file, expected);
  // record_offset is relative to the store, so it is kTwoUsed in both containers.
  EXPECT_EQ(outcome->record_offset, kTwoUsed);
  EXPECT_EQ(outcome->record_size, record.size());
  EXPECT_TRUE(outcome->deleted.empty());
  EXPECT_EQ(outcome->used_before, kTwoUsed);
  // The used end after the append is rounded up to the 4-byte grid that records start on.
  EXPECT_EQ(outcome->used_after, testsupport::Align4(kTwoUsed + record.size()));
}

INSTANTIATE_TEST_SUITE_P(Containers, AppendTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "VolumeImage" : "RawStore");
                         });

// Only the added record of the same name and vendor is deleted: not a deleted one, not one
// of another vendor, not one whose name merely starts alike, even up to a NUL inside it.
TEST(SetVariable, DeletesTheAddedRecordItReplaces) {
  // Only the first row matches: the rows after it differ by deleted state, vendor, a longer name,
  // state 0x3E, and a name that equals "Lang" up to an inner NUL.
  const StoreShape shape = {{{kVariableStateAdded, u"Lang", {1}, 0x07, kVendorA},
                             {0x3C, u"Lang", {2}, 0x07, kVendorA},
                             {kVariableStateAdded, u"Lang", {3}, 0x07, kVendorB},
                             {kVariableStateAdded, u"Language", {4}, 0x07, kVendorA},
                             {0x3E, u"Lang", {5}, 0x07, kVendorA},
                             {kVariableStateAdded, std::u16string(u"Lang\0en", 7), {6}, 0x07, kVendorA}}};
  // The builder reports each record's offset within the store; the raw store starts at file offset
  // 0, so these are file positions too.
  const testsupport::Store built = tooltest::BuilderFor(shape).Build();
  const std::vector<uint8_t> file = WithTail(shape, std::vector<uint8_t>(200, 0xFF));
  const store::NewVariable variable = NewLang(kVendorA);

  const hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, Locate(file), variable);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->deleted, std::vector<size_t>{built.offsets[0]});
  std::vector<uint8_t> expected = file;
  // Deleting rewrites only the old record's state byte to 0x3C; the record stays in place and the
  // new one is appended after the used part.
  expected[built.offsets[0] + kAuthStateOffset] = 0x3C;
  const std::vector<uint8_t> record = ExpectedRecord(variable);
  std::copy(record.begin(), record.end(), expected.begin() + static_cast<std::ptrdiff_t>(outcome->record_offset));
  EXPECT_EQ(outcome->file, expected);
}

// A free tail of exactly one record's size must be accepted, and one byte less refused, so the
// room check counts the last byte of the store.
TEST(SetVariable, RecordMayEndExactlyAtTheStoresEnd) {
  const store::NewVariable variable = NewLang();
  const size_t recordSize = ExpectedRecord(variable).size();
  const std::vector<uint8_t> exact = WithTail(kTwoRecords, std::vector<uint8_t>(recordSize, 0xFF));
  const hostlib::Result<store::SetOutcome> fits = store::SetVariable(exact, Locate(exact), variable);
  ASSERT_TRUE(fits.ok()) << fits.error();
  // The used part then ends exactly at the store's end, never past it.
  EXPECT_EQ(fits->used_after, exact.size());

  const std::vector<uint8_t> short1 = WithTail(kTwoRecords, std::vector<uint8_t>(recordSize - 1, 0xFF));
  const hostlib::Result<store::SetOutcome> refused = store::SetVariable(short1, Locate(short1), variable);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("no room"), std::string::npos) << refused.error();
}

struct RefusalCase {
  const char* name;
  std::vector<uint8_t> file;
  store::NewVariable variable;
  const char* fragment;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SetRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Success is the only way a SetOutcome carries a file, so checking the refusal and its message
// covers "makes nothing".
TEST_P(SetRefusalTest, MakesNothing) {
  const RefusalCase& c = GetParam();
  const hostlib::Result<store::SetOutcome> outcome = store::SetVariable(c.file, Locate(c.file), c.variable);
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().find(c.fragment), std::string::npos) << outcome.error();
}

// 256 free bytes, so only the chosen format or state byte can cause the refusal; the reader test
// shows 0x5A and 0xFE as a healthy store's values.
std::vector<uint8_t> WithHeader(uint8_t format, uint8_t state) {
  StoreShape shape = kTwoRecords;
  shape.free_tail = 256;
  shape.format = format;
  shape.state = state;
  return tooltest::BuildAuthStore(shape);
}

// One non-erased byte `fromEnd` bytes before the store's end; with 1 it is the very last byte, far
// past the room the record needs, so the whole free space must be checked.
std::vector<uint8_t> ErasedBut(size_t fromEnd, uint8_t value) {
  std::vector<uint8_t> file = WithTail(kTwoRecords, std::vector<uint8_t>(256, 0xFF));
  file[file.size() - fromEnd] = value;
  return file;
}

store::NewVariable Named(std::vector<uint8_t> name) {
  store::NewVariable variable = NewLang();
  variable.name = std::move(name);
  return variable;
}

store::NewVariable WithAttributes(uint32_t attributes) {
  store::NewVariable variable = NewLang();
  variable.attributes = attributes;
  return variable;
}

// Like the reader's AddedRecordClaimingMore: erased attributes make the walk step over a 60-byte
// bare header and stop at 88, while the record's 10 data bytes put the used end at 98, so a record
// appended there would not be reached by the walk.
std::vector<uint8_t> WalkStopsInsideAClaimedRecord() {
  testsupport::Variable claiming = testsupport::Sized(kVariableStateAdded, 0, 10);
  claiming.attributesField = 0xFFFFFFFF;
  testsupport::StoreBuilder builder;
  builder.Add(claiming);
  testsupport::Store built = builder.Tail(std::vector<uint8_t>(256, 0xFF)).Build();
  built.bytes.resize(built.end);
  return built.bytes;
}

// Shared by the name and attribute refusals, so only the variable differs among those cases.
const std::vector<uint8_t> kFreeStore = WithTail(kTwoRecords, std::vector<uint8_t>(256, 0xFF));

// A name must be an even number of bytes, end in a 16-bit NUL, hold at least one character before
// it and no NUL inside; attributes of 0xFFFFFFFF are refused because a header reading erased is
// stepped over as a bare header.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SetRefusalTest,
    ::testing::Values(RefusalCase{"NormalFormat", tooltest::BuildAuthStore({.signature = VariableStoreGuid}), NewLang(),
                                  "not in the authenticated format"},
                      RefusalCase{"NotFormatted", WithHeader(0x00, 0xFE), NewLang(), "format byte 0x00"},
                      RefusalCase{"NotHealthy", WithHeader(0x5A, 0xFF), NewLang(), "state byte 0xFF"},
                      RefusalCase{"StoreFull", tooltest::BuildAuthStore(kTwoRecords), NewLang(), "no room"},
                      RefusalCase{"TooLittleRoom", WithTail(kTwoRecords, std::vector<uint8_t>(40, 0xFF)), NewLang(),
                                  "no room"},
                      RefusalCase{"FreeSpaceNotErasedFarOn", ErasedBut(1, 0x7F), NewLang(), "not erased: byte 0x7F"},
                      RefusalCase{"WalkEndedOnGarbage", WithTail(kTwoRecords, std::vector<uint8_t>(256, 0x12)),
                                  NewLang(), "not erased"},
                      RefusalCase{"WalkStopsInsideAClaimedRecord", WalkStopsInsideAClaimedRecord(), NewLang(),
                                  "would not be reached"},
                      RefusalCase{"NameWithoutTerminator", kFreeStore, Named({'A', 0}), "NUL-terminated"},
                      RefusalCase{"NameOddLength", kFreeStore, Named({'A', 0, 0}), "NUL-terminated"},
                      RefusalCase{"NameOnlyTerminator", kFreeStore, Named({0, 0}), "NUL-terminated"},
                      RefusalCase{"NameInnerNul", kFreeStore, Named({'A', 0, 0, 0, 'B', 0, 0, 0}), "NUL-terminated"},
                      RefusalCase{"AttributesReadAsErased", kFreeStore, WithAttributes(0xFFFFFFFF), "erased flash"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// 72 is where BuildVolume's default header places the store; the part is the store up to kTwoUsed
// with its size field rewritten to kTwoUsed, so the cut store declares its own length and the 1000
// free bytes are dropped.
TEST(UsedPart, IsTheStoreUpToItsUsedEndWithTheSizeFieldSoSet) {
  const std::vector<uint8_t> file = tooltest::BuildVolume(WithTail(kTwoRecords, std::vector<uint8_t>(1000, 0xFF)));
  const store::StoreLocation location = Locate(file);
  const hostlib::Result<std::vector<uint8_t>> part = store::UsedPart(file, location);
  ASSERT_TRUE(part.ok()) << part.error();
  std::vector<uint8_t> expected(file.begin() + 72, file.begin() + 72 + static_cast<std::ptrdiff_t>(kTwoUsed));
  StoreLe32(expected.data() + kStoreSizeOffset, static_cast<uint32_t>(kTwoUsed));
  EXPECT_EQ(*part, expected);
}

}  // namespace
}  // namespace storetest
