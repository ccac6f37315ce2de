// The cache of prepared firmware images trusts an entry only through the SHA-256 recorded
// beside it, with the inputs it was made from; it makes the image again, saying why, when
// anything disagrees, and leaves aside a cache it cannot use, saying so, without failing the run.
#include "tools/firmware/image_cache.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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

// By content: another code image of the same file name, another module build, or the other
// form gets an entry of its own; the same bytes, from any path, the same one.
TEST(PreparedImageName, NamesTheContentAndTheForm) {
  const std::vector<uint8_t> other = {0xC0, 0xDE, 0x00, 0x02};
  const std::string digest(64, 'a');
  const std::string name = PreparedImageName(kCode, "te", digest);
  EXPECT_TRUE(name.starts_with(kEntryPrefix)) << name;
  EXPECT_TRUE(name.ends_with(".fd")) << name;
  EXPECT_EQ(PreparedImageName(kCode, "te", digest), name);
  for (const std::string& differs : {PreparedImageName(other, "te", digest), PreparedImageName(kCode, "pe32", digest),
                                     PreparedImageName(kCode, "te", std::string(64, 'b'))}) {
    EXPECT_NE(differs, name);
  }
}

struct RefusedFolderCase {
  const char* name;
  fs::perms perms;
  const char* line;
};

void PrintTo(const RefusedFolderCase& c, std::ostream* os) { *os << c.name; }

class RefusedFolderTest : public ImageCacheTest, public ::testing::WithParamInterface<RefusedFolderCase> {};

// A folder others can write may hold an image planted with a matching record: it is neither
// read nor written, and the run goes on with an image made for it alone.
TEST_P(RefusedFolderTest, IsNeitherReusedNorWritten) {
  Run(Folder());
  ASSERT_TRUE(fs::exists(Entry()));
  WriteBytes(Entry(), {0xBA, 0xD0});  // planted, with a record that would vouch for it below
  fs::copy_file(Entry(), dir_ / "planted.fd");
  fs::permissions(Folder(), GetParam().perms);
  const CachedImage image = Run(Folder());
  EXPECT_EQ(made_, 2);
  EXPECT_FALSE(image.reused);
  EXPECT_FALSE(image.path);
  EXPECT_EQ(image.bytes, kPrepared);
  EXPECT_EQ(ReadBytes(Entry()), ReadBytes(dir_ / "planted.fd"));
  const std::string expected = "peim-run firmware: the prepared firmware image is not cached: the folder '" +
                               Folder().string() + "' " + GetParam().line;
  EXPECT_NE(err_.str().find(expected), std::string::npos) << err_.str();
  const std::string lines = err_.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    ImageCache, RefusedFolderTest,
    ::testing::Values(RefusedFolderCase{"WorldWritableSticky", fs::perms(01777),
                                        "is writable by group or others (`chmod go-w"},
                      RefusedFolderCase{"GroupWritable", fs::perms(0770), "is writable by group or others"}),
    [](const ::testing::TestParamInfo<RefusedFolderCase>& info) { return std::string(info.param.name); });

TEST_F(ImageCacheTest, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  Run(Folder());
  ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
  const CachedImage image = Run(Folder());
  EXPECT_FALSE(image.reused);
  EXPECT_NE(err_.str().find("belongs to another user (uid 65534); give --cache a folder of your own"),
            std::string::npos)
      << err_.str();
}

// The folder the tool makes is private whatever the umask; one that exists keeps its mode.
TEST_F(ImageCacheTest, TheFolderItMakesIsPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    const fs::path folder = fs::path(dir_ / ("made-" + std::to_string(mask))) / "peim-run";
    fs::create_directories(folder.parent_path());  // under the umask only the folder itself
    const mode_t before = umask(mask);
    const CachedImage image = Run(folder);
    umask(before);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << mask;
    EXPECT_TRUE(image.path) << mask << ": " << err_.str();
  }
}

struct LinkCase {
  const char* name;
  bool record;  // the record is the link, else the entry
  bool dangling;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedEntryTest : public ImageCacheTest, public ::testing::WithParamInterface<LinkCase> {};

// A link where an entry or its record goes is never written through, nor followed to be read:
// its target keeps its bytes, and the run goes on with an image made for it alone.
TEST_P(LinkedEntryTest, IsNotWrittenThrough) {
  const fs::path link = GetParam().record ? Folder() / CacheRecordName("code-te.fd") : Entry();
  const fs::path target = dir_ / "someone-elses.txt";
  const std::vector<uint8_t> theirs = {'m', 'i', 'n', 'e'};
  if (GetParam().record) {
    Run(Folder());
    fs::remove(link);
  } else {
    fs::create_directories(Folder());
  }
  if (!GetParam().dangling) {
    WriteBytes(target, theirs);
  }
  fs::create_symlink(target, link);
  const CachedImage image = Run(Folder());
  EXPECT_EQ(image.bytes, kPrepared);
  EXPECT_FALSE(image.path);
  EXPECT_FALSE(image.reused);
  EXPECT_TRUE(fs::is_symlink(link));
  if (GetParam().dangling) {
    EXPECT_FALSE(fs::exists(target));
  } else {
    EXPECT_EQ(ReadBytes(target), theirs);
  }
  EXPECT_NE(err_.str().find("it is a symbolic link, which peim-run never makes"), std::string::npos) << err_.str();
}

INSTANTIATE_TEST_SUITE_P(ImageCache, LinkedEntryTest,
                         ::testing::Values(LinkCase{"EntryToAFile", false, false},
                                           LinkCase{"EntryDangling", false, true},
                                           LinkCase{"RecordToAFile", true, false},
                                           LinkCase{"RecordDangling", true, true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The bytes handed back on reuse are the ones checked: an entry renamed over once the check
// is done changes nothing of them.
TEST_F(ImageCacheTest, AReusedImageIsTheBytesChecked) {
  Run(Folder());
  const CachedImage reused = Run(Folder());
  ASSERT_TRUE(reused.reused);
  WriteBytes(Entry(), {0xBA, 0xD0});
  EXPECT_EQ(reused.bytes, kPrepared);
}

// The folder keeps the entries used last, and never removes a file that is not the tool's.
TEST_F(ImageCacheTest, TheFolderKeepsTheEntriesUsedLast) {
  fs::create_directories(Folder());
  WriteBytes(Folder() / "users-own.fd", {1});
  std::vector<std::string> names;
  for (uint8_t i = 0; i < 12; ++i) {
    const std::vector<uint8_t> code = {i};
    const CacheInput inputs[] = {{"code image", code}};
    names.push_back(PreparedImageName(code, "te", std::string(64, 'a')));
    CachedOrMade(
        Folder(), names.back(), inputs, [&] { return kPrepared; }, "peim-run firmware", err_);
    // Times a second apart, as runs are, whatever the file system's resolution.
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(100 - i);
    fs::last_write_time(Folder() / names.back(), when);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fs::exists(Folder() / names[i]), i + 8 >= names.size()) << i;
    EXPECT_EQ(fs::exists(Folder() / CacheRecordName(names[i])), i + 8 >= names.size()) << i;
  }
  EXPECT_TRUE(fs::exists(Folder() / "users-own.fd"));
}

}  // namespace
}  // namespace peimrun
