// The image tests are only as good as the reader, the map parser and the code scans they
// use: each is checked here on small inputs built to hold one defect at a time.
#include <gtest/gtest.h>

#include <functional>

#include "tests/image/code_scan.h"
#include "tests/image/link_map.h"
#include "tests/image/pe32_reader.h"

namespace {

// Where the builder puts things, so a case can damage one field.
constexpr size_t kLfanewAt = 0x3C;
// The builder puts the PE header right after the 64-byte DOS header. The COFF fields follow the
// 4-byte signature, so the section count is at +6 and the optional size at +20.
constexpr size_t kPeHeaderAt = 64;
constexpr size_t kSectionCountAt = kPeHeaderAt + 6;
constexpr size_t kOptionalSizeAt = kPeHeaderAt + 20;
constexpr size_t kOptionalAt = kPeHeaderAt + 24;
constexpr size_t kMagicAt = kOptionalAt;
// This is the last field of the 96-byte fixed optional part.
constexpr size_t kDirectoryCountAt = kOptionalAt + 92;
// The 96-byte fixed part plus 16 directories of 8 bytes, which is 224.
constexpr size_t kOptionalSize = 96 + 16 * 8;
// 88 + 224 = 312.
constexpr size_t kSectionTableAt = kOptionalAt + kOptionalSize;
// The raw-data offset field of the first section header, at 312 + 20 = 332.
constexpr size_t kFirstRawOffsetAt = kSectionTableAt + 20;
// Serves as both file and section alignment, so each section's RVA equals its file offset.
constexpr uint32_t kAlignment = 32;
constexpr uint32_t kImageBase = 0x400000;

// Little-endian writers that mirror the reader's Read16 and Read32.
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  Put16(f, at, static_cast<uint16_t>(v));
  Put16(f, at + 2, static_cast<uint16_t>(v >> 16));
}
// Rounds up to a multiple of 32: AlignUp(5) = 32, AlignUp(392) = 416, AlignUp(0) = 0.
uint32_t AlignUp(size_t v) { return static_cast<uint32_t>((v + kAlignment - 1) / kAlignment * kAlignment); }

// One section to build: its name (at most 8 bytes, copied into the header), its characteristics
// flags and its contents.
struct SectionShape {
  std::string name;
  uint32_t characteristics;
  std::vector<uint8_t> data;
};

// A minimal valid PE32 file with 16 data directories; sections are laid out in order, each
// at the same file offset as RVA.
void SetDirectory(std::vector<uint8_t>& f, size_t index, uint32_t rva, uint32_t size) {
  // Entry index sits at 96 + 8 × index in the optional header, so index 5 is at kOptionalAt + 136.
  Put32(f, kOptionalAt + 96 + 8 * index, rva);
  Put32(f, kOptionalAt + 96 + 8 * index + 4, size);
}

// Where BuildPe32 places section `k` of `sections`.
uint32_t SectionRva(const std::vector<SectionShape>& sections, size_t k) {
  // The headers end at 312 + 40 per section, rounded up. With two sections, 392 rounds to 416, so
  // section 0 is at 416; with 5 bytes of data, section 1 is at 448.
  uint32_t rva = AlignUp(kSectionTableAt + 40 * sections.size());
  for (size_t i = 0; i < k; ++i) {
    rva += AlignUp(sections[i].data.size());
  }
  return rva;
}

