// How much of the flash store the stand-in copies into the authenticated-store HOB: the
// header and every record up to the first that is not one or does not fit the declared size;
// and, where fields read erased, the same part the tool's store library calls used.
#include <gtest/gtest.h>

#include "standin/auth_store_hob.h"
#include "tests/support/auth_store_builder.h"
#include "tools/store/reader.h"

namespace {

using testsupport::Sized;
using testsupport::StoreBuilder;
using testsupport::Variable;

constexpr uint8_t kErased = 0xFF;  // what flash past the last record holds

// Erased past the last record, as in flash, and at least as long as the store declares.
std::vector<uint8_t> FlashStore(const std::vector<Variable>& variables, uint32_t declared) {
  StoreBuilder builder;
  for (const Variable& v : variables) {
    builder.Add(v);
  }
  const testsupport::Store built = builder.SizeField(declared).Build();
  std::vector<uint8_t> store(built.bytes.begin(), built.bytes.begin() + static_cast<ptrdiff_t>(built.end));
  store.resize(std::max<size_t>(store.size(), declared), kErased);
  return store;
}

Variable WithAttributes(Variable v, uint32_t attributes) {
  v.attributesField = attributes;
  return v;
}

Variable WithSizeFields(Variable v, uint32_t nameSize, uint32_t dataSize) {
  v.nameSizeField = nameSize;
  v.dataSizeField = dataSize;
  return v;
}

struct UsedCase {
  const char* name;
  std::vector<Variable> variables;
  uint32_t declared;
  uint32_t used;
};

void PrintTo(const UsedCase& c, std::ostream* os) { *os << c.name; }

class UsedStoreLengthTest : public ::testing::TestWithParam<UsedCase> {};

TEST_P(UsedStoreLengthTest, StopsAtTheFirstRecordThatIsNotOneOrDoesNotFit) {
  const UsedCase& c = GetParam();
  const std::vector<uint8_t> store = FlashStore(c.variables, c.declared);
  EXPECT_EQ(UsedStoreLength(store.data(), c.declared), c.used);
}

// Record lengths: 60-byte header + name + data, each record starting 4-byte aligned from 28.
INSTANTIATE_TEST_SUITE_P(
    StandIn, UsedStoreLengthTest,
    ::testing::Values(
        UsedCase{"NoRecords", {}, 4096, 28},
        // 28 + 84 = 112; 112 + 69 = 181, aligned 184; a deleted record counts as used.
        UsedCase{"RecordsOfAnyState", {Sized(0x3F, 16, 8), Sized(0x3C, 6, 3)}, 4096, 184},
        UsedCase{"LastRecordEndsAtTheDeclaredSize", {Sized(0x3F, 16, 8)}, 112, 112},
        UsedCase{"RecordRunsPastTheDeclaredSize", {Sized(0x3F, 16, 8)}, 111, 28},
        UsedCase{"HeaderRunsPastTheDeclaredSize", {Sized(0x3F, 16, 8)}, 80, 28},
        UsedCase{"DataSizePastTheStore", {Sized(0x3F, 16, 8), WithSizeFields(Sized(0x3F, 4, 4), 4, 4096)}, 4096, 112},
        // Added naively the two sizes wrap to a small length; each is checked against what remains.
        UsedCase{"SizesThatWouldWrap", {WithSizeFields(Sized(0x3F, 4, 4), 0xFFFFFFF0u, 0x20)}, 4096, 28},
        UsedCase{"DeclaredSmallerThanTheHeader", {}, 20, 20}),
    [](const ::testing::TestParamInfo<UsedCase>& info) { return std::string(info.param.name); });

class ErasedFieldsTest : public ::testing::TestWithParam<UsedCase> {};

// A header whose state, attributes or a size reads erased is stepped over as a bare header,
// as the module walks it; an added one is still copied to the end its sizes claim. The firmware
// run compares what the module made of the stand-in's copy with what the tool made of the
// used part, so both must cut the store at the same place.
TEST_P(ErasedFieldsTest, TheStandInAndTheStoreLibraryCutTheStoreAlike) {
  const UsedCase& c = GetParam();
  const std::vector<uint8_t> store = FlashStore(c.variables, c.declared);
  EXPECT_EQ(UsedStoreLength(store.data(), c.declared), c.used) << "stand-in";
  const hostlib::Result<store::StoreContents> contents = store::ReadStore(
      store, store::StoreLocation{store::StoreContainer::RawStore, 0, c.declared, store::StoreFormat::Authenticated});
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(contents->used_size, c.used) << "store library";
}

// A bare header is 60 bytes; Sized(_, 16, 8) makes an 84-byte record.
INSTANTIATE_TEST_SUITE_P(StandIn, ErasedFieldsTest,
                         ::testing::Values(
                             // 28 + 84 = 112; the bare header to 172; the last record to 256.
                             UsedCase{"DeletedBareHeaderWithAnErasedDataSize",
                                      {Sized(0x3F, 16, 8), WithSizeFields(Sized(0x3C, 0, 0), 0, 0xFFFFFFFF),
                                       Sized(0x3F, 16, 8)},
                                      4096,
                                      256},
                             // Stepped over as a bare header to 88, where its name stands, not a start marker: the
                             // record behind it is not walked, and the part ends where the added record's sizes end.
                             UsedCase{"AddedRecordWithErasedAttributes",
                                      {WithAttributes(Sized(0x3F, 16, 8), 0xFFFFFFFF), Sized(0x3F, 16, 8)},
                                      4096,
                                      112},
                             // Not added: the part ends at the bare header's end.
                             UsedCase{"RecordInTheErasedState", {Sized(0xFF, 16, 8), Sized(0x3F, 16, 8)}, 4096, 88}),
                         [](const ::testing::TestParamInfo<UsedCase>& info) { return std::string(info.param.name); });

}  // namespace
