// ConvertVariableStore on stores built one defect at a time: which variables are carried, how
// the output is laid out, where the walk must stop, and every way of not producing a store.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "emu/platform.h"
#include "entry/notify_descriptors.h"
#include "entry/peim_entry.h"
#include "include/guids.h"
#include "tests/variable/store_fixture.h"
#include "tools/common/guid.h"

namespace {

using vartest::Align4;
using vartest::ConvertRig;
using vartest::Expected;
using vartest::ExpectedOutput;
using vartest::Get16;
using vartest::Get32;
using vartest::RigSetup;
using vartest::Sized;
using vartest::Store;
using vartest::StoreBuilder;
using vartest::Var;
using vartest::Variable;

// The GUID HOB header is 24 bytes: the 8-byte generic header, with its length at offset 2, then
// the 16-byte name GUID at offset 8. The store starts right after it.
constexpr size_t kGuidHobHeaderBytes = 24;

using hostlib::SameGuid;

// Copies the characters as raw bytes with no terminator, so "eng" gives a 3-byte body.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Compares only the first expected.size() bytes, so actual must be readable that far. Reporting
// stops after 16 mismatches so that a wholly wrong output does not flood the log.
void ExpectSameBytes(const uint8_t* actual, const std::vector<uint8_t>& expected, const char* what) {
  int reported = 0;
  for (size_t i = 0; i < expected.size() && reported < 16; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << what << ": byte " << i << " is 0x" << std::hex << int{actual[i]} << ", expected 0x"
                    << int{expected[i]};
      ++reported;
    }
  }
}

// Turns variable indices into their byte offsets in the source store, in the order given. An index
// outside the store throws from at().
std::vector<size_t> OffsetsOf(const Store& store, const std::vector<size_t>& indices) {
  std::vector<size_t> offsets;
  for (size_t i : indices) {
    offsets.push_back(store.offsets.at(i));
  }
  return offsets;
}

// One source HOB with every other setup field at its default: spareBytes is unset, so the list
// keeps the Foundation's own capacity, and no fence follows the source.
RigSetup WithSource(const Store& store) {
  RigSetup setup;
  setup.sources = {store.bytes};
  return setup;
}

// The one output HOB, compared with the model over the whole requested area, and the request
// that made it.
void ExpectConverted(ConvertRig& rig, const Store& store, const std::vector<size_t>& copiedIndices) {
  // The model gives the bytes, size field and need of the store that copying just these variables
  // should produce.
  const Expected expected = ExpectedOutput(store.bytes, OffsetsOf(store, copiedIndices));
  // The converter asks for three bytes more than the model's need. For the header-only store, need
  // is 28, so 31 data bytes are requested.
  const uint32_t request = expected.need + 3;

  const std::vector<emu::ServiceCall> creates = rig.CreateHobCalls();
  ASSERT_EQ(creates.size(), 1u);
  // CreateHob is passed the data length plus the 24-byte header, not rounded.
  EXPECT_EQ(creates[0].value, request + kGuidHobHeaderBytes);
  EXPECT_EQ(creates[0].status, EFI_SUCCESS);

  const std::vector<const uint8_t*> outputs = rig.Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  // The length written into the HOB is rounded up to a multiple of 8: 31 + 24 = 55 becomes 56.
  EXPECT_EQ(Get16(outputs[0] + 2), vartest::Align8(request + kGuidHobHeaderBytes));
  const uint8_t* out = outputs[0] + kGuidHobHeaderBytes;
  // The size field follows the model's size, which can be smaller than the request.
  EXPECT_EQ(Get32(out + vartest::kStoreSizeAt), expected.size);
  ExpectSameBytes(out, expected.data, "output store");
}

// --- Which variables are carried, and where the walk ends -------------------------------

struct ConversionCase {
  // Also becomes the test's name suffix through the name generator.
  const char* name;
  // Builds a fresh store for each run.
  Store (*make)();
  std::vector<size_t> copied;  // indices of the variables the output holds, in order
};

// Lets gtest print the case by its name rather than as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// A store header with no variables, converted into an output that holds only a store header.
Store EmptyStore() { return StoreBuilder().Build(); }

// Five variables whose states all differ from 0x3F, the one state carried. Nothing is copied, yet
// each must be stepped over.
Store NoAddedVariables() {
  return StoreBuilder()
      .Add(Var(0x3C, u"Deleted", {1}, 1))
      .Add(Var(0x3D, u"InDeletion", {2}, 2))
      .Add(Var(0x7F, u"HeaderValid", {3}, 3))
      .Add(Var(0x3E, u"Other", {4}, 4))
      .Add(Var(0x00, u"Zero", {5}, 5))
      .Build();
}

// The 0x3C variable is skipped but stepped over, so the two after it are still reached: indices 0,
// 2 and 3.
Store ThreeAddedAroundA3C() {
  return StoreBuilder()
      .Add(Var(0x3F, u"First", {1, 2, 3}, 1))
      .Add(Var(0x3C, u"Gone", {9, 9}, 2))
      .Add(Var(0x3F, u"Second", {4, 5}, 3))
      .Add(Var(0x3F, u"Third", Bytes("third data"), 4))
      .Build();
}

