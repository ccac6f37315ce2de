// Checks on the IA-32 image `make firmware` links, read back from the file and its map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "entry/notify_descriptors.h"
#include "include/guids.h"
#include "tests/image/built_files.h"
#include "tests/image/code_scan.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/link_map.h"
#include "tools/pe/pe_layout.h"

namespace {

// EFI_PEI_NOTIFY_DESCRIPTOR on IA-32: three 32-bit fields (the host build's is wider).
constexpr uint32_t kDescriptorFlagsOffset = 0;
constexpr uint32_t kDescriptorGuidOffset = 4;
constexpr uint32_t kDescriptorNotifyOffset = 8;
constexpr uint32_t kDescriptorSize = 12;

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The built image and its map, read on construction; `error` says why either is missing.
struct Built {
  Built() {
    auto bytes = imagetest::ReadBuiltFile(PEIM_IMAGE_PATH);
    const auto text = imagetest::ReadBuiltFile(PEIM_IMAGE_MAP_PATH);
    if (!bytes || !text) {
      error = !bytes ? bytes.error() : text.error();
      return;
    }
    file = std::move(*bytes);
    auto parsed = pe::ParseImage(file);
    if (!parsed) {
      error = std::string(PEIM_IMAGE_PATH) + ": " + parsed.error();
      return;
    }
    image = std::move(*parsed);
    auto parsedMap = pe::ParseLinkMap(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!parsedMap) {
      error = std::string(PEIM_IMAGE_MAP_PATH) + ": " + parsedMap.error();
      return;
    }
    map = std::move(*parsedMap);
  }
  Built(const Built&) = delete;  // `image` views `file`

  std::vector<uint8_t> file;
  std::optional<pe::Image> image;
  std::optional<pe::LinkMap> map;
  std::string error;
};

// The image and map are read once; every test fails with the same message when they are missing.
class ImageFixture {
 protected:
  void LoadImage() {
    static const Built built;
    ASSERT_TRUE(built.error.empty()) << built.error;
    image_ = &*built.image;
    map_ = &*built.map;
    ASSERT_NE(image_->FindSection(".text"), nullptr) << "the image has no .text section";
  }

  const pe::Section& Text() const { return *image_->FindSection(".text"); }

  uint32_t RvaOf(const pe::MapSymbol* symbol) const { return map_->Rva(*symbol); }

  // The function of the map's code section whose bytes hold `rva`: from its symbol to the next.
  const pe::MapSymbol* FunctionAt(uint32_t rva) const {
    const pe::MapSymbol* best = nullptr;
    for (const pe::MapSymbol& s : map_->symbols) {
      if (Text().Contains(RvaOf(&s)) && RvaOf(&s) <= rva && (best == nullptr || RvaOf(&s) > RvaOf(best))) {
        best = &s;
      }
    }
    return best;
  }

  std::span<const uint8_t> FunctionBytes(const pe::MapSymbol* function) const {
    uint32_t end = Text().virtualAddress + Text().virtualSize;
    for (const pe::MapSymbol& s : map_->symbols) {
      if (RvaOf(&s) > RvaOf(function) && RvaOf(&s) < end) {
        end = RvaOf(&s);
      }
    }
    return image_->Bytes(RvaOf(function), end - RvaOf(function)).value_or(std::span<const uint8_t>());
  }

