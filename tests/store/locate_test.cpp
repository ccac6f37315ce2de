// Finding the store in a user's file: raw stores and volume images, in either format, and
// the reasons a file holds none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/tool/store_builder.h"
#include "tools/store/locate.h"

namespace storetest {
namespace {

using store::StoreContainer;
using store::StoreFormat;
using store::StoreLocation;
using tooltest::BuildAuthStore;
using tooltest::BuildVolume;

// Builds a header-only authenticated store, pads it with erased 0xFF bytes to `size` and sets the
// size field to match, so the declared length is the whole vector; this lets a case reach a large
// store without building any records.
std::vector<uint8_t> StoreOfSize(size_t size) {
  std::vector<uint8_t> bytes = BuildAuthStore({});
  bytes.resize(size, 0xFF);
  StoreLe32(bytes.data() + kStoreSizeOffset, static_cast<uint32_t>(size));
  return bytes;
}

// Overwrites the size field of the store that starts at `offset` in the file (0 for a raw store,
// the volume header's length inside a volume), so a case can make the field disagree with the
// bytes it holds.
std::vector<uint8_t> WithSizeField(std::vector<uint8_t> file, size_t offset, uint32_t size) {
  StoreLe32(file.data() + offset + kStoreSizeOffset, size);
  return file;
}

// Writes a little-endian 16-bit value at an absolute file offset; the cases that use it put 200
// and 40 at offset 48 of a volume and expect refusals about the volume header running past the
// file and being too short.
std::vector<uint8_t> WithU16(std::vector<uint8_t> file, size_t offset, uint16_t value) {
  StoreLe16(file.data() + offset, value);
  return file;
}

// Pads with 0xEE rather than 0xFF, so the trailing bytes cannot pass for erased flash;
// RawStoreWithTrailingBytes still expects kStore.size(), so the lookup takes the store's length
// from its size field, not from the file's length.
std::vector<uint8_t> Appended(std::vector<uint8_t> file, size_t count) {
  file.resize(file.size() + count, 0xEE);
  return file;
}

// A case either expects a location or a refusal whose message contains `fragment`; the fragment is
// only checked when `expected` is empty.
struct LocateCase {
  const char* name;
  std::vector<uint8_t> file;
  std::optional<StoreLocation> expected;  // none: refused
  const char* fragment;                   // in the refusal
  // True sends the file to LocateStore, which accepts either format; false sends it to
  // LocateAuthenticatedStore, which refuses a normal-format store (see NormalFormatSignature).
  bool normal_accepted = false;           // LocateStore rather than LocateAuthenticatedStore
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class LocateTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateTest, FindsTheStoreOrSaysWhy) {
  const LocateCase& c = GetParam();
  const hostlib::Result<StoreLocation> result =
      c.normal_accepted ? store::LocateStore(c.file) : store::LocateAuthenticatedStore(c.file);
  // The location is compared field by field, so a failure names the field that differs.
  if (c.expected) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->container, c.expected->container);
    EXPECT_EQ(result->offset, c.expected->offset);
    EXPECT_EQ(result->size, c.expected->size);
    EXPECT_EQ(result->format, c.expected->format);
  } else {
    ASSERT_FALSE(result.ok());
    // A substring match keeps the cases short; streaming the whole error shows the actual message
    // when the fragment is missing.
    EXPECT_NE(result.error().find(c.fragment), std::string::npos) << result.error();
  }
  // Whatever the authenticated lookup accepts, the lookup of either format accepts alike.
  if (!c.normal_accepted && result.ok()) {
    // Only offset and size are compared here, so this cross-check holds for every accepted
    // authenticated case without restating the format.
    const hostlib::Result<StoreLocation> either = store::LocateStore(c.file);
    ASSERT_TRUE(either.ok()) << either.error();
    EXPECT_EQ(either->offset, result->offset);
    EXPECT_EQ(either->size, result->size);
  }
}

// One added record named "Name" with three data bytes; BuildAuthStore makes the vector exactly the
// store, so its size is the size every accepted case expects.
const std::vector<uint8_t> kStore = BuildAuthStore({{{kVariableStateAdded, u"Name", {1, 2, 3}}}});
// A header-only store signed with VariableStoreGuid: LocateStore reports it as
// StoreFormat::Normal, while the authenticated lookup refuses it as normal format.
const std::vector<uint8_t> kNormalStore = BuildAuthStore({.signature = VariableStoreGuid});
// Used both as the padded store's length and as the expected size, so the lookup must report the
// full declared length without any upper limit of its own.
constexpr size_t kBigStore = 0x40000 - 72;