// The second variable's start marker is replaced, and everything from it on is dropped. The
// request is checked against the first variable alone, so the stop must hold for sizing as well as
// copying.
Store WithMarker(uint16_t marker) {
  Variable stop = Var(0x3F, u"Stop", {7, 7, 7}, 2);
  stop.marker = marker;
  return StoreBuilder()
      .Add(Var(0x3F, u"Before", {1}, 1))
      .Add(stop)
      .Add(Var(0x3F, u"After", {2}, 3))
      .Add(Var(0x3F, u"AfterToo", {3}, 4))
      .Build();
}
// 0x55AB differs from 0x55AA in one bit, and 0xAA55 is 0x55AA with its bytes swapped.
Store NearlyMarker() { return WithMarker(0x55AB); }
Store ErasedMarker() { return WithMarker(0xFFFF); }
Store ByteSwappedMarker() { return WithMarker(0xAA55); }
Store ZeroMarker() { return WithMarker(0x0000); }

// With the first marker wrong nothing is carried, even though a valid second variable follows.
Store FirstHeaderInvalid() {
  Variable first = Var(0x3F, u"First", {1}, 1);
  first.marker = 0x55AB;
  return StoreBuilder().Add(first).Add(Var(0x3F, u"Second", {2}, 2)).Build();
}

// Eight pairs of an added variable and a skipped state, then one more added variable. The added
// ones sit at even indices 0 to 16, and reaching index 16 shows the walk crossed every skipped
// state.
Store OnlyStateAddedIsCarried() {
  StoreBuilder builder;
  // States near 0x3F, several one bit away, plus the unset 0xFF and zero. Only exactly 0x3F is
  // carried.
  const uint8_t skipped[] = {0x3D, 0x7F, 0x3E, 0x3C, 0xFF, 0x00, 0xBF, 0x3B};
  uint8_t tag = 1;
  for (uint8_t state : skipped) {
    builder.Add(Sized(0x3F, 6, 3, tag++));
    // An unset state zeroes the sizes used for stepping: give it no body to step over.
    builder.Add(state == 0xFF ? Sized(state, 0, 0, tag++) : Sized(state, 4, 5, tag++));
  }
  builder.Add(Sized(0x3F, 2, 2, tag));
  return builder.Build();
}

// The unset-state variable still has a 12-byte body. The walk steps over its header alone, lands
// inside that body and ends there, so the third variable is never reached.
Store UnsetStateStepsOverItsHeaderOnly() {
  return StoreBuilder().Add(Sized(0x3F, 4, 4, 1)).Add(Sized(0xFF, 8, 4, 2)).Add(Sized(0x3F, 4, 4, 3)).Build();
}

// An 8-byte body puts the second header right after the first, at 28 + 60 + 8 = 96.
Store FiveByteNameThreeByteData() { return StoreBuilder().Add(Sized(0x3F, 5, 3, 1)).Add(Sized(0x3F, 4, 4, 2)).Build(); }

// A 7-byte body puts the second header at Align4(28 + 60 + 7) = 96, not 95. The 3-byte body after
// it puts the third at Align4(96 + 63) = 160.
Store FiveByteNameTwoByteData() {
  return StoreBuilder().Add(Sized(0x3F, 5, 2, 1)).Add(Sized(0x3F, 2, 1, 2)).Add(Sized(0x3F, 1, 0, 3)).Build();
}

// Sixteen variables, added at even indices and deleted at odd ones, with name and data sizes
// cycling through small values.
Store UnalignedSizesChain() {
  StoreBuilder builder;
  for (uint8_t i = 0; i < 8; ++i) {
    builder.Add(Sized(0x3F, i, (i * 3u) % 5, static_cast<uint8_t>(i + 1)));
    builder.Add(Sized(0x3C, (i * 7u) % 6, i % 3, static_cast<uint8_t>(i + 20)));
  }
  return builder.Build();
}

// Empty names and empty data still take a full header each, and all three are carried.
Store EmptyNamesAndData() {
  return StoreBuilder().Add(Sized(0x3F, 0, 0, 1)).Add(Sized(0x3F, 0, 3, 2)).Add(Sized(0x3F, 0, 0, 3)).Build();
}

// Three added variables with bodies of 15, 13 and 6 bytes. When sizeField is given, it overwrites
// the store header's size field.
Store ThreeVariables(std::optional<uint32_t> sizeField) {
  StoreBuilder builder;
  builder.Add(Sized(0x3F, 10, 5, 1)).Add(Sized(0x3F, 6, 7, 2)).Add(Sized(0x3F, 3, 3, 3));
  if (sizeField) {
    builder.SizeField(*sizeField);
  }
  return builder.Build();
}
// 28 bytes covers the store header alone, so no variable lies inside the store.
Store SizeFieldHeaderOnly() { return ThreeVariables(28); }
// A zero size field carries nothing; it is not read as "no limit".
Store SizeFieldZero() { return ThreeVariables(0); }
// A size field below the 28-byte store header is not refused: the call succeeds with an empty
// output store.
Store SizeFieldShorterThanHeader() { return ThreeVariables(27); }
// The limit ends right after the first variable's 60-byte header and 15-byte body. The second
// header starts exactly at the limit and is not read.
Store SizeFieldEndsAfterFirst() {
  const Store plain = ThreeVariables(std::nullopt);
  return ThreeVariables(static_cast<uint32_t>(plain.offsets[0] + 60 + 15));
}
// The limit falls one byte into the second header. A header that starts inside the store is
// carried whole, and the third, wholly past the limit, is not.
Store SizeFieldOneByteIntoSecondHeader() {
  const Store plain = ThreeVariables(std::nullopt);
  return ThreeVariables(static_cast<uint32_t>(plain.offsets[1] + 1));
}
// A size field past the HOB's end is capped by the HOB, so all three variables are carried.
Store SizeFieldPastHobEnd() {
  const Store plain = ThreeVariables(std::nullopt);
  return ThreeVariables(static_cast<uint32_t>(plain.bytes.size() + 100));
}
// An all-ones size field is likewise bounded by the HOB's end alone.
Store SizeFieldAllOnes() { return ThreeVariables(0xFFFFFFFF); }

