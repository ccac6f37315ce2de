// The image reader on small images built to hold one defect at a time: what it reads from a
// valid PE32 or TE image, and the reason it gives for each damaged one.
#include <gtest/gtest.h>

#include <functional>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tests/support/pe32_builder.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/machine_name.h"
#include "tools/pe/rebase.h"
#include "tools/pe/te_image.h"

namespace {

using testsupport::BuildPe32;
using testsupport::kCoffAt;
using testsupport::kOptionalAt;
using testsupport::kPeHeaderAt;
using testsupport::kSectionTableAt;

// The file and section alignment BuildPe32 writes when none is asked for, as the first test
// checks.
constexpr uint32_t kAlignment = 32;
// The image base BuildPe32 writes when no wide base is given.
constexpr uint32_t kImageBase = 0x400000;
// Absolute file offsets of single header fields in the builder's fixed layout, so each damage case
// can overwrite exactly one field.
constexpr size_t kSectionCountAt = kCoffAt + pe::kCoffSectionCountOffset;
constexpr size_t kOptionalSizeAt = kCoffAt + pe::kCoffOptionalHeaderSizeOffset;
constexpr size_t kDirectoryCountAt = kOptionalAt + pe::kOptionalDirectoryCountOffset;
constexpr size_t kFirstRawOffsetAt = kSectionTableAt + pe::kSectionRawOffsetOffset;

// Five bytes of code; an entry offset of 1 lands inside, and text + 5 is already past the
// section's virtual size.
const testsupport::PeSection kText{".text", pe::kScnCntCode | pe::kScnMemExecute, {0x55, 0x0F, 0x01, 0x08, 0xC3}};
const testsupport::PeSection kData{".data", 0x40000040, std::vector<uint8_t>(40, 0x5A)};

// Names each parameterised test after its case, so case names must be valid test identifiers.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// A build with two sections comes back with three, the last being .reloc, and since file and
// section alignment match, each section's file offset equals its RVA and the image size equals the
// file length.
TEST(ImageReader, ReadsWhatTheBuilderWrote) {
  const auto built = BuildPe32({.sections = {kText, kData}, .addresses = {{1, 8, 0, 1}}, .entryOffset = 1});
  const uint32_t text = built.rvas[0];
  const auto image = pe::ParseImage(built.bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->form, pe::ImageForm::Pe32);
  EXPECT_EQ(image->machine, pe::kMachineI386);
  EXPECT_EQ(image->magic, pe::kOptionalMagicPe32);
  EXPECT_EQ(image->subsystem, pe::kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(image->entryPoint, text + 1);
  EXPECT_EQ(image->baseOfCode, text);
  EXPECT_EQ(image->imageBase, kImageBase);
  EXPECT_EQ(image->fileAlignment, kAlignment);
  EXPECT_EQ(image->sectionAlignment, kAlignment);
  EXPECT_EQ(image->sizeOfImage, built.bytes.size());
  EXPECT_EQ(image->strippedSize, 0);
  EXPECT_EQ(image->sectionTableOffset, kSectionTableAt);
  ASSERT_EQ(image->sections.size(), 3u);
  const pe::Section* textSection = image->FindSection(".text");
  ASSERT_NE(textSection, nullptr);
  EXPECT_EQ(textSection->virtualAddress, text);
  EXPECT_EQ(textSection->fileOffset, text);
  EXPECT_EQ(textSection->virtualSize, kText.data.size());
  EXPECT_EQ(image->FindSection(".reloc"), &image->sections[2]);
  EXPECT_EQ(image->SectionOf(text + 4), textSection);
  // SectionOf goes by virtual size: the five-byte .text covers text to text + 4 only.
  EXPECT_EQ(image->SectionOf(text + 5), nullptr) << "past the virtual size";
  const std::span<const uint8_t> data = image->SectionData(*textSection);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), kText.data);
  EXPECT_TRUE(image->Bytes(text + 3, 2));
  // Bytes succeeds only when the whole range lies in one section: text + 3 and text + 4 fit, text
  // + 4 and text + 5 do not.
  EXPECT_FALSE(image->Bytes(text + 4, 2)) << "a range crossing the section end";
  EXPECT_EQ(image->Directory(pe::kBaseRelocationDirectory).rva, built.rvas[2]);
  EXPECT_EQ(image->Directory(pe::kImportDirectory).size, 0u);
  // An index past the header's directory count yields an empty entry rather than an error.
  EXPECT_EQ(image->Directory(99).size, 0u) << "past the listed directories";