// entryPoint is written as given and defaults to 0.
std::vector<uint8_t> BuildPe32(const std::vector<SectionShape>& sections, uint32_t entryPoint = 0) {
  // Starts as zeroed headers padded out to the first section's RVA; each section is appended after
  // them in turn.
  std::vector<uint8_t> f(AlignUp(kSectionTableAt + 40 * sections.size()), 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, kLfanewAt, kPeHeaderAt);
  Put32(f, kPeHeaderAt, 0x00004550);
  Put16(f, kPeHeaderAt + 4, pe::kMachineI386);
  Put16(f, kSectionCountAt, static_cast<uint16_t>(sections.size()));
  Put16(f, kOptionalSizeAt, kOptionalSize);
  Put16(f, kMagicAt, pe::kOptionalMagicPe32);
  Put32(f, kOptionalAt + 16, entryPoint);
  Put32(f, kOptionalAt + 28, kImageBase);
  Put32(f, kOptionalAt + 32, kAlignment);
  Put32(f, kOptionalAt + 36, kAlignment);
  Put16(f, kOptionalAt + 68, pe::kSubsystemEfiBootServiceDriver);
  Put32(f, kDirectoryCountAt, 16);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t header = kSectionTableAt + 40 * i;
    // The current end of the file serves as both the section's RVA and its raw offset.
    const uint32_t at = static_cast<uint32_t>(f.size());
    std::copy(sections[i].name.begin(), sections[i].name.end(), f.begin() + static_cast<std::ptrdiff_t>(header));
    // The virtual size is the exact data size, while the raw size is rounded to 32, so a 5-byte
    // section reads back 5 bytes but fills 32 in the file.
    Put32(f, header + 8, static_cast<uint32_t>(sections[i].data.size()));
    Put32(f, header + 12, at);
    Put32(f, header + 16, AlignUp(sections[i].data.size()));
    Put32(f, header + 20, at);
    Put32(f, header + 36, sections[i].characteristics);
    f.insert(f.end(), sections[i].data.begin(), sections[i].data.end());
    f.resize(AlignUp(f.size()), 0);
  }
  // The size of image is the final padded file length.
  Put32(f, kOptionalAt + 56, static_cast<uint32_t>(f.size()));
  return f;
}

// Five bytes of code, so its raw size of 32 is larger than its virtual size. Its bytes 1 to 3 are
// the same ones the SidtEax case counts as a hit.
const SectionShape kText{".text", pe::kScnCntCode | pe::kScnMemExecute, {0x55, 0x0F, 0x01, 0x08, 0xC3}};

TEST(Pe32Reader, ReadsWhatTheBuilderWrote) {
  // The .reloc contents are only addressed through the directory entry here; Relocations is not
  // called on them.
  const std::vector<SectionShape> sections = {kText, {".reloc", 0x42000040, std::vector<uint8_t>(12, 0)}};
  const uint32_t text = SectionRva(sections, 0);
  // With two sections, .text lands at 416 (0x1A0), so the entry point is 0x1A1.
  std::vector<uint8_t> file = BuildPe32(sections, text + 1);
  SetDirectory(file, pe::kBaseRelocationDirectory, SectionRva(sections, 1), 12);
  std::string error;
  const auto image = pe::Parse(file, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->machine, pe::kMachineI386);
  EXPECT_EQ(image->magic, pe::kOptionalMagicPe32);
  EXPECT_EQ(image->subsystem, pe::kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(image->entryPoint, text + 1);
  EXPECT_EQ(image->imageBase, kImageBase);
  EXPECT_EQ(image->fileAlignment, kAlignment);
  EXPECT_EQ(image->sectionAlignment, kAlignment);
  ASSERT_EQ(image->sections.size(), 2u);
  const pe::Section* textSection = image->FindSection(".text");
  ASSERT_NE(textSection, nullptr);
  EXPECT_EQ(textSection->virtualAddress, text);
  EXPECT_EQ(textSection->virtualSize, kText.data.size());
  EXPECT_EQ(image->FindSection(".reloc"), &image->sections[1]);
  EXPECT_EQ(image->SectionOf(text + 4), textSection);
  EXPECT_EQ(image->SectionOf(text + 5), nullptr) << "past the virtual size";
  const std::span<const uint8_t> data = image->SectionData(*textSection);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), kText.data);
  // Bytes 3 and 4 are the last two within the 5-byte virtual size. A range starting at 4 needs
  // byte 5, which lies in padding.
  EXPECT_TRUE(image->Bytes(text + 3, 2));
  EXPECT_FALSE(image->Bytes(text + 4, 2)) << "a range crossing the section end";
  EXPECT_EQ(image->Directory(pe::kBaseRelocationDirectory).rva, SectionRva(sections, 1));
  // Never set, so it reads as zero from the zeroed header.
  EXPECT_EQ(image->Directory(pe::kImportDirectory).size, 0u);
}