  const pe::Image* image_ = nullptr;
  const pe::LinkMap* map_ = nullptr;
};

class ImageTest : public ::testing::Test, protected ImageFixture {
 protected:
  void SetUp() override { LoadImage(); }
};

template <class Case>
class ImageCaseTest : public ::testing::TestWithParam<Case>, protected ImageFixture {
 protected:
  void SetUp() override { LoadImage(); }
};

// Cases print as their names rather than as bytes.
template <class Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Header fields a PI Foundation checks before it will run a PEIM on IA-32.

struct HeaderCase {
  const char* name;
  std::function<uint32_t(const pe::Image&)> field;
  uint32_t expected;
};

using HeaderTest = ImageCaseTest<HeaderCase>;

TEST_P(HeaderTest, HoldsTheTargetValue) {
  EXPECT_EQ(GetParam().field(*image_), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Image, HeaderTest,
    ::testing::Values(
        HeaderCase{"MachineIsI386", [](const pe::Image& i) { return i.machine; }, pe::kMachineI386},
        HeaderCase{"OptionalHeaderIsPe32", [](const pe::Image& i) { return i.magic; }, pe::kOptionalMagicPe32},
        HeaderCase{"SubsystemIsEfiBootServiceDriver", [](const pe::Image& i) { return i.subsystem; },
                   pe::kSubsystemEfiBootServiceDriver},
        // Equal alignments keep file offsets and RVAs the same, which execute-in-place relies on.
        HeaderCase{"FileAlignmentIs32", [](const pe::Image& i) { return i.fileAlignment; }, 32},
        HeaderCase{"SectionAlignmentIs32", [](const pe::Image& i) { return i.sectionAlignment; }, 32}),
    CaseName<HeaderCase>);

// The image runs from flash: nothing in it may be written.
TEST_F(ImageTest, NoSectionIsWritable) {
  ASSERT_FALSE(image_->sections.empty());
  for (const pe::Section& s : image_->sections) {
    EXPECT_EQ(s.characteristics & pe::kScnMemWrite, 0u) << "section " << s.name << " is writable";
  }
}

// Nothing outside the module is linked in or bound at load time: every service comes
// through the PEI services table.

struct DirectoryCase {
  const char* name;
  size_t index;
};

using EmptyDirectoryTest = ImageCaseTest<DirectoryCase>;

TEST_P(EmptyDirectoryTest, IsEmpty) {
  const pe::DataDirectory dir = image_->Directory(GetParam().index);
  EXPECT_EQ(dir.rva, 0u);
  EXPECT_EQ(dir.size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Image, EmptyDirectoryTest,
                         ::testing::Values(DirectoryCase{"Import", pe::kImportDirectory},
                                           DirectoryCase{"ImportAddressTable", pe::kIatDirectory},
                                           DirectoryCase{"DelayImport", pe::kDelayImportDirectory}),
                         CaseName<DirectoryCase>);

// The descriptors hold absolute addresses, so the image can only be placed at another
// address (in flash, or shadowed to memory) if its relocations survive the link.
TEST_F(ImageTest, BaseRelocationsAreKeptForIa32) {
  const pe::DataDirectory dir = image_->Directory(pe::kBaseRelocationDirectory);
  ASSERT_NE(dir.size, 0u) << "no base relocation directory";
  const pe::Section* reloc = image_->FindSection(".reloc");
  ASSERT_NE(reloc, nullptr) << "no .reloc section";
  EXPECT_TRUE(reloc->Contains(dir.rva) && dir.size <= reloc->virtualAddress + reloc->virtualSize - dir.rva)
      << "the directory does not lie in .reloc";

  const auto entries = image_->Relocations();
  ASSERT_TRUE(entries) << entries.error();
  size_t highLow = 0;
  for (const pe::Relocation& r : *entries) {
    if (r.type == pe::kRelBasedAbsolute) {
      continue;
    }
    ++highLow;
    EXPECT_EQ(r.type, pe::kRelBasedHighLow) << "relocation at 0x" << std::hex << r.rva;
    EXPECT_TRUE(image_->Bytes(r.rva, 4)) << "relocation at 0x" << std::hex << r.rva << " patches no image bytes";
  }
  EXPECT_GT(highLow, 0u);
}

TEST_F(ImageTest, EntryPointIsPeimEntryInText) {
  const pe::MapSymbol* entry = map_->Find("_PeimEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(Text().Contains(image_->entryPoint)) << "entry point 0x" << std::hex << image_->entryPoint;
  EXPECT_EQ(image_->entryPoint, RvaOf(entry));
}

// The module's external names, where a platform engineer reading the map looks for them.

struct SymbolCase {
  const char* name;
  const char* symbol;
  bool code;
};

using MapSymbolTest = ImageCaseTest<SymbolCase>;

TEST_P(MapSymbolTest, IsNamedWithItsAddress) {
  const pe::MapSymbol* symbol = map_->Find(GetParam().symbol);
  ASSERT_NE(symbol, nullptr) << GetParam().symbol << " is not in the map";
  ASSERT_GE(symbol->section, 1);
  ASSERT_LE(symbol->section, image_->sections.size());
  const pe::Section& section = image_->sections[symbol->section - 1];
  EXPECT_EQ(RvaOf(symbol), section.virtualAddress + symbol->offset) << "section-relative and absolute addresses disagree";
  EXPECT_TRUE(section.Contains(RvaOf(symbol)));
  EXPECT_EQ((section.characteristics & pe::kScnMemExecute) != 0, GetParam().code) << "in section " << section.name;
}

INSTANTIATE_TEST_SUITE_P(Image, MapSymbolTest,
                         ::testing::Values(SymbolCase{"PeimEntry", "_PeimEntry", true},
                                           SymbolCase{"PatchDisplayTable", "_PatchDisplayTable", true},
                                           SymbolCase{"ConvertVariableStore", "_ConvertVariableStore", true},
                                           SymbolCase{"DisplayPatchNotify", "_DisplayPatchNotify", false},
                                           SymbolCase{"VariableStoreNotify", "_VariableStoreNotify", false}),
                         CaseName<SymbolCase>);

// What the Foundation reads from each descriptor once the image is placed: the flags, the
// GUID it waits for and the callback, both addresses being relocated with the image.

struct DescriptorCase {
  const char* name;
  const char* descriptor;
  const char* callback;
  EFI_GUID guid;
};

using DescriptorTest = ImageCaseTest<DescriptorCase>;

TEST_P(DescriptorTest, NamesItsGuidAndCallback) {
  const DescriptorCase& c = GetParam();
  const pe::MapSymbol* descriptor = map_->Find(c.descriptor);
  const pe::MapSymbol* callback = map_->Find(c.callback);
  ASSERT_NE(descriptor, nullptr);
  ASSERT_NE(callback, nullptr);
  const auto bytes = image_->Bytes(RvaOf(descriptor), kDescriptorSize);
  ASSERT_TRUE(bytes) << "descriptor bytes are not in the file";

  EXPECT_EQ(Le32(*bytes, kDescriptorFlagsOffset), kNotifyDescriptorFlags);
  EXPECT_EQ(Le32(*bytes, kDescriptorNotifyOffset), image_->imageBase + RvaOf(callback));
  const uint32_t guidRva = static_cast<uint32_t>(Le32(*bytes, kDescriptorGuidOffset) - image_->imageBase);
  const auto guid = image_->Bytes(guidRva, sizeof(EFI_GUID));
  ASSERT_TRUE(guid) << "the GUID reference leads outside the image";
  EXPECT_EQ(std::memcmp(guid->data(), &c.guid, sizeof(EFI_GUID)), 0);

  const auto entries = image_->Relocations();
  ASSERT_TRUE(entries) << entries.error();
  for (uint32_t field : {kDescriptorGuidOffset, kDescriptorNotifyOffset}) {
    const uint32_t rva = RvaOf(descriptor) + field;
    EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [&](const pe::Relocation& r) {
      return r.rva == rva && r.type == pe::kRelBasedHighLow;
    })) << "no relocation for the field at descriptor offset " << field;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Image, DescriptorTest,
    ::testing::Values(DescriptorCase{"DisplayPatchNotify", "_DisplayPatchNotify", "_PatchDisplayTable",
                                     SiliconPolicyPpiGuid},
                      DescriptorCase{"VariableStoreNotify", "_VariableStoreNotify", "_ConvertVariableStore",
                                     EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID}),
    CaseName<DescriptorCase>);

// On the target the services table is found by storing the IDT register: the sidt must be
// in the code GetPeiServices runs, not merely somewhere in .text.
TEST_F(ImageTest, GetPeiServicesExecutesSidt) {
  const std::span<const uint8_t> text = image_->SectionData(Text());
  const std::vector<size_t> found = pe::FindSidt(text);
  ASSERT_FALSE(found.empty()) << "no sidt with a memory operand in .text";

  const pe::MapSymbol* getPeiServices = map_->FindFunction("GetPeiServices");
  ASSERT_NE(getPeiServices, nullptr);
  const std::vector<uint32_t> callees = pe::DirectCallTargets(FunctionBytes(getPeiServices), RvaOf(getPeiServices));
  bool reached = false;
  for (size_t offset : found) {
    const pe::MapSymbol* holder = FunctionAt(Text().virtualAddress + static_cast<uint32_t>(offset));
    ASSERT_NE(holder, nullptr);
    reached |= holder == getPeiServices ||
               std::find(callees.begin(), callees.end(), RvaOf(holder)) != callees.end();
  }
  EXPECT_TRUE(reached) << "sidt is in .text but neither in GetPeiServices nor in a function it calls";
}

}  // namespace