  const auto relocations = image->Relocations();
  ASSERT_TRUE(relocations) << relocations.error();
  // One HighLow entry at the address the builder stored, then an absolute entry, which is returned
  // as read rather than dropped.
  ASSERT_EQ(relocations->size(), 2u);
  EXPECT_EQ((*relocations)[0].rva, built.Rva(1, 8));
  EXPECT_EQ((*relocations)[0].type, pe::kRelBasedHighLow);
  EXPECT_EQ((*relocations)[1].type, pe::kRelBasedAbsolute);

  // ReadImageInfo must agree with ParseImage on the entry point of the same file.
  const auto info = pe::ReadImageInfo(built.bytes);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->entryPoint, text + 1);
}

// A TE image names its data where the PE32 did, through the stripped size.
TEST(ImageReader, ReadsTheTeFormAtTheSameRvas) {
  const auto built = BuildPe32({.sections = {kText, kData}, .addresses = {{1, 8, 0, 1}}, .entryOffset = 1});
  const auto te = pe::MakeTeImage(built.bytes);
  ASSERT_TRUE(te) << te.error();
  const auto image = pe::ParseImage(*te);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->form, pe::ImageForm::Te);
  // Everything before the PE32 section table counts as stripped, and the TE header takes its place
  // at the front.
  EXPECT_EQ(image->strippedSize, kSectionTableAt);
  EXPECT_EQ(image->sectionTableOffset, pe::kTeHeaderSize);
  EXPECT_EQ(image->imageBase, kImageBase);
  EXPECT_EQ(image->entryPoint, built.rvas[0] + 1);
  EXPECT_EQ(image->sectionAlignment, 0u) << "a TE header does not keep it";
  EXPECT_EQ(image->sizeOfImage, built.rvas[2] + image->sections[2].virtualSize) << "the end of the last section";
  ASSERT_EQ(image->sections.size(), 3u);
  for (const pe::Section& s : image->sections) {
    // A section's raw offset R lands at R - strippedSize + kTeHeaderSize in the TE file, while its
    // RVA stays the same.
    EXPECT_EQ(s.fileOffset, s.rawOffset - kSectionTableAt + pe::kTeHeaderSize) << s.name;
  }
  const auto bytes = image->Bytes(built.Rva(1, 8), 4);
  ASSERT_TRUE(bytes);
  // The converted image still holds the value the PE32 stored, image base plus the RVA of text +
  // 1, so conversion leaves the address unrebased.
  EXPECT_EQ(LoadLe32(bytes->data()), kImageBase + built.Rva(0, 1));
  const auto relocations = image->Relocations();
  ASSERT_TRUE(relocations) << relocations.error();
  EXPECT_EQ(relocations->front().rva, built.Rva(1, 8));
}

