// The cache of prepared firmware images trusts an entry only through the SHA-256 recorded
// beside it, with the inputs it was made from; it makes the image again, saying why, when
// anything disagrees, and leaves aside a cache it cannot use, saying so, without failing the run.
#include "tools/firmware/image_cache.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/firmware/firmware_files.h"
#include "tools/firmware/prepared_image.h"

namespace peimrun {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

const std::vector<uint8_t> kCode = {0xC0, 0xDE, 0x00, 0x01};
const std::vector<uint8_t> kModule = {0x4D, 0x5A};
const std::vector<uint8_t> kPrepared = {0x11, 0x22, 0x33, 0x44, 0x55};

class ImageCacheTest : public ::testing::Test {
 protected:
  // One run through the cache with the inputs and the image it would make.
  CachedImage Run(const std::optional<fs::path>& folder, const std::vector<uint8_t>& module = kModule) {
    const CacheInput inputs[] = {{"code image", kCode}, {"module FFS file", module}};
    err_.str("");
    return CachedOrMade(
        folder, "code-te.fd", inputs,
        [&] {
          ++made_;
          return kPrepared;
        },
        "peim-run firmware", err_);
  }

  fs::path Folder() const { return fs::path(dir_ / "cache"); }
  fs::path Entry() const { return Folder() / "code-te.fd"; }

