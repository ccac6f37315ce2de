// The checks made on the user's files before the module runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "display/vbt_layout.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/table_builder.h"
#include "tools/input_files.h"
#include "tools/sample_platform.h"

namespace tooltest {
namespace {

using peimrun::StoreContainer;

std::vector<uint8_t> StoreOfSize(size_t size) {
  std::vector<uint8_t> store = BuildAuthStore({});
  store.resize(size, 0xFF);
  StoreLe32(store.data() + kStoreSizeOffset, static_cast<uint32_t>(size));
  return store;
}

std::vector<uint8_t> WithSizeField(std::vector<uint8_t> file, size_t offset, uint32_t size) {
  StoreLe32(file.data() + offset + kStoreSizeOffset, size);
  return file;
}

std::vector<uint8_t> WithU16(std::vector<uint8_t> file, size_t offset, uint16_t value) {
  StoreLe16(file.data() + offset, value);
  return file;
}

std::vector<uint8_t> Appended(std::vector<uint8_t> file, size_t count) {
  file.resize(file.size() + count, 0xEE);
  return file;
}

struct LocateCase {
  const char* name;
  std::vector<uint8_t> file;
  std::optional<peimrun::StoreLocation> expected;  // none: refused
  const char* fragment;                            // in the refusal
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class LocateTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateTest, FindsTheStoreOrSaysWhy) {
  const LocateCase& c = GetParam();
  const auto result = peimrun::LocateVariableStore(c.file);
  if (c.expected) {
    ASSERT_TRUE(std::holds_alternative<peimrun::StoreLocation>(result)) << std::get<std::string>(result);
    const auto& location = std::get<peimrun::StoreLocation>(result);
    EXPECT_EQ(location.container, c.expected->container);
    EXPECT_EQ(location.offset, c.expected->offset);
    EXPECT_EQ(location.size, c.expected->size);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_NE(std::get<std::string>(result).find(c.fragment), std::string::npos) << std::get<std::string>(result);
  }
}

const std::vector<uint8_t> kStore = BuildAuthStore({{{kVariableStateAdded, u"Name", {1, 2, 3}}}});
const std::vector<uint8_t> kNormalStore = BuildAuthStore({.signature = VariableStoreGuid});

INSTANTIATE_TEST_SUITE_P(
    Files, LocateTest,
    ::testing::Values(
        LocateCase{"RawStore", kStore, peimrun::StoreLocation{StoreContainer::RawStore, 0, kStore.size()}, ""},
        LocateCase{"RawStoreWithTrailingBytes", Appended(kStore, 100),
                   peimrun::StoreLocation{StoreContainer::RawStore, 0, kStore.size()}, ""},
        LocateCase{"HeaderOnlyStore", BuildAuthStore({}), peimrun::StoreLocation{StoreContainer::RawStore, 0, 28}, ""},
        LocateCase{"LargestHobStore", StoreOfSize(peimrun::kLargestHobStore),
                   peimrun::StoreLocation{StoreContainer::RawStore, 0, peimrun::kLargestHobStore}, ""},
        LocateCase{"VolumeStore", BuildVolume(kStore),
                   peimrun::StoreLocation{StoreContainer::FirmwareVolume, 72, kStore.size()}, ""},
        LocateCase{"VolumeWithLongerHeader", BuildVolume(kStore, 120),
                   peimrun::StoreLocation{StoreContainer::FirmwareVolume, 120, kStore.size()}, ""},
        LocateCase{"EmptyFile", {}, std::nullopt, "not a variable store"},
        LocateCase{"ShorterThanHeader", std::vector<uint8_t>(27, 0), std::nullopt, "not a variable store"},
        LocateCase{"OtherBytes", std::vector<uint8_t>(200, 0x42), std::nullopt, "not a variable store"},
        LocateCase{"NormalFormatSignature", kNormalStore, std::nullopt,
                   "normal format (signature {DDCF3616-3275-4164-98B6-FE85707FFE7D})"},
        LocateCase{"SizeFieldBeyondFile", WithSizeField(kStore, 0, static_cast<uint32_t>(kStore.size() + 1)),
                   std::nullopt, "size field"},
        LocateCase{"SizeFieldHuge", WithSizeField(kStore, 0, 0xFFFFFFFF), std::nullopt, "file holds only"},
        LocateCase{"SizeFieldBelowHeader", WithSizeField(kStore, 0, 27), std::nullopt, "smaller than its 28-byte header"},
        LocateCase{"TooLargeForHob", StoreOfSize(peimrun::kLargestHobStore + 1), std::nullopt, "too large for a HOB"},
        LocateCase{"VolumeHoldingNormalStore", BuildVolume(kNormalStore), std::nullopt, "normal format"},
        LocateCase{"VolumeHoldingOtherBytes", BuildVolume(std::vector<uint8_t>(64, 0x42)), std::nullopt,
                   "not an authenticated variable store"},
        LocateCase{"VolumeStoreCutShort", BuildVolume(std::vector<uint8_t>(kStore.begin(), kStore.begin() + 20)),
                   std::nullopt, "cut short"},
        LocateCase{"VolumeHeaderPastFile", WithU16(BuildVolume({}), 48, 200), std::nullopt, "runs past the end"},
        LocateCase{"VolumeHeaderTooShort", WithU16(BuildVolume(kStore), 48, 40), std::nullopt,
                   "shorter than a volume header"},
        LocateCase{"VolumeStoreBeyondFile",
                   WithSizeField(BuildVolume(kStore), 72, static_cast<uint32_t>(kStore.size() + 4)), std::nullopt,
                   "size field"}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

struct TableCase {
  const char* name;
  std::vector<uint8_t> table;
  const char* refusal;  // null: accepted
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class CheckTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(CheckTableTest, AcceptsOnlyTablesHoldingEveryPatchedByte) {
  const TableCase& c = GetParam();
  const std::optional<std::string> refusal = peimrun::CheckDisplayTable(c.table);
  if (c.refusal == nullptr) {
    EXPECT_FALSE(refusal) << *refusal;
  } else {
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
  }
}

std::vector<uint8_t> Table(size_t fileSize, size_t tableSize, uint8_t stride) {
  return BuildTable({.file_size = fileSize, .table_size = tableSize, .stride = stride});
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CheckTableTest,
    ::testing::Values(
        TableCase{"Sample", peimrun::SampleDisplayTable(), nullptr},
        TableCase{"SizeFieldEqualsFile", Table(1800, 1800, 38), nullptr},
        TableCase{"SizeFieldZero", Table(1800, 0, 38), nullptr},
        TableCase{"SizeFieldBeyondFile", Table(1800, 1801, 38), "table-size field"},
        TableCase{"SizeFieldMaximum", Table(1800, 0xFFFF, 38), "table-size field"},
        TableCase{"EndsAtLastDelay", Table(kEdpDelayEnd, kEdpDelayEnd, 38), nullptr},
        TableCase{"EndsInsideLastDelay", Table(kEdpDelayEnd - 1, 1000, 38), "eDP power-on delay"},
        // Records past the fourth are never written: the largest stride needs no more than
        // the delays do, and a table that ends inside record 4 is refused.
        TableCase{"LargestStrideReached", Table(kEdpDelayEnd, 1000, 255), nullptr},
        TableCase{"LargestStrideShort", Table(PatchedRecordsEnd(255) - 1, 1000, 255), "stride of 255"},
        TableCase{"SmallStrideLeftToTheModule", Table(kEdpDelayEnd, 1000, 0), nullptr},
        TableCase{"NoStrideByte", Table(375, 100, 0), "record stride at offset 375"},
        TableCase{"Empty", {}, "record stride at offset 375"}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
