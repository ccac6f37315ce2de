// Checks on what `make firmware` packs from the image: its TE form, and the two PEIM files
// (PE32 and TE sections), read back from the files.
#include <gtest/gtest.h>

#include <set>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tests/image/built_files.h"
#include "tests/support/image_compare.h"
#include "tests/support/module_peim_file.h"
#include "tools/fv/fv_layout.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/rebase.h"

namespace {

// The files, read once.
struct Packed {
  // Reads the four built files in order and stops at the first that fails. That file's message
  // goes into error, and the vectors not yet read stay empty.
  Packed() {
    for (auto [path, bytes] : {std::pair{PEIM_IMAGE_PATH, &efi}, std::pair{PEIM_TE_PATH, &te},
                               std::pair{PEIM_FFS_PATH, &ffs}, std::pair{PEIM_TE_FFS_PATH, &teFfs}}) {
      auto read = imagetest::ReadBuiltFile(path);
      if (!read) {
        error = read.error();
        return;
      }
      *bytes = std::move(*read);
    }
  }
  // Copying is refused, so tests reach the bytes through the reference that Files returns.
  Packed(const Packed&) = delete;

  std::vector<uint8_t> efi;
  std::vector<uint8_t> te;
  std::vector<uint8_t> ffs;
  std::vector<uint8_t> teFfs;
  std::string error;
};

// Built on the first call and kept for the rest of the run, so each file is read from disk once
// however many tests use it.
const Packed& Files() {
  static const Packed packed;
  return packed;
}

// One PEIM file to check: member pointers into Packed for the file and for the image it should
// carry, and the section type that holds that image.
struct FfsCase {
  const char* name;
  std::vector<uint8_t> Packed::*file;
  std::vector<uint8_t> Packed::*image;
  uint8_t sectionType;
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const FfsCase& c, std::ostream* os) { *os << c.name; }

class PeimFileTest : public ::testing::TestWithParam<FfsCase> {
 protected:
  // Ends each test before it touches the vectors when any file failed to load, and reports the
  // reason.
  void SetUp() override { ASSERT_TRUE(Files().error.empty()) << Files().error; }
};

TEST_P(PeimFileTest, IsTheModulesPeimFile) {
  const FfsCase& c = GetParam();
  const std::vector<uint8_t>& bytes = Files().*c.file;
  // 32-byte sections need the 128-byte boundary, the least the attribute offers above 16.
  const auto file =
      testsupport::ReadModulePeimFile(bytes, Files().*c.image, c.sectionType, 2 << fv::kFileAttributeAlignmentShift);
  ASSERT_TRUE(file);
  // Picks the image section: index 2 when the file holds four sections, index 1 for any other
  // count.
  const fv::SectionHeader& image = file->sections[file->sections.size() == 4 ? 2 : 1];

  // Placed with its data on a 128-byte boundary, the PE32's first byte or the TE's image base
  // (header - 40 + stripped size) falls on the 32-byte section alignment.
  const auto efi = pe::ParseImage(Files().efi);
  ASSERT_TRUE(efi) << efi.error();
  const uint32_t alignment = efi->sectionAlignment;
  // The offset of the image's first byte within the file data: the section's offset plus its
  // header, less the file header that comes before the data.
  const uint64_t imageInData = image.offset + fv::kSectionHeaderSize - fv::kFileHeaderSize;
  const uint64_t baseInImage = c.sectionType == fv::kSectionTe ? efi->sectionTableOffset - pe::kTeHeaderSize : 0;
  // Both data addresses are multiples of 128 (0x820080 = 0x10401 × 0x80), so the sum is checked at
  // two placements that keep the promised file alignment.
  for (const uint64_t data : {uint64_t{0x820080}, uint64_t{0xFFE10100}}) {
    EXPECT_EQ((data + imageInData + baseInImage) % alignment, 0u) << "file data at " << data;
  }
}

// The suffix of each test name is taken from the case's name field.
INSTANTIATE_TEST_SUITE_P(Image, PeimFileTest,
                         ::testing::Values(FfsCase{"Pe32", &Packed::ffs, &Packed::efi, fv::kSectionPe32},
                                           FfsCase{"Te", &Packed::teFfs, &Packed::te, fv::kSectionTe}),
                         [](const auto& info) { return std::string(info.param.name); });

class PackedImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Files().error.empty()) << Files().error; }
};

