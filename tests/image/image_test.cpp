// Checks on the IA-32 images `make firmware` links, read back from the files and their maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "entry/notify_descriptors.h"
#include "freestanding/image_layout.h"
#include "include/guids.h"
#include "tests/image/built_files.h"
#include "tests/image/code_scan.h"
#include "tools/common/guid.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/link_map.h"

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

// The IA-32 images `make firmware` links: the module, and the platform stand-in PEIM,
// which runs in place in the same firmware and so must meet the same rules.
struct ImageFiles {
  const char* name;
  const char* image;
  const char* map;
  const char* entry;  // the entry point's symbol in the map
};

const ImageFiles kModuleFiles{"Module", PEIM_IMAGE_PATH, PEIM_IMAGE_MAP_PATH, "_PeimEntry"};
const ImageFiles kStandInFiles{"StandIn", PEIM_STANDIN_IMAGE_PATH, PEIM_STANDIN_MAP_PATH, "_StandInEntry"};

void PrintTo(const ImageFiles& files, std::ostream* os) { *os << files.name; }

// A built image and its map, read on construction; `error` says why either is missing.
struct Built {
  explicit Built(const ImageFiles& files) {
    auto bytes = imagetest::ReadBuiltFile(files.image);
    const auto text = imagetest::ReadBuiltFile(files.map);
    if (!bytes || !text) {
      error = !bytes ? bytes.error() : text.error();
      return;
    }
    file = std::move(*bytes);
    auto parsed = pe::ParseImage(file);
    if (!parsed) {
      error = std::string(files.image) + ": " + parsed.error();
      return;
    }
    image = std::move(*parsed);
    auto parsedMap = pe::ParseLinkMap(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!parsedMap) {
      error = std::string(files.map) + ": " + parsedMap.error();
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

// Each image and its map are read once; every test fails with the same message when they are missing.
class ImageFixture {
 protected:
  void LoadImage(const ImageFiles& files) {
    static std::map<std::string, std::unique_ptr<const Built>> loaded;
    auto& slot = loaded[files.image];
    if (!slot) {
      slot = std::make_unique<const Built>(files);
    }
    const Built& built = *slot;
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

// Checks of the module's image alone.
class ImageTest : public ::testing::Test, protected ImageFixture {
 protected:
  void SetUp() override { LoadImage(kModuleFiles); }
};

template <class Case>
class ImageCaseTest : public ::testing::TestWithParam<Case>, protected ImageFixture {
 protected:
  void SetUp() override { LoadImage(kModuleFiles); }
};

// Checks that every image meets, alone or for each case of a table.
class EveryImageTest : public ::testing::TestWithParam<ImageFiles>, protected ImageFixture {
 protected:
  void SetUp() override { LoadImage(GetParam()); }
};

template <class Case>
class EveryImageCaseTest : public ::testing::TestWithParam<std::tuple<ImageFiles, Case>>, protected ImageFixture {
 protected:
  void SetUp() override { LoadImage(std::get<0>(this->GetParam())); }
  const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

const auto kEveryImage = ::testing::Values(kModuleFiles, kStandInFiles);

// Cases print as their names rather than as bytes.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

template <class Case>
std::string ImageCaseName(const ::testing::TestParamInfo<std::tuple<ImageFiles, Case>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Header fields a PI Foundation checks before it will run a PEIM on IA-32.

struct HeaderCase {
  const char* name;
  std::function<uint32_t(const pe::Image&)> field;
  uint32_t expected;
};

using HeaderTest = EveryImageCaseTest<HeaderCase>;

TEST_P(HeaderTest, HoldsTheTargetValue) { EXPECT_EQ(TheCase().field(*image_), TheCase().expected); }

INSTANTIATE_TEST_SUITE_P(
    Image, HeaderTest,
    ::testing::Combine(
        kEveryImage,
        ::testing::Values(
            HeaderCase{"MachineIsI386", [](const pe::Image& i) { return i.machine; }, pe::kMachineI386},
            HeaderCase{"OptionalHeaderIsPe32", [](const pe::Image& i) { return i.magic; }, pe::kOptionalMagicPe32},
            HeaderCase{"SubsystemIsEfiBootServiceDriver", [](const pe::Image& i) { return i.subsystem; },
                       pe::kSubsystemEfiBootServiceDriver},
            // Equal alignments keep file offsets and RVAs the same, which execute-in-place relies on.
            HeaderCase{"FileAlignmentIs32", [](const pe::Image& i) { return i.fileAlignment; }, 32},
            HeaderCase{"SectionAlignmentIs32", [](const pe::Image& i) { return i.sectionAlignment; }, 32})),
    ImageCaseName<HeaderCase>);

// The image runs from flash: nothing in it may be written.
TEST_P(EveryImageTest, NoSectionIsWritable) {
  ASSERT_FALSE(image_->sections.empty());
  for (const pe::Section& s : image_->sections) {
    EXPECT_EQ(s.characteristics & pe::kScnMemWrite, 0u) << "section " << s.name << " is writable";
  }
}

// Run in place, the file is the image in memory: every section lies at its RVA in the file and
// the file holds all of its bytes, so there is no uninitialised data to be made at load time.
TEST_P(EveryImageTest, FileLayoutIsTheMemoryLayout) {
  for (const pe::Section& s : image_->sections) {
    EXPECT_EQ(s.characteristics & pe::kScnCntUninitializedData, 0u) << "section " << s.name << " is uninitialised data";
    EXPECT_EQ(s.rawOffset, s.virtualAddress) << "section " << s.name;
    EXPECT_GE(s.rawSize, s.virtualSize) << "section " << s.name << " has bytes the file does not hold";
  }
}

// Nothing outside the module is linked in or bound at load time: every service comes
// through the PEI services table.

struct DirectoryCase {
  const char* name;
  size_t index;
};

using EmptyDirectoryTest = EveryImageCaseTest<DirectoryCase>;

TEST_P(EmptyDirectoryTest, IsEmpty) {
  const pe::DataDirectory dir = image_->Directory(TheCase().index);
  EXPECT_EQ(dir.rva, 0u);
  EXPECT_EQ(dir.size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Image, EmptyDirectoryTest,
                         ::testing::Combine(kEveryImage,
                                            ::testing::Values(DirectoryCase{"Import", pe::kImportDirectory},
                                                              DirectoryCase{"ImportAddressTable", pe::kIatDirectory},
                                                              DirectoryCase{"DelayImport", pe::kDelayImportDirectory})),
                         ImageCaseName<DirectoryCase>);

// The descriptors hold absolute addresses, so the image can only be placed at another
// address (in flash, or shadowed to memory) if its relocations survive the link.
TEST_P(EveryImageTest, BaseRelocationsAreKeptForIa32) {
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

TEST_P(EveryImageTest, EntryPointIsItsEntryFunctionInText) {
  const pe::MapSymbol* entry = map_->Find(GetParam().entry);
  ASSERT_NE(entry, nullptr) << GetParam().entry << " is not in the map";
  EXPECT_TRUE(Text().Contains(image_->entryPoint)) << "entry point 0x" << std::hex << image_->entryPoint;
  EXPECT_EQ(image_->entryPoint, RvaOf(entry));
}

INSTANTIATE_TEST_SUITE_P(Image, EveryImageTest, kEveryImage,
                         [](const ::testing::TestParamInfo<ImageFiles>& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(RvaOf(symbol), section.virtualAddress + symbol->offset)
      << "section-relative and absolute addresses disagree";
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
  EXPECT_TRUE(hostlib::SameGuid(guid->data(), c.guid));

  const auto entries = image_->Relocations();
  ASSERT_TRUE(entries) << entries.error();
  for (uint32_t field : {kDescriptorGuidOffset, kDescriptorNotifyOffset}) {
    const uint32_t rva = RvaOf(descriptor) + field;
    EXPECT_TRUE(std::any_of(entries->begin(), entries->end(),
                            [&](const pe::Relocation& r) { return r.rva == rva && r.type == pe::kRelBasedHighLow; }))
        << "no relocation for the field at descriptor offset " << field;
  }
}

INSTANTIATE_TEST_SUITE_P(Image, DescriptorTest,
                         ::testing::Values(DescriptorCase{"DisplayPatchNotify", "_DisplayPatchNotify",
                                                          "_PatchDisplayTable", SiliconPolicyPpiGuid},
                                           DescriptorCase{"VariableStoreNotify", "_VariableStoreNotify",
                                                          "_ConvertVariableStore",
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
    reached |= holder == getPeiServices || std::find(callees.begin(), callees.end(), RvaOf(holder)) != callees.end();
  }
  EXPECT_TRUE(reached) << "sidt is in .text but neither in GetPeiServices nor in a function it calls";
}

}  // namespace