// A 64-bit image: the wider base and the directories 16 bytes further on, the rest as PE32.
TEST(ImageReader, ReadsPe32PlusImages) {
  const auto built = BuildPe32({.sections = {kText, kData},
                                .entryOffset = 2,
                                .wide = true,
                                .wideBase = 0x1'2345'6000,
                                .machine = pe::kMachineX64});
  auto bytes = built.bytes;
  // The directory is written at the PE32+ offset, so reading it back shows the reader looks there
  // and not at the PE32 offset.
  uint8_t* directory = bytes.data() + kOptionalAt + pe::kOptionalPlusDirectoriesOffset +
                       pe::kDirectoryEntrySize * pe::kBaseRelocationDirectory;
  StoreLe32(directory, built.rvas[1]);
  const auto image = pe::ParseImage(bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->wide);
  EXPECT_EQ(image->machine, pe::kMachineX64);
  EXPECT_EQ(image->imageBase, 0x1'2345'6000u);
  EXPECT_EQ(image->entryPoint, built.rvas[0] + 2);
  EXPECT_EQ(image->sectionAlignment, 32u);
  EXPECT_EQ(image->Directory(pe::kBaseRelocationDirectory).rva, built.rvas[1]);
  ASSERT_EQ(image->sections.size(), 2u);
  EXPECT_EQ(image->sections[1].virtualAddress, built.rvas[1]);
  // The section table follows the data directories and so moves by the same 16 bytes.
  EXPECT_EQ(image->sectionTableOffset, kSectionTableAt + 16);
}

// damage changes a valid file in place; error need only appear within the reader's message.
struct DamageCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* error;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPe32Test : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPe32Test, IsRefusedWithAReason) {
  std::vector<uint8_t> file = BuildPe32({.sections = {kText}}).bytes;
  GetParam().damage(file);
  const auto image = pe::ParseImage(file);
  ASSERT_FALSE(image);
  EXPECT_NE(image.error().find(GetParam().error), std::string::npos) << image.error();
}

// Each value overruns or overflows one check: e_lfanew of file size - 8 leaves no room for the PE
// headers, 0xFFFFFFFC wraps when a header length is added, 95 bytes is short of the 96-byte PE32
// fixed part, and 96 + 8 * 15 leaves room for fewer 8-byte directory entries than the built count;
// a virtual size or raw offset near 4 GiB wraps when added to its base.
INSTANTIATE_TEST_SUITE_P(
    ImageReader, DamagedPe32Test,
    ::testing::Values(
        DamageCase{"Empty", [](auto& f) { f.clear(); }, "no DOS header"},
        DamageCase{"ShorterThanDosHeader", [](auto& f) { f.resize(63); }, "no DOS header"},
        DamageCase{"NoMz", [](auto& f) { f[0] = 'X'; }, "no DOS header"},
        DamageCase{"LfanewPastEnd",
                   [](auto& f) { StoreLe32(f.data() + pe::kDosLfanewOffset, static_cast<uint32_t>(f.size()) - 8); },
                   "e_lfanew"},
        DamageCase{"LfanewWrapsAround", [](auto& f) { StoreLe32(f.data() + pe::kDosLfanewOffset, 0xFFFFFFFC); },
                   "e_lfanew"},
        DamageCase{"NoPeSignature", [](auto& f) { f[kPeHeaderAt + 1] = 'X'; }, "signature"},
        DamageCase{"OptionalHeaderTooShort", [](auto& f) { StoreLe16(f.data() + kOptionalSizeAt, 95); },
                   "optional header"},
        DamageCase{"OptionalHeaderPastEnd", [](auto& f) { StoreLe16(f.data() + kOptionalSizeAt, 0xFFFF); },
                   "optional header"},
        DamageCase{"UnknownMagic", [](auto& f) { StoreLe16(f.data() + kOptionalAt, 0x30B); },
                   "neither PE32 (0x10B) nor PE32+"},
        DamageCase{"Pe32PlusFixedPartPastOptionalHeader",
                   [](auto& f) {
                     // 0x20B claims PE32+, while the 100-byte size, enough to pass the PE32 check,
                     // is short of the longer PE32+ fixed part.
                     StoreLe16(f.data() + kOptionalAt, 0x20B);
                     StoreLe16(f.data() + kOptionalSizeAt, 100);
                   },
                   "optional header of 100 bytes"},
        DamageCase{"SeventeenDirectories", [](auto& f) { StoreLe32(f.data() + kDirectoryCountAt, 17); },
                   "data directories"},
        DamageCase{"DirectoriesPastOptionalHeader", [](auto& f) { StoreLe16(f.data() + kOptionalSizeAt, 96 + 8 * 15); },
                   "data directories"},
        DamageCase{"SectionTablePastEnd", [](auto& f) { StoreLe16(f.data() + kSectionCountAt, 0xFFFF); },
                   "section table"},
        DamageCase{"SectionPast4GiB",
                   [](auto& f) { StoreLe32(f.data() + kSectionTableAt + pe::kSectionVirtualSizeOffset, 0xFFFFFF00); },
                   "reaches past 4 GiB"},
        DamageCase{"SectionDataWrapsAround", [](auto& f) { StoreLe32(f.data() + kFirstRawOffsetAt, 0xFFFFFFF0); },
                   "runs past the file"},
        DamageCase{"TruncatedInSectionData", [](auto& f) { f.pop_back(); }, "runs past the file"}),
    CaseName<DamageCase>);