Store VariableEndsAtHobEnd() {
  // 28 + 60 + 8 = 96: the store fills its HOB to the byte, and the next header would start at its end.
  Store store = StoreBuilder().Add(Sized(0x3F, 5, 3, 1)).SizeField(0xFFFFFFFF).Build();
  // Guards the 96-byte layout this case depends on. A builder change that shifts it fails the run
  // instead of testing something else.
  if (store.bytes.size() != 96) {
    throw std::logic_error("layout changed");
  }
  return store;
}

// The first `keep` bytes of an added header, placed so that they end exactly at the HOB's end.
Store HeaderCut(size_t keepWhenAligned8, size_t keepWhenAligned4) {
  StoreBuilder builder;
  // The size field is all ones, so only the HOB's end bounds the walk.
  builder.Add(Sized(0x3F, 3, 2, 1)).Add(Sized(0x3F, 7, 1, 2)).SizeField(0xFFFFFFFF);
  // The cut header begins where the second variable's body ends, rounded up to four.
  const size_t at = Align4(builder.Build().end);
  // at is a multiple of four. keep is chosen so that at + keep is a multiple of 8, which leaves no
  // padding between the cut bytes and the end of the HOB, whose length is rounded to 8.
  const size_t keep = at % 8 == 0 ? keepWhenAligned8 : keepWhenAligned4;
  std::vector<uint8_t> header(60, 0);
  // A complete added header with empty bodies is written, then truncated to keep bytes.
  vartest::WriteAuthHeader(header, 0, Sized(0x3F, 0, 0, 3));
  header.resize(keep);
  Store store = builder.Tail(header).Build();
  // Guards that the store's bytes end exactly at the cut.
  if (store.bytes.size() != at + keep) {
    throw std::logic_error("the cut header does not end at the HOB's end");
  }
  return store;
}
// Keeps only the first 32 or 28 of the 60 header bytes. The partial header is not carried, and the
// two variables before it are.
Store HeaderCrossesHobEnd() { return HeaderCut(32, 28); }
// Its name and data sizes (0) lie inside the HOB; only the vendor GUID is cut.
Store HeaderShortOfItsLastBytes() { return HeaderCut(56, 52); }

// The last variable's name or data size set relative to the bytes left in the HOB.
Store LastBodyRelativeToHobEnd(bool name, int64_t beyond) {
  StoreBuilder builder;
  builder.Add(Sized(0x3F, 9, 4, 1)).SizeField(0xFFFFFFFF);
  Variable last = Sized(0x3F, 6, 2, 2);
  builder.Add(last);
  const Store plain = builder.Build();
  // room is the bytes from the end of the last header to the HOB's end, measured on an honest
  // build.
  const size_t room = plain.bytes.size() - plain.offsets[1] - 60;
  // The same store is rebuilt with one of the last variable's size fields lying; its real body is
  // unchanged.
  StoreBuilder lying;
  lying.Add(Sized(0x3F, 9, 4, 1)).SizeField(0xFFFFFFFF);
  if (name) {
    // With beyond 0, name plus data exactly fill the room and the variable is carried. With 1,
    // they reach one byte past the HOB and only the first variable is left.
    last.nameSizeField = static_cast<uint32_t>(static_cast<int64_t>(room - last.data.size()) + beyond);
  } else {
    last.dataSizeField = static_cast<uint32_t>(static_cast<int64_t>(room - last.name.size()) + beyond);
  }
  return lying.Add(last).Build();
}
Store NameSizeOnePastHobEnd() { return LastBodyRelativeToHobEnd(true, 1); }
Store NameSizeToHobEnd() { return LastBodyRelativeToHobEnd(true, 0); }
Store DataSizeOnePastHobEnd() { return LastBodyRelativeToHobEnd(false, 1); }
Store DataSizeToHobEnd() { return LastBodyRelativeToHobEnd(false, 0); }