TEST_F(PackedImageTest, TeHeaderDescribesThePe32) {
  const auto efi = pe::ParseImage(Files().efi);
  const auto te = pe::ParseImage(Files().te);
  ASSERT_TRUE(efi) << efi.error();
  ASSERT_TRUE(te) << te.error();
  const uint8_t* h = Files().te.data();
  EXPECT_EQ(h[0], 'V');
  EXPECT_EQ(h[1], 'Z');
  EXPECT_EQ(LoadLe16(h + pe::kTeMachineOffset), pe::kMachineI386);
  EXPECT_EQ(h[pe::kTeSectionCountOffset], efi->sections.size());
  EXPECT_EQ(h[pe::kTeSubsystemOffset], pe::kSubsystemEfiBootServiceDriver);
  // The TE stripped-size field counts the PE32 bytes before the section table, which the TE form
  // drops.
  EXPECT_EQ(LoadLe16(h + pe::kTeStrippedSizeOffset), efi->sectionTableOffset);
  EXPECT_EQ(LoadLe32(h + pe::kTeEntryPointOffset), efi->entryPoint);
  EXPECT_EQ(LoadLe32(h + pe::kTeBaseOfCodeOffset), efi->baseOfCode);
  EXPECT_EQ(LoadLe64(h + pe::kTeImageBaseOffset), efi->imageBase);
  for (const pe::TeDirectory& d : pe::kTeDirectories) {
    EXPECT_EQ(LoadLe32(h + d.offset + pe::kDirectoryRvaOffset), efi->Directory(d.index).rva) << "directory " << d.index;
    EXPECT_EQ(LoadLe32(h + d.offset + pe::kDirectorySizeOffset), efi->Directory(d.index).size)
        << "directory " << d.index;
  }
  EXPECT_NE(te->Directory(pe::kBaseRelocationDirectory).size, 0u);
  // A TE file is the PE32 with everything before the section table replaced by the TE header, so
  // the two sizes differ by exactly those amounts.
  EXPECT_EQ(Files().te.size(), Files().efi.size() - efi->sectionTableOffset + pe::kTeHeaderSize);
}

TEST_F(PackedImageTest, TeKeepsEverySectionAndRelocation) {
  const auto efi = pe::ParseImage(Files().efi);
  const auto te = pe::ParseImage(Files().te);
  ASSERT_TRUE(efi) << efi.error();
  ASSERT_TRUE(te) << te.error();
  testsupport::ExpectSameSectionsAndRelocations(*efi, *te);
}

// Both forms move where a volume places them: every relocated address by the difference,
// nothing else but the base field, and back again to the built bytes.
TEST_F(PackedImageTest, BothFormsRebaseAndBack) {
  // The same checks run on the PE32 file and on the TE file, each against its own built bytes.
  for (const std::vector<uint8_t>* built : {&Files().efi, &Files().te}) {
    const auto before = pe::ParseImage(*built);
    ASSERT_TRUE(before) << before.error();
    const auto entries = before->Relocations();
    ASSERT_TRUE(entries) << entries.error();
    const uint64_t newBase = 0xFFE10278;
    std::vector<uint8_t> moved = *built;
    ASSERT_TRUE(pe::RebaseImage(moved, newBase));
    const auto after = pe::ParseImage(moved);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->imageBase, newBase);
    // Every byte offset covered by a HighLow fixup, so that the scan below can count changes
    // anywhere else.
    std::set<size_t> changed;
    for (const pe::Relocation& r : *entries) {
      if (r.type == pe::kRelBasedHighLow) {
        // Maps the relocation's RVA to the file offset of its 4-byte field.
        const size_t at = *before->FileOffsetOf(r.rva, 4);
        // The stored address must move by the same amount as the base, wrapping at 32 bits.
        EXPECT_EQ(LoadLe32(moved.data() + at),
                  static_cast<uint32_t>(LoadLe32(built->data() + at) + newBase - before->imageBase));
        changed.insert({at, at + 1, at + 2, at + 3});
      }
    }
    EXPECT_FALSE(changed.empty());
    size_t others = 0;
    for (size_t i = 0; i < moved.size(); ++i) {
      others += !changed.contains(i) && moved[i] != (*built)[i];
    }
    // At most the bytes of the base field may differ elsewhere: 8 in the TE header, which is read
    // as 64-bit above, and 4 in the PE32 optional header.
    EXPECT_LE(others, before->form == pe::ImageForm::Te ? 8u : 4u) << "bytes changed besides the base field";
    // Rebasing back to the first base must restore every byte, so the round trip loses nothing.
    ASSERT_TRUE(pe::RebaseImage(moved, before->imageBase));
    EXPECT_EQ(moved, *built);
  }
}

}  // namespace