// Runs the same kind of damage cases against the TE form of a single-section build.
class DamagedTeTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedTeTest, IsRefusedWithAReason) {
  auto te = pe::MakeTeImage(BuildPe32({.sections = {kText}}).bytes);
  ASSERT_TRUE(te) << te.error();
  GetParam().damage(*te);
  const auto image = pe::ParseImage(*te);
  ASSERT_FALSE(image);
  EXPECT_NE(image.error().find(GetParam().error), std::string::npos) << image.error();
}

// HeaderCutOff leaves the file one byte short of a TE header, and a section count of 255 puts the
// table past the end of the file.
INSTANTIATE_TEST_SUITE_P(
    ImageReader, DamagedTeTest,
    ::testing::Values(
        DamageCase{"HeaderCutOff", [](auto& f) { f.resize(pe::kTeHeaderSize - 1); }, "TE header cut off"},
        DamageCase{"SectionTablePastEnd", [](auto& f) { f[pe::kTeSectionCountOffset] = 0xFF; }, "section table"},
        // With a stripped size beyond the data's PE32 offset + 40, the data would lie before the file.
        DamageCase{"StrippedSizePastSectionData",
                   [](auto& f) { StoreLe16(f.data() + pe::kTeStrippedSizeOffset, 0xFFFF); }, "runs past the file"},
        DamageCase{"TruncatedInSectionData", [](auto& f) { f.pop_back(); }, "runs past the file"}),
    CaseName<DamageCase>);

struct RelocationCase {
  const char* name;
  // Placed as the whole of a .reloc section and given as the directory's exact size.
  std::vector<uint8_t> directory;
  std::vector<pe::Relocation> expected;  // ignored when an error is expected
  const char* error;                     // null when the directory is well formed
};

void PrintTo(const RelocationCase& c, std::ostream* os) { *os << c.name; }

class RelocationTest : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(RelocationTest, ParsesOrRefuses) {
  const RelocationCase& c = GetParam();
  auto built = BuildPe32({.sections = {kText, {".reloc", 0x42000040, c.directory}}});
  // The directory's size is exactly the bytes given, so stray or overrunning bytes are judged
  // against this end.
  testsupport::SetPeDirectory(built.bytes, pe::kBaseRelocationDirectory, built.rvas[1],
                              static_cast<uint32_t>(c.directory.size()));
  // Every case parses, including the bad ones: relocation blocks are judged only when Relocations
  // is called.
  const auto image = pe::ParseImage(built.bytes);
  ASSERT_TRUE(image) << image.error();
  const auto entries = image->Relocations();
  if (c.error != nullptr) {
    ASSERT_FALSE(entries);
    EXPECT_NE(entries.error().find(c.error), std::string::npos) << entries.error();
    return;
  }
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ((*entries)[i].rva, c.expected[i].rva) << "entry " << i;
    EXPECT_EQ((*entries)[i].type, c.expected[i].type) << "entry " << i;
  }
}

