// The debug image beside the module's flash image holds the same code, so that what gdb and
// the tool's address mapping read from it holds for the flash image. It is a second compile of
// the module's sources, and debug information can change the code generated (it changes the
// stand-in's), so every build checks it.
#include <gtest/gtest.h>

#include <functional>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tests/image/module_images.h"
#include "tools/common/hex_text.h"
#include "tools/pe/rebase.h"
#include "tools/pe/source_place.h"

namespace {

class DebugImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(images().error.empty()) << images().error;
    ASSERT_NE(flash().FindSection(".text"), nullptr);
    ASSERT_NE(flash().FindSection(".rdata"), nullptr);
  }
  static const imagetest::ModuleImages& images() { return imagetest::LoadModuleImages(); }
  static const pe::Image& flash() { return *images().flash; }
  static const pe::Image& debug() { return *images().debug; }
};

TEST_F(DebugImageTest, HoldsTheFlashImagesCode) {
  const hostlib::Status same = pe::SameCode(flash(), debug());
  EXPECT_TRUE(same) << same.error();
}

// Only the sections and the base field are read: the TE form, and a copy rebased to run in
// place, hold the same code.
TEST_F(DebugImageTest, HoldsTheCodeOfTheTeFormAndOfARebasedCopy) {
  const hostlib::Status te = pe::SameCode(*images().te, debug());
  EXPECT_TRUE(te) << te.error();
  std::vector<uint8_t> moved = images().flashBytes;
  ASSERT_TRUE(pe::RebaseImage(moved, 0xFFE10100));
  const auto rebased = pe::ParseImage(moved);
  ASSERT_TRUE(rebased) << rebased.error();
  const hostlib::Status same = pe::SameCode(*rebased, debug());
  EXPECT_TRUE(same) << same.error();
}

// The debug link's larger headers move code and constant data by one distance: one rebase
// places the debug image on the flash image's layout, and one add-symbol-file offset serves gdb.
TEST_F(DebugImageTest, MovesCodeAndConstantDataByOneDistance) {
  const auto layout = pe::SharedSections(flash(), debug());
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->sections, (std::vector<std::string>{".text", ".rdata"}));
  EXPECT_GT(layout->delta, 0);
  EXPECT_EQ(debug().imageBase, flash().imageBase);
  EXPECT_EQ(debug().FindSection(".text")->virtualSize, flash().FindSection(".text")->virtualSize);
}

// Where the two .rdata differ: the debug image's goes on past the flash image's bytes with its
// debug directory, one CodeView entry, and that entry's record to the section's end.
TEST_F(DebugImageTest, ConstantDataGoesOnWithTheDebugDirectoryAlone) {
  EXPECT_EQ(flash().Directory(pe::kDebugDirectory).size, 0u) << "the flash image has a debug directory";
  const pe::Section& flashRdata = *flash().FindSection(".rdata");
  const pe::Section& debugRdata = *debug().FindSection(".rdata");
  const pe::DataDirectory directory = debug().Directory(pe::kDebugDirectory);
  EXPECT_EQ(directory.rva, debugRdata.virtualAddress + flashRdata.virtualSize);
  ASSERT_EQ(directory.size, pe::kDebugEntrySize);
  const auto entry = debug().Bytes(directory.rva, directory.size);
  ASSERT_TRUE(entry);
  EXPECT_EQ(LoadLe32(entry->data() + pe::kDebugEntryTypeOffset), pe::kDebugTypeCodeView);
  const uint32_t dataRva = LoadLe32(entry->data() + pe::kDebugEntryDataRvaOffset);
  EXPECT_EQ(dataRva, directory.rva + pe::kDebugEntrySize);
  EXPECT_EQ(dataRva + LoadLe32(entry->data() + pe::kDebugEntryDataSizeOffset),
            debugRdata.virtualAddress + debugRdata.virtualSize);
}

// What the flash image does not hold may differ: the CodeView record, the DWARF sections.
TEST_F(DebugImageTest, DebugDataIsNotCompared) {
  std::vector<uint8_t> changed = images().debugBytes;
  const uint32_t recordRva = debug().Directory(pe::kDebugDirectory).rva + pe::kDebugEntrySize;
  for (const auto& [rva, what] : {std::pair{recordRva, "the CodeView record"},
                                  std::pair{debug().FindSection(".debug_info")->virtualAddress, "the DWARF"}}) {
    changed[*debug().FileOffsetOf(rva, 1)] ^= 0xFF;
    const auto image = pe::ParseImage(changed);
    ASSERT_TRUE(image) << image.error();
    const hostlib::Status same = pe::SameCode(flash(), *image);
    EXPECT_TRUE(same) << what << ": " << same.error();
  }
}

// A debug image of other code is refused: built with other flags, from other sources, or
// damaged. Each case changes one thing in a copy of the real debug image.
struct OtherCodeCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&, const pe::Image& debug)> change;
  std::function<std::string(const pe::Image& flash)> error;
};

void PrintTo(const OtherCodeCase& c, std::ostream* os) { *os << c.name; }