Store WithMiddleSizes(uint8_t state, uint32_t nameSize, uint32_t dataSize) {
  // The middle variable keeps a real 4-byte name and 4-byte data; only its size fields are
  // overwritten.
  Variable middle = Sized(state, 4, 4, 2);
  middle.nameSizeField = nameSize;
  middle.dataSizeField = dataSize;
  return StoreBuilder().Add(Sized(0x3F, 4, 4, 1)).Add(middle).Add(Sized(0x3F, 4, 4, 3)).Build();
}
// A deleted variable is not carried, yet its sizes still decide the step. A step past the HOB ends
// the walk before the third variable.
Store HugeNameSizeOnDeletedVariable() { return WithMiddleSizes(0x3C, 0xFFFFFFF0, 4); }
// An added variable whose data would run past the HOB is dropped, and the walk ends there.
Store HugeDataSizeOnAddedVariable() { return WithMiddleSizes(0x3F, 4, 0xFFFFFFFC); }
// 0x80000000 + 0x80000000 wraps to 0 in 32 bits. Expecting only the first variable shows the sum
// must not be taken as an empty body.
Store SizesWrappingTo32BitZero() { return WithMiddleSizes(0x3F, 0x80000000, 0x80000000); }

// Unset attributes zero the stepping sizes, yet the variable is carried with its raw 8- and 4-byte
// sizes. The walk then ends inside its body, so the third variable is not reached.
Store UnsetAttributesCopiedWithRawSizes() {
  Variable unset = Sized(0x3F, 8, 4, 2);
  unset.attributesField = 0xFFFFFFFF;
  return StoreBuilder().Add(Sized(0x3F, 4, 4, 1)).Add(unset).Add(Sized(0x3F, 4, 4, 3)).Build();
}

// Unset fields zero the sizes used for stepping, but an added variable is copied with its raw
// sizes: those must fit the HOB too.
Store AddedWithUnsetAttributesAndNamePastHobEnd() {
  Variable unset = Sized(0x3F, 8, 4, 2);
  unset.attributesField = 0xFFFFFFFF;
  unset.nameSizeField = 0x10000;
  return StoreBuilder().Add(Sized(0x3F, 4, 4, 1)).Add(unset).Add(Sized(0x3F, 4, 4, 3)).Build();
}
// An all-ones size field on an added variable: it is not carried, and the walk goes no further.
Store AddedWithUnsetNameSize() { return WithMiddleSizes(0x3F, 0xFFFFFFFF, 4); }
Store AddedWithUnsetDataSize() { return WithMiddleSizes(0x3F, 4, 0xFFFFFFFF); }

// The source store's format and state bytes are not checked; the output gets 0x5A and 0xFE
// whatever the source holds.
Store OtherFormatAndState() { return StoreBuilder().Format(0x00).State(0x11).Add(Sized(0x3F, 4, 2, 1)).Build(); }