// Each block is a 4-byte page RVA and a 4-byte size counting its header, then 2-byte entries whose
// top four bits are the type and low twelve the offset: 0x3004 in page 0x1000 is a HighLow at
// 0x1004, and a zero entry is an absolute one at the page itself. Sizes below 8, odd, or past the
// directory are refused; page 0xFFFFFF00 plus offset 0xFFF passes 4 GiB; two bytes left after the
// last block are too few for another.
INSTANTIATE_TEST_SUITE_P(
    ImageReader, RelocationTest,
    ::testing::Values(
        RelocationCase{"OneBlockWithPadding",
                       {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x04, 0x30, 0x00, 0x00},
                       {{0x1004, pe::kRelBasedHighLow}, {0x1000, pe::kRelBasedAbsolute}},
                       nullptr},
        RelocationCase{"TwoBlocks",
                       {0x00, 0x10, 0, 0, 10, 0, 0, 0, 0xFC, 0x3F, 0x00, 0x20, 0, 0, 10, 0, 0, 0, 0x08, 0x30},
                       {{0x1FFC, pe::kRelBasedHighLow}, {0x2008, pe::kRelBasedHighLow}},
                       nullptr},
        RelocationCase{
            "OtherTypesAreReadAsTheyAre", {0x00, 0x10, 0, 0, 10, 0, 0, 0, 0x10, 0xA0}, {{0x1010, 10}}, nullptr},
        RelocationCase{"BlockSizeBelowHeader", {0x00, 0x10, 0, 0, 4, 0, 0, 0}, {}, "has size"},
        RelocationCase{"BlockPastDirectory", {0x00, 0x10, 0, 0, 16, 0, 0, 0, 0x04, 0x30, 0, 0}, {}, "has size"},
        RelocationCase{
            "BlockSizeWrapsAround", {0x00, 0x10, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 0x04, 0x30, 0, 0}, {}, "has size"},
        RelocationCase{"OddBlockSize", {0x00, 0x10, 0, 0, 9, 0, 0, 0, 0x04, 0x30, 0, 0}, {}, "has size"},
        RelocationCase{"EntryPast4GiB", {0x00, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0, 0xFF, 0x3F}, {}, "wraps past 4 GiB"},
        RelocationCase{"StrayBytesAfterLastBlock",
                       {0x00, 0x10, 0, 0, 10, 0, 0, 0, 0x04, 0x30, 0x01, 0x02},
                       {},
                       "runs past the directory"}),
    CaseName<RelocationCase>);

// A debug link names its .debug_* sections "/N": offset N of the COFF string table, which
// follows the symbol table. A name that leads nowhere keeps its header form, and the image
// still reads.

struct LongNameCase {
  const char* name;
  const char* header;  // the name the section header holds
  // Gets the offset where the symbol table starts, so a case can reach the string table behind its
  // two records.
  std::function<void(std::vector<uint8_t>&, size_t symbolTableAt)> damage;
  const char* expected;
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }

class LongSectionNameTest : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(LongSectionNameTest, ReadsFromTheStringTable) {
  std::vector<uint8_t> file =
      BuildPe32({.sections = {kText, {GetParam().header, 0x42000040, std::vector<uint8_t>(8, 0x11)}}}).bytes;
  // Two 18-byte symbol records, then the string table: its size, ".debug_abbrev" at 4,
  // ".debug_line" at 18.
  const size_t symbolTableAt = file.size();
  // The table totals 30 bytes, size field included, so /30 is past its end, /2 falls in the size
  // field and /9 lands five characters into .debug_abbrev.
  const std::string strings = std::string(4, '\0') + ".debug_abbrev" + '\0' + ".debug_line" + '\0';
  file.resize(file.size() + 2 * pe::kCoffSymbolSize);
  file.insert(file.end(), strings.begin(), strings.end());
  // The stored size counts the size field itself, as the COFF string table does.
  StoreLe32(file.data() + file.size() - strings.size(), static_cast<uint32_t>(strings.size()));
  StoreLe32(file.data() + kCoffAt + pe::kCoffSymbolTableOffset, static_cast<uint32_t>(symbolTableAt));
  // The string table is found at the symbol table offset plus count times the 18-byte record size,
  // so both fields must be set.
  StoreLe32(file.data() + kCoffAt + pe::kCoffSymbolCountOffset, 2);
  if (GetParam().damage) {
    GetParam().damage(file, symbolTableAt);
  }
  const auto image = pe::ParseImage(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->sections[1].name, GetParam().expected);
  EXPECT_EQ(image->sections[0].name, ".text");
}