  testsupport::ScratchDir dir_;
  std::ostringstream err_;
  int made_ = 0;
};

TEST_F(ImageCacheTest, AnEntryIsMadeOnceThenReused) {
  const CachedImage first = Run(Folder());
  EXPECT_EQ(made_, 1);
  ASSERT_EQ(first.path, Entry());
  EXPECT_FALSE(first.reused);
  EXPECT_EQ(ReadBytes(Entry()), kPrepared);
  EXPECT_TRUE(fs::exists(Folder() / CacheRecordName("code-te.fd")));

  const CachedImage second = Run(Folder());
  EXPECT_EQ(made_, 1);
  EXPECT_TRUE(second.reused);
  EXPECT_EQ(second.path, Entry());
  EXPECT_NE(err_.str().find("reusing the prepared firmware image"), std::string::npos) << err_.str();
}

struct DistrustCase {
  const char* name;
  void (*change)(const fs::path& entry, const fs::path& record);
  std::vector<uint8_t> module;  // the module file of the second run
  const char* reason;
};

void PrintTo(const DistrustCase& c, std::ostream* os) { *os << c.name; }

class DistrustedEntryTest : public ImageCacheTest, public ::testing::WithParamInterface<DistrustCase> {};

TEST_P(DistrustedEntryTest, IsMadeAgainSayingWhy) {
  Run(Folder());
  GetParam().change(Entry(), Folder() / CacheRecordName("code-te.fd"));
  const CachedImage again = Run(Folder(), GetParam().module);
  EXPECT_EQ(made_, 2);
  EXPECT_FALSE(again.reused);
  EXPECT_EQ(ReadBytes(Entry()), kPrepared);
  const std::string expected =
      std::string("preparing the cached firmware image '") + Entry().string() + "' again: " + GetParam().reason + "\n";
  EXPECT_NE(err_.str().find(expected), std::string::npos) << err_.str();
  // The new entry is trusted again.
  EXPECT_TRUE(Run(Folder(), GetParam().module).reused);
}

INSTANTIATE_TEST_SUITE_P(
    ImageCache, DistrustedEntryTest,
    ::testing::Values(
        // Another prepared image of the same size copied over the entry's name.
        DistrustCase{"OtherBytesOfTheSameSize",
                     [](const fs::path& entry, const fs::path&) {
                       WriteBytes(entry, {0x11, 0x22, 0x33, 0x44, 0x56});
                     },
                     kModule, "its SHA-256 is not the one recorded when it was made"},
        DistrustCase{"OtherModule",
                     [](const fs::path&, const fs::path&) {},
                     {0x4D, 0x5B},
                     "it was made from another module FFS file"},
        DistrustCase{"NoRecord", [](const fs::path&, const fs::path& record) { fs::remove(record); }, kModule,
                     "no record of how it was made beside it"},
        DistrustCase{"DamagedRecord",
                     [](const fs::path&, const fs::path& record) {
                       WriteBytes(record, {'x', '\n'});
                     },
                     kModule, "its record is damaged"},
        DistrustCase{"RecordOfAnotherEntry",
                     [](const fs::path& entry, const fs::path& record) {
                       // Both files of an entry made from other inputs, renamed to this one's.
                       std::vector<uint8_t> text = ReadBytes(record);
                       const std::string line = "input ";
                       auto at = std::search(text.begin(), text.end(), line.begin(), line.end());
                       at[static_cast<std::ptrdiff_t>(line.size())] ^= 1;
                       WriteBytes(record, text);
                       (void)entry;
                     },
                     kModule, "it was made from another code image"}),
    [](const ::testing::TestParamInfo<DistrustCase>& info) { return std::string(info.param.name); });

struct UnusableCase {
  const char* name;
  void (*make)(const fs::path& folder, const fs::path& scratch);
  const char* line;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableCacheTest : public ImageCacheTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableCacheTest, IsLeftAsideWithOneLine) {
  GetParam().make(Folder(), fs::path(dir_ / ""));
  const CachedImage image = Run(Folder());
  EXPECT_EQ(made_, 1);
  EXPECT_FALSE(image.path);
  EXPECT_EQ(image.bytes, kPrepared);
  EXPECT_NE(err_.str().find(GetParam().line), std::string::npos) << err_.str();
}

INSTANTIATE_TEST_SUITE_P(
    ImageCache, UnusableCacheTest,
    ::testing::Values(
        UnusableCase{"DanglingSymlink",
                     [](const fs::path& folder, const fs::path& scratch) {
                       fs::create_directory_symlink(scratch / "nowhere", folder);
                     },
                     "the prepared firmware image is not cached: cannot make the cache folder"},
        UnusableCase{"UnderARegularFile", [](const fs::path& folder, const fs::path&) { WriteBytes(folder, {0}); },
                     "the prepared firmware image is not cached: cannot make the cache folder"},
        UnusableCase{"EntryThatCannotBeRead",
                     [](const fs::path& folder, const fs::path&) {
                       fs::create_directories(folder / "code-te.fd");
                       WriteBytes(folder / CacheRecordName("code-te.fd"), {'x'});
                     },
                     "the prepared firmware image is made for this run only: cannot read the cache entry"},
        UnusableCase{"EntryThatCannotBeWritten",
                     [](const fs::path& folder, const fs::path&) {
                       // A folder where the record goes: the image is written, its record is not.
                       fs::create_directories(folder / CacheRecordName("code-te.fd"));
                     },
                     "the prepared firmware image is not cached: "}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

TEST_F(ImageCacheTest, NoFolderMakesTheImageForThisRunOnly) {
  const CachedImage image = Run(std::nullopt);
  EXPECT_FALSE(image.path);
  EXPECT_EQ(image.bytes, kPrepared);
  EXPECT_NE(err_.str().find("no cache folder"), std::string::npos) << err_.str();
}

TEST(PreparedImageName, NamesTheImageAndTheForm) {
  EXPECT_EQ(PreparedImageName("/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd", "te"), "OVMF32_CODE_4M.secboot-te.fd");
  EXPECT_EQ(PreparedImageName("board.bin", "pe32"), "board.bin-pe32.fd");
  EXPECT_EQ(PreparedImageName("dir/", "pe32"), "image-pe32.fd");
  EXPECT_EQ(PreparedImageName(std::string(300, 'a') + ".fd", "te"), std::string(200, 'a') + "-te.fd");
}

}  // namespace
}  // namespace peimrun