// An all-zero store signature does not stop the conversion.
Store SignatureNotChecked() { return StoreBuilder().Signature(EFI_GUID{}).Add(Sized(0x3F, 4, 2, 1)).Build(); }

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, CarriesExactlyTheAddedVariablesItReaches) {
  const ConversionCase& c = GetParam();
  const Store store = c.make();
  ConvertRig rig(WithSource(store));
  // Snapshot taken before the call, so the source can be shown untouched afterwards.
  const std::vector<uint8_t> sourceBefore = rig.SourceHobBytes(0);

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  ExpectConverted(rig, store, c.copied);
  EXPECT_EQ(rig.SourceHobBytes(0), sourceBefore) << "the source HOB is left unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ConversionTest,
    testing::Values(ConversionCase{"EmptyStore", EmptyStore, {}},
                    ConversionCase{"NoAddedVariables", NoAddedVariables, {}},
                    ConversionCase{"ThreeAddedAroundA3C", ThreeAddedAroundA3C, {0, 2, 3}},
                    ConversionCase{"NearlyMarkerEndsBothPasses", NearlyMarker, {0}},
                    ConversionCase{"ErasedMarkerEndsBothPasses", ErasedMarker, {0}},
                    ConversionCase{"ByteSwappedMarkerEndsBothPasses", ByteSwappedMarker, {0}},
                    ConversionCase{"ZeroMarkerEndsBothPasses", ZeroMarker, {0}},
                    ConversionCase{"FirstHeaderInvalid", FirstHeaderInvalid, {}},
                    ConversionCase{"OnlyStateAddedIsCarried", OnlyStateAddedIsCarried, {0, 2, 4, 6, 8, 10, 12, 14, 16}},
                    ConversionCase{"UnsetStateStepsOverItsHeaderOnly", UnsetStateStepsOverItsHeaderOnly, {0}},
                    ConversionCase{"FiveByteNameThreeByteData", FiveByteNameThreeByteData, {0, 1}},
                    ConversionCase{"FiveByteNameTwoByteData", FiveByteNameTwoByteData, {0, 1, 2}},
                    ConversionCase{"UnalignedSizesChain", UnalignedSizesChain, {0, 2, 4, 6, 8, 10, 12, 14}},
                    ConversionCase{"EmptyNamesAndData", EmptyNamesAndData, {0, 1, 2}},
                    ConversionCase{"SizeFieldHeaderOnly", SizeFieldHeaderOnly, {}},
                    ConversionCase{"SizeFieldZero", SizeFieldZero, {}},
                    ConversionCase{"SizeFieldShorterThanHeader", SizeFieldShorterThanHeader, {}},
                    ConversionCase{"SizeFieldEndsAfterFirst", SizeFieldEndsAfterFirst, {0}},
                    ConversionCase{"SizeFieldOneByteIntoSecondHeader", SizeFieldOneByteIntoSecondHeader, {0, 1}},
                    ConversionCase{"SizeFieldPastHobEnd", SizeFieldPastHobEnd, {0, 1, 2}},
                    ConversionCase{"SizeFieldAllOnes", SizeFieldAllOnes, {0, 1, 2}},
                    ConversionCase{"VariableEndsAtHobEnd", VariableEndsAtHobEnd, {0}},
                    ConversionCase{"HeaderCrossesHobEnd", HeaderCrossesHobEnd, {0, 1}},
                    ConversionCase{"HeaderShortOfItsLastBytes", HeaderShortOfItsLastBytes, {0, 1}},
                    ConversionCase{"NameSizeOnePastHobEnd", NameSizeOnePastHobEnd, {0}},
                    ConversionCase{"NameSizeToHobEnd", NameSizeToHobEnd, {0, 1}},
                    ConversionCase{"DataSizeOnePastHobEnd", DataSizeOnePastHobEnd, {0}},
                    ConversionCase{"DataSizeToHobEnd", DataSizeToHobEnd, {0, 1}},
                    ConversionCase{"HugeNameSizeOnDeletedVariable", HugeNameSizeOnDeletedVariable, {0}},
                    ConversionCase{"HugeDataSizeOnAddedVariable", HugeDataSizeOnAddedVariable, {0}},
                    ConversionCase{"SizesWrappingTo32BitZero", SizesWrappingTo32BitZero, {0}},
                    ConversionCase{"UnsetAttributesCopiedWithRawSizes", UnsetAttributesCopiedWithRawSizes, {0, 1}},
                    ConversionCase{
                        "AddedWithUnsetAttributesAndNamePastHobEnd", AddedWithUnsetAttributesAndNamePastHobEnd, {0}},
                    ConversionCase{"AddedWithUnsetNameSize", AddedWithUnsetNameSize, {0}},
                    ConversionCase{"AddedWithUnsetDataSize", AddedWithUnsetDataSize, {0}},
                    ConversionCase{"OtherFormatAndState", OtherFormatAndState, {0}},
                    ConversionCase{"SignatureNotChecked", SignatureNotChecked, {0}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// --- The output, field by field ------------------------------------------------------------

TEST(OutputLayout, EveryCarriedFieldMatchesItsSource) {
  // Three added variables with a deleted one among them; the deleted one must leave no trace in
  // the output.
  const std::vector<Variable> variables = {Var(0x3F, u"BootOrder", {0x01, 0x00, 0x02, 0x00}, 1),
                                           Var(0x3C, u"Stale", {0xEE}, 2), Var(0x3F, u"Lang", Bytes("eng"), 3),
                                           Var(0x3F, u"X", Bytes("a longer value of 23 b"), 4)};
  StoreBuilder builder;
  for (const Variable& v : variables) {
    builder.Add(v);
  }
  const Store store = builder.Build();
  ConvertRig rig(WithSource(store));

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  const std::vector<const uint8_t*> outputs = rig.Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  const uint8_t* out = outputs[0] + kGuidHobHeaderBytes;
  // Both the output HOB's name and the store signature are VariableStoreGuid.
  EXPECT_TRUE(SameGuid(outputs[0] + 8, VariableStoreGuid)) << "HOB name";
  EXPECT_TRUE(SameGuid(out, VariableStoreGuid)) << "store signature";
  // Format and state are written as fixed values.
  EXPECT_EQ(out[vartest::kStoreFormatAt], 0x5A);
  EXPECT_EQ(out[vartest::kStoreStateAt], 0xFE);
  // Bytes 22 to 27 of the 28-byte store header are zero in the output.
  EXPECT_EQ(Get16(out + 22), 0) << "reserved fields are not copied";
  EXPECT_EQ(Get32(out + 24), 0u);

  // Output headers start right after the 28-byte store header.
  size_t cursor = vartest::kStoreHeaderBytes;
  for (size_t i : {0u, 2u, 3u}) {
    const Variable& v = variables[i];
    SCOPED_TRACE("variable " + std::to_string(i));
    // Each header is placed at the next multiple of four, and the bytes skipped to get there must
    // be zero.
    const size_t d = Align4(cursor);
    for (size_t gap = cursor; gap < d; ++gap) {
      EXPECT_EQ(out[gap], 0) << "alignment gap at " << gap;
    }
    // The output header is 32 bytes: marker, state, reserved byte, attributes, name size, data
    // size and vendor GUID, with the name and data right after.
    const uint8_t* h = out + d;
    EXPECT_EQ(Get16(h), 0x55AA) << "start marker";
    EXPECT_EQ(h[2], 0x3F) << "state";
    // The variable's reserved byte is copied, unlike the store header's reserved fields.
    EXPECT_EQ(h[3], v.reserved) << "reserved byte";
    EXPECT_EQ(Get32(h + 4), v.attributes) << "attributes";
    EXPECT_EQ(Get32(h + 8), v.name.size()) << "name size";
    EXPECT_EQ(Get32(h + 12), v.data.size()) << "data size";
    EXPECT_TRUE(SameGuid(h + 16, v.vendor)) << "vendor GUID";
    EXPECT_EQ(std::vector<uint8_t>(h + 32, h + 32 + v.name.size()), v.name) << "name";
    EXPECT_EQ(std::vector<uint8_t>(h + 32 + v.name.size(), h + 32 + v.name.size() + v.data.size()), v.data) << "data";
    // The cursor moves to the end of the data, unaligned; the next round aligns it.
    cursor = d + 32 + v.name.size() + v.data.size();
  }
  EXPECT_EQ(Get32(out + vartest::kStoreSizeAt), cursor) << "size ends at the last data byte, unaligned";
}

// Where the second output header lands after a first variable of these sizes.
struct PlacementCase {
  // Byte count of the first variable's name.
  size_t nameBytes;
  size_t dataBytes;
  // Expected offset of the second output header, from the start of the output store.
  size_t secondAt;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.nameBytes << "-byte name, " << c.dataBytes << "-byte data";
}

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, NextHeaderStartsAtTheNextMultipleOfFour) {
  const PlacementCase& c = GetParam();
  const Store store = StoreBuilder().Add(Sized(0x3F, c.nameBytes, c.dataBytes, 1)).Add(Sized(0x3F, 4, 4, 2)).Build();
  ConvertRig rig(WithSource(store));

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  const uint8_t* out = rig.Outputs().at(0) + kGuidHobHeaderBytes;
  // 28-byte store header, 32-byte output header, then the body. 5 + 2 gives 67, rounded to 68. 1 +
  // 0 gives 61, so 64. 0 + 0 gives 60, already aligned.
  const size_t firstEnd = 28 + 32 + c.nameBytes + c.dataBytes;
  EXPECT_EQ(Get16(out + c.secondAt), 0x55AA);
  EXPECT_EQ(Get32(out + c.secondAt + 8), 4u) << "second variable's name size";
  for (size_t gap = firstEnd; gap < c.secondAt; ++gap) {
    EXPECT_EQ(out[gap], 0) << "gap byte " << gap;
  }
  // The size field ends after the second variable's 4-byte name and 4-byte data. For 7 + 6: 76 +
  // 32 + 8 = 116.
  EXPECT_EQ(Get32(out + vartest::kStoreSizeAt), c.secondAt + 32 + 8);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlacementTest,
                         testing::Values(PlacementCase{5, 3, 68}, PlacementCase{5, 2, 68}, PlacementCase{4, 4, 68},
                                         PlacementCase{1, 0, 64}, PlacementCase{0, 0, 60}, PlacementCase{0, 1, 64},
                                         PlacementCase{7, 6, 76}),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                           // Names such as Name5Data3 keep each case's sizes readable in listings.
                           return "Name" + std::to_string(info.param.nameBytes) + "Data" +
                                  std::to_string(info.param.dataBytes);
                         });

// --- No store to convert -------------------------------------------------------------------

struct NoSourceCase {
  const char* name;
  // Data of each source HOB; the rig files each one under AuthVariableStoreGuid.
  std::vector<std::vector<uint8_t>> sources;
  // Passed to the Foundation as its hob_list_withheld option.
  bool withheldList;
};

void PrintTo(const NoSourceCase& c, std::ostream* os) { *os << c.name; }

class NoSourceTest : public testing::TestWithParam<NoSourceCase> {};

TEST_P(NoSourceTest, NotFoundAndNothingCreated) {
  const NoSourceCase& c = GetParam();
  RigSetup setup;
  setup.sources = c.sources;
  // A poisoned fence HOB follows the sources, so a read past the source HOB shows up. With no
  // source there is nothing to fence.
  setup.fence = !c.sources.empty();
  setup.options.hob_list_withheld = c.withheldList;
  ConvertRig rig(std::move(setup));
  const std::vector<uint8_t> before = rig.HobListBytes();

  // No source, a withheld list, and source data of 0, 8 or 24 bytes each give EFI_NOT_FOUND.
  EXPECT_EQ(rig.Convert(), EFI_NOT_FOUND);

  // No HOB creation is even attempted, and the list stays byte for byte the same.
  EXPECT_TRUE(rig.CreateHobCalls().empty());
  EXPECT_TRUE(rig.Outputs().empty());
  EXPECT_EQ(rig.HobListBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Sources, NoSourceTest,
                         testing::Values(NoSourceCase{"Absent", {}, false},
                                         NoSourceCase{"ListWithheld", {EmptyStore().bytes}, true},
                                         NoSourceCase{"NoData", {std::vector<uint8_t>{}}, false},
                                         NoSourceCase{"EightBytes", {std::vector<uint8_t>(8, 0)}, false},
                                         NoSourceCase{"ShorterThanStoreHeader", {std::vector<uint8_t>(24, 0)}, false}),
                         [](const testing::TestParamInfo<NoSourceCase>& info) { return std::string(info.param.name); });

TEST(SourceHob, HeaderOnlyHobIsAnEmptyStore) {
  const Store store = EmptyStore();
  ASSERT_EQ(store.bytes.size(), 32u) << "the smallest HOB data that holds a store header";
  ConvertRig rig(WithSource(store));

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  ExpectConverted(rig, store, {});
  // 31 = need 28 + 3, plus the 24-byte HOB header.
  EXPECT_EQ(rig.CreateHobCalls().at(0).value, 31u + 24u);
}

// An error status set through the hob_list_status option does not stop the conversion.
TEST(SourceHob, ListStatusErrorStillConverts) {
  const Store store = ThreeAddedAroundA3C();
  RigSetup setup = WithSource(store);
  setup.options.hob_list_status = EFI_VOLUME_CORRUPTED;
  ConvertRig rig(std::move(setup));

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  ExpectConverted(rig, store, {0, 2, 3});
}

// Only the first store HOB is converted; the second is neither carried nor changed.
TEST(SourceHob, FirstOfTwoSourcesIsConverted) {
  const Store first = ThreeAddedAroundA3C();
  const Store second = FiveByteNameThreeByteData();
  RigSetup setup;
  setup.sources = {first.bytes, second.bytes};
  ConvertRig rig(std::move(setup));
  const std::vector<uint8_t> secondBefore = rig.SourceHobBytes(1);

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  ExpectConverted(rig, first, {0, 2, 3});
  EXPECT_EQ(rig.SourceHobBytes(1), secondBefore);
}

// A second call does not look for an earlier output: each run creates one more HOB holding the
// same store.
TEST(SourceHob, EachRunAddsOneIdenticalStore) {
  const Store store = ThreeAddedAroundA3C();
  ConvertRig rig(WithSource(store));

  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);
  ASSERT_EQ(rig.Convert(), EFI_SUCCESS);

  const Expected expected = ExpectedOutput(store.bytes, OffsetsOf(store, {0, 2, 3}));
  const std::vector<const uint8_t*> outputs = rig.Outputs();
  ASSERT_EQ(outputs.size(), 2u);
  for (const uint8_t* hob : outputs) {
    ExpectSameBytes(hob + kGuidHobHeaderBytes, expected.data, "output store");
  }
}

// --- Creating the output -------------------------------------------------------------------

struct CapacityCase {
  const char* name;
  bool listFull;        // no free bytes at all
  int spareAdjustment;  // otherwise: free bytes are the output HOB's size plus this
  EFI_STATUS expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class CapacityTest : public testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityTest, OutputFitsOrNothingIsWritten) {
  const CapacityCase& c = GetParam();
  const Store store = ThreeAddedAroundA3C();
  const Expected expected = ExpectedOutput(store.bytes, OffsetsOf(store, {0, 2, 3}));
  // The full output HOB length, rounded to 8, that the list must hold.
  const size_t outputHob = vartest::Align8(expected.need + 3 + kGuidHobHeaderBytes);
  RigSetup setup = WithSource(store);
  // spareBytes becomes the list's free room in OptionsFor. ExactFit leaves room for exactly the
  // output HOB.
  setup.spareBytes = c.listFull ? 0 : static_cast<size_t>(static_cast<int>(outputHob) + c.spareAdjustment);
  ConvertRig rig(std::move(setup));
  const std::vector<uint8_t> before = rig.HobListBytes();

  // A failed CreateHob's status becomes the converter's return value.
  EXPECT_EQ(rig.Convert(), c.expected);

  const std::vector<emu::ServiceCall> creates = rig.CreateHobCalls();
  ASSERT_EQ(creates.size(), 1u);
  // CreateHob is asked once either way. On failure nothing is written and the list is unchanged.
  EXPECT_EQ(creates[0].value, expected.need + 3 + kGuidHobHeaderBytes);
  if (c.expected == EFI_SUCCESS) {
    ExpectConverted(rig, store, {0, 2, 3});
  } else {
    EXPECT_EQ(creates[0].status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(rig.Outputs().empty());
    EXPECT_EQ(rig.HobListBytes(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(ListRoom, CapacityTest,
                         testing::Values(CapacityCase{"ExactFit", false, 0, EFI_SUCCESS},
                                         CapacityCase{"EightBytesShort", false, -8, EFI_OUT_OF_RESOURCES},
                                         CapacityCase{"ListFull", true, 0, EFI_OUT_OF_RESOURCES}),
                         [](const testing::TestParamInfo<CapacityCase>& info) { return std::string(info.param.name); });

// Two added variables whose unset attributes make the walk step only over their headers, so
// their raw sizes overlap: the sum of what they carry can pass what one HOB can hold.
Store OverlappingLargeVariables(uint32_t secondNameSize) {
  // 33000 zero bytes of HOB data, most of them never written; the copies read them as names.
  std::vector<uint8_t> bytes(33000, 0);
  // Only the builder's 28-byte store header is kept, with its size field set to 33000.
  const Store header = StoreBuilder().SizeField(33000).Build();
  std::copy(header.bytes.begin(), header.bytes.begin() + 28, bytes.begin());
  Variable first = Sized(0x3F, 0, 0, 1);
  first.attributesField = 0xFFFFFFFF;
  // A name size of 32900 with no name written. The walk steps over the header alone, but the copy
  // takes 32900 raw bytes.
  first.nameSizeField = 32900;
  Variable second = Sized(0x3F, 0, 0, 2);
  second.attributesField = 0xFFFFFFFF;
  second.nameSizeField = secondNameSize;
  vartest::WriteAuthHeader(bytes, 28, first);
  // The second header sits at 88 = 28 + 60, right after the first header.
  vartest::WriteAuthHeader(bytes, 88, second);
  // A store assembled by hand: bytes, the two header offsets, the two variables, and an end at the
  // data's last byte.
  return {bytes, {28, 88}, {first, second}, bytes.size()};
}

struct LargeCase {
  const char* name;
  // The raw name size of the second variable, which sets the output's length.
  uint32_t secondNameSize;
  // Whether an output HOB is expected.
  bool created;
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeOutputTest : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeOutputTest, LargestHobIsMadeAndOneByteMoreIsRefusedBeforeCreateHob) {
  const LargeCase& c = GetParam();
  // FarOver's second name ends at 148 + 32852 = 33000, the HOB's end, so it fits the source while
  // the output is far too large.
  const Store store = OverlappingLargeVariables(c.secondNameSize);
  RigSetup setup = WithSource(store);
  // A 256 KiB list, so free room never limits the output; only the 16-bit HOB length does.
  setup.options.hob_capacity = 256 * 1024;
  ConvertRig rig(std::move(setup));
  const std::vector<uint8_t> before = rig.HobListBytes();
  const std::vector<uint8_t> sourceBefore = rig.SourceHobBytes(0);

  const EFI_STATUS status = rig.Convert();

  if (c.created) {
    ASSERT_EQ(status, EFI_SUCCESS);
    ExpectConverted(rig, store, {0, 1});
    // 65504 + 24 = 65528 = 0xFFF8, the largest multiple of 8 that a 16-bit length holds.
    EXPECT_EQ(rig.CreateHobCalls().at(0).value, 0xFFF8u);
  } else {
    // One byte more gives 65505 + 24 = 65529, which rounds to 65536 and no longer fits 16 bits.
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(rig.CreateHobCalls().empty()) << "a length truncated to 16 bits must never be asked for";
    EXPECT_TRUE(rig.Outputs().empty());
    EXPECT_EQ(rig.HobListBytes(), before);
  }
  EXPECT_EQ(rig.SourceHobBytes(0), sourceBefore);
}

// need = 60 + 32900, then 32960 + 32 + second: 65501 makes a request of 65504 data bytes,
// a HOB of exactly 0xFFF8.
INSTANTIATE_TEST_SUITE_P(HobLengthLimit, LargeOutputTest,
                         testing::Values(LargeCase{"Exactly0xFFF8", 32509, true},
                                         LargeCase{"OneByteOver", 32510, false}, LargeCase{"FarOver", 32852, false}),
                         [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

// --- Through the Foundation ----------------------------------------------------------------

TEST(PermanentMemory, RegisteredNotificationConverts) {
  const Store store = ThreeAddedAroundA3C();
  ConvertRig rig(WithSource(store));

  // The conversion runs as the callback of a notification on permanent memory, and the callback's
  // status is what is returned.
  EXPECT_EQ(rig.ConvertOnPermanentMemory(), std::optional<EFI_STATUS>(EFI_SUCCESS));

  // Each notification seen must be for the permanent-memory PPI and go to VariableStoreNotify.
  for (const emu::ServiceCall& call : rig.foundation().calls()) {
    if (call.service == emu::Service::Notification) {
      EXPECT_TRUE(SameGuid(call.guid, EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID));
      EXPECT_EQ(call.value, reinterpret_cast<uintptr_t>(&VariableStoreNotify));
    }
  }
  ExpectConverted(rig, store, {0, 2, 3});
}

TEST(PermanentMemory, CreationFailureIsTheCallbackStatus) {
  RigSetup setup = WithSource(ThreeAddedAroundA3C());
  // No spare room, so CreateHob fails and the callback reports that failure.
  setup.spareBytes = 0;
  ConvertRig rig(std::move(setup));

  EXPECT_EQ(rig.ConvertOnPermanentMemory(), std::optional<EFI_STATUS>(EFI_OUT_OF_RESOURCES));
  EXPECT_TRUE(rig.Outputs().empty());
}

TEST(PermanentMemory, TheModuleNeverRegistersTheConversion) {
  RigSetup setup = WithSource(ThreeAddedAroundA3C());
  ConvertRig rig(std::move(setup));
  // An SaSetup variable is present when PeimEntry runs.
  rig.foundation().SetVariable(u"SaSetup", SaSetupGuid, emu::SaSetupData(1, 1, 10));

  ASSERT_EQ(rig.foundation().Dispatch(PeimEntry), EFI_SUCCESS);
  // Installing permanent memory after the entry would fire any notification it had registered.
  ASSERT_EQ(rig.foundation().InstallPermanentMemory(), EFI_SUCCESS);

  // Neither a notification nor a CreateHob call appears, so the entry leaves the store
  // unconverted.
  for (const emu::ServiceCall& call : rig.foundation().calls()) {
    EXPECT_NE(call.service, emu::Service::Notification);
    EXPECT_NE(call.service, emu::Service::CreateHob);
  }
  EXPECT_TRUE(rig.Outputs().empty());
}

}  // namespace