// A named edit applied to the built file, and a fragment that the parse error must contain.
struct DamageCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* error;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Pe32DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Pe32DamageTest, IsRefusedWithAReason) {
  // Every case starts from a valid one-section file of 384 bytes: 352 of headers and 32 of .text.
  std::vector<uint8_t> file = BuildPe32({kText});
  GetParam().damage(file);
  std::string error;
  EXPECT_FALSE(pe::Parse(file, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// Some traces: LfanewPastEnd sets e_lfanew to 376, and 376 + 24 passes 384.
// DirectoriesPastOptionalHeader declares 216 bytes, too few for 96 + 16 × 8 = 224.
// TruncatedInSectionData leaves 383 bytes while .text claims 352 + 32 = 384.
// SectionDataWrapsAround puts the raw offset past the file, so InFile refuses it before any
// addition.
INSTANTIATE_TEST_SUITE_P(
    Pe32Reader, Pe32DamageTest,
    ::testing::Values(
        DamageCase{"Empty", [](auto& f) { f.clear(); }, "no DOS header"},
        DamageCase{"ShorterThanDosHeader", [](auto& f) { f.resize(63); }, "no DOS header"},
        DamageCase{"NoMz", [](auto& f) { f[0] = 'X'; }, "no DOS header"},
        DamageCase{"LfanewPastEnd", [](auto& f) { Put32(f, kLfanewAt, static_cast<uint32_t>(f.size()) - 8); },
                   "e_lfanew"},
        DamageCase{"LfanewWrapsAround", [](auto& f) { Put32(f, kLfanewAt, 0xFFFFFFFC); }, "e_lfanew"},
        DamageCase{"NoPeSignature", [](auto& f) { f[kPeHeaderAt + 1] = 'X'; }, "signature"},
        DamageCase{"OptionalHeaderTooShort", [](auto& f) { Put16(f, kOptionalSizeAt, 95); }, "optional header"},
        DamageCase{"OptionalHeaderPastEnd", [](auto& f) { Put16(f, kOptionalSizeAt, 0xFFFF); }, "optional header"},
        DamageCase{"Pe32Plus", [](auto& f) { Put16(f, kMagicAt, 0x20B); }, "0x20b is not PE32"},
        DamageCase{"SeventeenDirectories", [](auto& f) { Put32(f, kDirectoryCountAt, 17); }, "data directories"},
        DamageCase{"DirectoriesPastOptionalHeader", [](auto& f) { Put16(f, kOptionalSizeAt, 96 + 8 * 15); },
                   "data directories"},
        DamageCase{"SectionTablePastEnd", [](auto& f) { Put16(f, kSectionCountAt, 0xFFFF); }, "section table"},
        DamageCase{"SectionDataWrapsAround", [](auto& f) { Put32(f, kFirstRawOffsetAt, 0xFFFFFFF0); },
                   "runs past the file"},
        DamageCase{"TruncatedInSectionData", [](auto& f) { f.pop_back(); }, "runs past the file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relocation directory to place in a .reloc section, with the entries or the error fragment it
// should produce.
struct RelocationCase {
  const char* name;
  std::vector<uint8_t> directory;
  std::vector<pe::Relocation> expected;  // ignored when an error is expected
  const char* error;                     // null when the directory is well formed
};

void PrintTo(const RelocationCase& c, std::ostream* os) { *os << c.name; }

class RelocationTest : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(RelocationTest, ParsesOrRefuses) {
  const RelocationCase& c = GetParam();
  // The directory is the whole .reloc section, so its virtual size equals the directory size and
  // Bytes covers it exactly.
  const std::vector<SectionShape> sections = {kText, {".reloc", 0x42000040, c.directory}};
  std::vector<uint8_t> file = BuildPe32(sections);
  SetDirectory(file, pe::kBaseRelocationDirectory, SectionRva(sections, 1), static_cast<uint32_t>(c.directory.size()));
  std::string error;
  const auto image = pe::Parse(file, &error);
  ASSERT_TRUE(image) << error;
  const auto entries = image->Relocations(&error);
  if (c.error != nullptr) {
    EXPECT_FALSE(entries);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(entries) << error;
  ASSERT_EQ(entries->size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ((*entries)[i].rva, c.expected[i].rva) << "entry " << i;
    EXPECT_EQ((*entries)[i].type, c.expected[i].type) << "entry " << i;
  }
}

// In OneBlockWithPadding the block has page 0x1000, size 12 and entries 0x3004 and 0x0000, giving
// (0x1004, type 3) then (0x1000, type 0). TwoBlocks uses 10-byte blocks of one entry each: 0x3FFC
// in page 0x1000 gives 0x1FFC, and 0x3008 in page 0x2000 gives 0x2008. The refused cases are size
// 4, below the 8-byte header; size 16 in a 12-byte directory; the odd size 9; and 2 bytes left
// after a 10-byte block.
INSTANTIATE_TEST_SUITE_P(
    Pe32Reader, RelocationTest,
    ::testing::Values(
        RelocationCase{"OneBlockWithPadding",
                       {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x04, 0x30, 0x00, 0x00},
                       {{0x1004, pe::kRelBasedHighLow}, {0x1000, pe::kRelBasedAbsolute}},
                       nullptr},
        RelocationCase{"TwoBlocks",
                       {0x00, 0x10, 0, 0, 10, 0, 0, 0, 0xFC, 0x3F, 0x00, 0x20, 0, 0, 10, 0, 0, 0, 0x08, 0x30},
                       {{0x1FFC, pe::kRelBasedHighLow}, {0x2008, pe::kRelBasedHighLow}},
                       nullptr},
        RelocationCase{"BlockSizeBelowHeader", {0x00, 0x10, 0, 0, 4, 0, 0, 0}, {}, "has size"},
        RelocationCase{"BlockPastDirectory", {0x00, 0x10, 0, 0, 16, 0, 0, 0, 0x04, 0x30, 0, 0}, {}, "has size"},
        RelocationCase{"OddBlockSize", {0x00, 0x10, 0, 0, 9, 0, 0, 0, 0x04, 0x30, 0, 0}, {}, "has size"},
        RelocationCase{"StrayBytesAfterLastBlock",
                       {0x00, 0x10, 0, 0, 10, 0, 0, 0, 0x04, 0x30, 0x01, 0x02},
                       {},
                       "runs past the directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pe32Reader, RelocationDirectoryOutsideEverySectionIsRefused) {
  std::vector<uint8_t> file = BuildPe32({kText});
  // 0x4000 lies past the file's only section, which starts at 352 and holds 5 bytes.
  SetDirectory(file, pe::kBaseRelocationDirectory, 0x4000, 12);
  std::string error;
  const auto image = pe::Parse(file, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_FALSE(image->Relocations(&error));
  EXPECT_NE(error.find("does not lie in a section"), std::string::npos) << error;
}

// A code buffer and the offsets at which FindSidt should report a hit.
struct SidtCase {
  const char* name;
  std::vector<uint8_t> code;
  std::vector<size_t> expected;
};

void PrintTo(const SidtCase& c, std::ostream* os) { *os << c.name; }

class SidtScanTest : public ::testing::TestWithParam<SidtCase> {};

TEST_P(SidtScanTest, FindsOnlyTheMemoryForm) {
  EXPECT_EQ(pe::FindSidt(GetParam().code), GetParam().expected);
}

// Each hit is an 0F 01 pair whose next byte has reg field 1 and a mod below 3, and the offset
// reported is that of the 0F. Bytes 0x00 and 0x18 carry other reg values, 0xC8 and 0xC9 have mod
// 3, and a pair cut off before that byte is not reported.
INSTANTIATE_TEST_SUITE_P(
    CodeScan, SidtScanTest,
    ::testing::Values(SidtCase{"SidtEax", {0x0F, 0x01, 0x08}, {0}},
                      SidtCase{"SidtEspPlus2AfterOtherCode", {0x55, 0x89, 0x0F, 0x01, 0x4C, 0x24, 0x02}, {2}},
                      SidtCase{"SidtDisp32", {0x0F, 0x01, 0x0D, 0x00, 0x10, 0x40, 0x00}, {0}},
                      SidtCase{"SidtEbpDisp32", {0x0F, 0x01, 0x8D, 0xF8, 0xFF, 0xFF, 0xFF}, {0}},
                      SidtCase{"SgdtIsNotSidt", {0x0F, 0x01, 0x00}, {}},
                      SidtCase{"LidtIsNotSidt", {0x0F, 0x01, 0x18}, {}},
                      SidtCase{"MonitorSharesRegFieldOne", {0x0F, 0x01, 0xC8}, {}},
                      SidtCase{"MwaitSharesRegFieldOne", {0x0F, 0x01, 0xC9}, {}},
                      SidtCase{"OpcodeCutOffAtEnd", {0x90, 0x0F, 0x01}, {}},
                      SidtCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each target is the address just after the 5-byte call plus its signed 32-bit displacement:
// 0x1006 + 0x10 = 0x1016, and 0x100B + 0xFFFFEFFA wraps to 0x0005.
TEST(CodeScan, DirectCallTargetsAreRvas) {
  // At 0x1000: nop; call +0x10 (to 0x1016); call -0x1006 (to 0x0005).
  const std::vector<uint8_t> code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xE8, 0xFA, 0xEF, 0xFF, 0xFF};
  EXPECT_EQ(pe::DirectCallTargets(code, 0x1000), (std::vector<uint32_t>{0x1016, 0x0005}));
}

// A sample map with three public symbols across sections 1 and 2 and one static symbol. The
// section list and the entry-point line hold addresses but are not symbols.
constexpr std::string_view kSampleMap = R"( DisplayPatchPei

 Timestamp is 00000000 (Thu Jan  1 00:00:00 1970)

 Preferred load address is 0000000000400000

 Start         Length     Name                   Class
 0001:00000000 00000a4bH .text                   CODE

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:000008b8       ?GetPeiServices@@YAPAPBUEFI_PEI_SERVICES@@XZ 0000000000400ad8     pei_services_access.obj
 0001:000008d4       _PeimEntry                 0000000000400af4     peim_entry.obj
 0002:0000003c       _DisplayPatchNotify        0000000000400cbc     notify_descriptors.obj

 entry point at         0001:000008d4

 Static symbols

 0001:00000541       ?WalkableLength@?A0xE715EBD1@@YAGPBE0@Z 0000000000400761     hob_list.obj
)";

TEST(LinkMap, ReadsPublicAndStaticSymbols) {
  std::string error;
  const auto map = pe::ParseLinkMap(kSampleMap, &error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->preferredBase, 0x400000u);
  ASSERT_EQ(map->symbols.size(), 4u) << "the section list and the entry line are not symbols";
  const pe::MapSymbol* entry = map->Find("_PeimEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->section, 1);
  EXPECT_EQ(entry->offset, 0x8D4u);
  // The RVA is the Rva+Base column less the preferred load address: 0x400AF4 - 0x400000 = 0xAF4.
  EXPECT_EQ(map->Rva(*entry), 0xAF4u);
  // A plain name matches the C symbol with its leading underscore, or the decorated form beginning
  // ?Name@@.
  EXPECT_EQ(map->FindFunction("PeimEntry"), entry);
  EXPECT_EQ(map->FindFunction("GetPeiServices"), &map->symbols[0]);
  EXPECT_EQ(map->FindFunction("WalkableLength"), nullptr) << "an anonymous-namespace name is not ?Name@@";
  EXPECT_NE(map->Find("?WalkableLength@?A0xE715EBD1@@YAGPBE0@Z"), nullptr);
  EXPECT_EQ(map->FindFunction("GetPeiServ"), nullptr) << "a prefix of a name is not the name";
}

struct BadMapCase {
  const char* name;
  std::string text;
  const char* error;
};

void PrintTo(const BadMapCase& c, std::ostream* os) { *os << c.name; }

class BadMapTest : public ::testing::TestWithParam<BadMapCase> {};

TEST_P(BadMapTest, IsRefusedWithAReason) {
  std::string error;
  EXPECT_FALSE(pe::ParseLinkMap(GetParam().text, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// Empty text and a map without the load-address line both fail on the missing base. The
// load-address line on its own fails for having no symbols. A symbol whose Rva+Base is 0x10, below
// 0x400000, is refused.
INSTANTIATE_TEST_SUITE_P(
    LinkMap, BadMapTest,
    ::testing::Values(
        BadMapCase{"Empty", "", "no preferred load address"},
        BadMapCase{"NoLoadAddress", " 0001:000008d4       _PeimEntry   0000000000400af4     peim_entry.obj\n",
                   "no preferred load address"},
        BadMapCase{"NoSymbols", " Preferred load address is 0000000000400000\n", "no symbols"},
        BadMapCase{"SymbolBelowBase",
                   " Preferred load address is 0000000000400000\n"
                   " 0001:00000000       _PeimEntry   0000000000000010     peim_entry.obj\n",
                   "below the preferred load address"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