// The damage cases each break one link: a zero symbol table offset, a symbol count that puts the
// table past the file, a stored size beyond the remaining bytes, and the final NUL replaced so
// .debug_line runs off the end.
INSTANTIATE_TEST_SUITE_P(
    ImageReader, LongSectionNameTest,
    ::testing::Values(
        LongNameCase{"First", "/4", nullptr, ".debug_abbrev"}, LongNameCase{"Second", "/18", nullptr, ".debug_line"},
        LongNameCase{"MidName", "/9", nullptr, "g_abbrev"},
        LongNameCase{"AShortNameAsItIs", ".rdata", nullptr, ".rdata"},
        LongNameCase{"NotADecimalOffset", "/1x", nullptr, "/1x"}, LongNameCase{"ASlashAlone", "/", nullptr, "/"},
        LongNameCase{"IntoTheSizeField", "/2", nullptr, "/2"}, LongNameCase{"PastTheTable", "/30", nullptr, "/30"},
        LongNameCase{"NoSymbolTable", "/4",
                     [](auto& f, size_t) { StoreLe32(f.data() + kCoffAt + pe::kCoffSymbolTableOffset, 0); }, "/4"},
        LongNameCase{"StringTablePastTheFile", "/4",
                     [](auto& f, size_t) { StoreLe32(f.data() + kCoffAt + pe::kCoffSymbolCountOffset, 0x0FFFFFFF); },
                     "/4"},
        LongNameCase{"TableSizePastTheFile", "/4",
                     [](auto& f, size_t at) { StoreLe32(f.data() + at + 2 * pe::kCoffSymbolSize, 0xFFFF); }, "/4"},
        LongNameCase{"NameWithoutItsNul", "/18", [](auto& f, size_t) { f.back() = 'x'; }, "/18"}),
    CaseName<LongNameCase>);

// A build without addresses gives an empty list, not an error.
TEST(ImageReader, AnEmptyRelocationDirectoryHoldsNoEntries) {
  const auto built = BuildPe32({.sections = {kText}});
  const auto image = pe::ParseImage(built.bytes);
  ASSERT_TRUE(image) << image.error();
  const auto entries = image->Relocations();
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE(entries->empty());
}

TEST(ImageReader, RelocationDirectoryOutsideEverySectionIsRefused) {
  auto built = BuildPe32({.sections = {kText}});
  // No section of this small build covers RVA 0x4000, yet the image still parses; the refusal
  // comes only from Relocations.
  testsupport::SetPeDirectory(built.bytes, pe::kBaseRelocationDirectory, 0x4000, 12);
  const auto image = pe::ParseImage(built.bytes);
  ASSERT_TRUE(image) << image.error();
  const auto entries = image->Relocations();
  ASSERT_FALSE(entries);
  EXPECT_NE(entries.error().find("does not lie in a section"), std::string::npos) << entries.error();
}

// The words reports and refusals name machine types by, and the JSON's `machine_name`.
TEST(MachineName, NamesEachMachineTypeOfTheFirmwareImagesInUse) {
  // A machine type without a name comes back as four uppercase hex digits after 0x, as 0x0EBC
  // shows.
  const std::pair<uint16_t, const char*> names[] = {
      {0x014C, "IA-32"},        {0x8664, "x64"},       {0xAA64, "AArch64"},   {0x01C0, "ARM"},
      {0x01C2, "ARM Thumb-2"},  {0x5032, "RISC-V 32"}, {0x5064, "RISC-V 64"}, {0x6232, "LoongArch 32"},
      {0x6264, "LoongArch 64"}, {0x0EBC, "0x0EBC"},
  };
  for (const auto& [machine, name] : names) {
    // Streaming machine prints the failing value as a number.
    EXPECT_EQ(pe::MachineName(machine), name) << machine;
  }
}

}  // namespace