// The name generator turns each case's name into its test name, so names must be unique and valid
// identifiers; the two 72-byte offsets are where BuildVolume's default header places the store.
INSTANTIATE_TEST_SUITE_P(
    Files, LocateTest,
    ::testing::Values(
        LocateCase{"RawStore", kStore,
                   StoreLocation{StoreContainer::RawStore, 0, kStore.size(), StoreFormat::Authenticated}, ""},
        LocateCase{"RawStoreWithTrailingBytes", Appended(kStore, 100),
                   StoreLocation{StoreContainer::RawStore, 0, kStore.size(), StoreFormat::Authenticated}, ""},
        LocateCase{"HeaderOnlyStore", BuildAuthStore({}),
                   StoreLocation{StoreContainer::RawStore, 0, 28, StoreFormat::Authenticated}, ""},
        // Whether a store fits a HOB is for the conversion to decide, not for locating it.
        LocateCase{"LargerThanAHob", StoreOfSize(kBigStore),
                   StoreLocation{StoreContainer::RawStore, 0, kBigStore, StoreFormat::Authenticated}, ""},
        LocateCase{"VolumeStore", BuildVolume(kStore),
                   StoreLocation{StoreContainer::FirmwareVolume, 72, kStore.size(), StoreFormat::Authenticated}, ""},
        LocateCase{"VolumeWithLongerHeader", BuildVolume(kStore, 120),
                   StoreLocation{StoreContainer::FirmwareVolume, 120, kStore.size(), StoreFormat::Authenticated}, ""},
        LocateCase{"NormalStoreListed", kNormalStore,
                   StoreLocation{StoreContainer::RawStore, 0, kNormalStore.size(), StoreFormat::Normal}, "", true},
        LocateCase{"VolumeNormalStoreListed", BuildVolume(kNormalStore),
                   StoreLocation{StoreContainer::FirmwareVolume, 72, kNormalStore.size(), StoreFormat::Normal}, "",
                   true},
        LocateCase{"EmptyFile", {}, std::nullopt, "not a variable store"},
        LocateCase{"ShorterThanHeader", std::vector<uint8_t>(27, 0), std::nullopt, "not a variable store"},
        LocateCase{"OtherBytes", std::vector<uint8_t>(200, 0x42), std::nullopt, "not a variable store"},
        LocateCase{"OtherBytesEitherFormat", std::vector<uint8_t>(200, 0x42), std::nullopt, "not a variable store",
                   true},
        LocateCase{"NormalFormatSignature", kNormalStore, std::nullopt,
                   "normal format (signature {DDCF3616-3275-4164-98B6-FE85707FFE7D})"},
        LocateCase{"SizeFieldBeyondFile", WithSizeField(kStore, 0, static_cast<uint32_t>(kStore.size() + 1)),
                   std::nullopt, "size field"},
        LocateCase{"SizeFieldHuge", WithSizeField(kStore, 0, 0xFFFFFFFF), std::nullopt, "file holds only"},
        LocateCase{"SizeFieldBelowHeader", WithSizeField(kStore, 0, 27), std::nullopt,
                   "smaller than its 28-byte header"},
        LocateCase{"NormalSizeFieldBelowHeader", WithSizeField(kNormalStore, 0, 27), std::nullopt,
                   "smaller than its 28-byte header", true},
        LocateCase{"VolumeHoldingNormalStore", BuildVolume(kNormalStore), std::nullopt, "normal format"},
        LocateCase{"VolumeHoldingOtherBytes", BuildVolume(std::vector<uint8_t>(64, 0x42)), std::nullopt,
                   "not an authenticated variable store"},
        LocateCase{"VolumeHoldingOtherBytesEitherFormat", BuildVolume(std::vector<uint8_t>(64, 0x42)), std::nullopt,
                   "nor {DDCF3616-3275-4164-98B6-FE85707FFE7D}", true},
        LocateCase{"VolumeStoreCutShort", BuildVolume(std::vector<uint8_t>(kStore.begin(), kStore.begin() + 20)),
                   std::nullopt, "cut short"},
        LocateCase{"VolumeHeaderPastFile", WithU16(BuildVolume({}), 48, 200), std::nullopt, "runs past the end"},
        LocateCase{"VolumeHeaderTooShort", WithU16(BuildVolume(kStore), 48, 40), std::nullopt,
                   "shorter than a volume header"},
        LocateCase{"VolumeStoreBeyondFile",
                   WithSizeField(BuildVolume(kStore), 72, static_cast<uint32_t>(kStore.size() + 4)), std::nullopt,
                   "size field"}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace storetest