class OtherCodeTest : public ::testing::TestWithParam<OtherCodeCase> {};

uint32_t FirstRelocationIn(const pe::Image& image, const pe::Section& section) {
  // Held here: a range over the result's contents would outlive the result itself.
  const hostlib::Result<std::vector<pe::Relocation>> relocations = image.Relocations();
  if (!relocations) {
    ADD_FAILURE() << relocations.error();
    return section.virtualAddress;
  }
  for (const pe::Relocation& r : *relocations) {
    if (r.type == pe::kRelBasedHighLow && section.Contains(r.rva)) {
      return r.rva;
    }
  }
  ADD_FAILURE() << "no relocation in " << section.name;
  return section.virtualAddress;
}

size_t SectionHeaderAt(const pe::Image& image, const char* name) {
  return image.sectionTableOffset +
         pe::kSectionHeaderSize * static_cast<size_t>(image.FindSection(name) - image.sections.data());
}

TEST_P(OtherCodeTest, IsRefused) {
  const imagetest::ModuleImages& images = imagetest::LoadModuleImages();
  ASSERT_TRUE(images.error.empty()) << images.error;
  std::vector<uint8_t> changed = images.debugBytes;
  GetParam().change(changed, *images.debug);
  const auto image = pe::ParseImage(changed);
  ASSERT_TRUE(image) << image.error();
  const hostlib::Status same = pe::SameCode(*images.flash, *image);
  ASSERT_FALSE(same);
  const std::string error = GetParam().error(*images.flash);
  EXPECT_NE(same.error().find(error), std::string::npos) << same.error() << "\nexpected: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    DebugImage, OtherCodeTest,
    ::testing::Values(
        OtherCodeCase{
            "AnInstruction",
            [](auto& bytes, const pe::Image& debug) { bytes[debug.FindSection(".text")->fileOffset + 0x10] ^= 0xFF; },
            [](const pe::Image& flash) {
              return "section .text differs at flash RVA " +
                     hostlib::Hex(flash.FindSection(".text")->virtualAddress + 0x10);
            }},
        OtherCodeCase{"AnAbsoluteAddressInCode",
                      [](auto& bytes, const pe::Image& debug) {
                        const uint32_t rva = FirstRelocationIn(debug, *debug.FindSection(".text"));
                        bytes[*debug.FileOffsetOf(rva, 4)] += 4;
                      },
                      [](const pe::Image&) { return std::string("section .text differs at flash RVA"); }},
        OtherCodeCase{
            "ConstantData",
            [](auto& bytes, const pe::Image& debug) { bytes[debug.FindSection(".rdata")->fileOffset] ^= 0xFF; },
            [](const pe::Image& flash) {
              return "section .rdata differs at flash RVA " + hostlib::Hex(flash.FindSection(".rdata")->virtualAddress);
            }},
        OtherCodeCase{"ShorterCode",
                      [](auto& bytes, const pe::Image& debug) {
                        const size_t header = SectionHeaderAt(debug, ".text");
                        StoreLe32(bytes.data() + header + pe::kSectionVirtualSizeOffset,
                                  debug.FindSection(".text")->virtualSize - 1);
                      },
                      [](const pe::Image& flash) {
                        return "section .text is " + hostlib::Hex(flash.FindSection(".text")->virtualSize - 1) +
                               " bytes in the debug image";
                      }},
        OtherCodeCase{"ConstantDataMovedApartFromCode",
                      [](auto& bytes, const pe::Image& debug) {
                        const size_t header = SectionHeaderAt(debug, ".rdata");
                        StoreLe32(bytes.data() + header + pe::kSectionVirtualAddressOffset,
                                  debug.FindSection(".rdata")->virtualAddress + 0x20);
                      },
                      [](const pe::Image&) { return std::string("no one offset places both"); }},
        OtherCodeCase{"AnImageWithoutCode",
                      [](auto& bytes, const pe::Image& debug) { bytes[SectionHeaderAt(debug, ".text") + 1] = 'X'; },
                      [](const pe::Image&) { return std::string("the debug image has no section .text"); }},
        OtherCodeCase{"UnplaceableWithoutRelocations",
                      [](auto& bytes, const pe::Image& debug) {
                        StoreLe32(bytes.data() + debug.optionalHeaderOffset + pe::kOptionalDirectoriesOffset +
                                      pe::kDirectoryEntrySize * pe::kBaseRelocationDirectory + pe::kDirectorySizeOffset,
                                  0);
                      },
                      [](const pe::Image&) { return std::string("cannot be placed on the flash image's layout"); }},
        OtherCodeCase{"AnotherModule",
                      [](auto& bytes, const pe::Image&) {
                        const auto standIn = imagetest::ReadBuiltFile(PEIM_STANDIN_IMAGE_PATH);
                        ASSERT_TRUE(standIn) << standIn.error();
                        bytes = *standIn;
                      },
                      [](const pe::Image&) { return std::string("no one offset places both"); }}),
    [](const ::testing::TestParamInfo<OtherCodeCase>& info) { return std::string(info.param.name); });

}  // namespace
