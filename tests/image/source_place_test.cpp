// From an address in the module's flash image to its source, through the debug image built
// beside it; and gdb, given the debug image where a copy of the module runs, agreeing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/image/module_images.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/common/hex_text.h"
#include "tools/pe/source_place.h"
#include "tools/qemu/qemu_run.h"

namespace {

namespace fs = std::filesystem;

const imagetest::ModuleImages& Images() { return imagetest::LoadModuleImages(); }

uint32_t FunctionRva(const char* name) {
  const pe::MapSymbol* symbol = Images().flashMap->FindFunction(name);
  EXPECT_NE(symbol, nullptr) << name << " is not in the flash image's map";
  return symbol == nullptr ? 0 : Images().flashMap->Rva(*symbol);
}

// The entries of the module's three jobs, and the source file each is defined in.
struct FunctionCase {
  const char* name;
  const char* file;
};

const FunctionCase kFunctions[] = {{"PeimEntry", "entry/peim_entry.cpp"},
                                   {"PatchDisplayTable", "display/patch_display_table.cpp"},
                                   {"ConvertVariableStore", "variable/convert_variable_store.cpp"}};

void PrintTo(const FunctionCase& c, std::ostream* os) { *os << c.name; }

class SourcePlaceTest : public ::testing::TestWithParam<std::tuple<pe::ImageForm, FunctionCase>> {
 protected:
  void SetUp() override { ASSERT_TRUE(Images().error.empty()) << Images().error; }
  const std::vector<uint8_t>& Flash() const {
    return std::get<0>(GetParam()) == pe::ImageForm::Pe32 ? Images().flashBytes : Images().teBytes;
  }
  const FunctionCase& Function() const { return std::get<1>(GetParam()); }
};

TEST_P(SourcePlaceTest, NamesTheFunctionAndALineOfItsFile) {
  const uint32_t rva = FunctionRva(Function().name);
  for (const uint32_t into : {0u, 1u}) {
    const auto place = pe::FindSourcePlace(Flash(), PEIM_DEBUG_IMAGE_PATH, rva + into);
    ASSERT_TRUE(place) << place.error();
    EXPECT_EQ(place->function, Function().name);
    EXPECT_EQ(place->functionOffset, into);
    EXPECT_TRUE(place->file.ends_with(std::string("/") + Function().file)) << place->file;
    EXPECT_GT(place->line, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(DebugImage, SourcePlaceTest,
                         ::testing::Combine(::testing::Values(pe::ImageForm::Pe32, pe::ImageForm::Te),
                                            ::testing::ValuesIn(kFunctions)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == pe::ImageForm::Pe32 ? "Pe32_" : "Te_") +
                                  std::get<1>(info.param).name;
                         });

// Section by section, every symbol of the flash image's map maps to where the debug image's
// map puts the same name.
TEST(DebugImageRva, PutsEveryFlashSymbolWhereTheDebugMapHasIt) {
  ASSERT_TRUE(Images().error.empty()) << Images().error;
  ASSERT_GT(Images().flashMap->symbols.size(), 10u);
  for (const pe::MapSymbol& symbol : Images().flashMap->symbols) {
    const pe::MapSymbol* there = Images().debugMap->Find(symbol.name);
    ASSERT_NE(there, nullptr) << symbol.name << " is not in the debug image's map";
    const auto rva = pe::DebugImageRva(*Images().flash, *Images().debug, Images().flashMap->Rva(symbol));
    ASSERT_TRUE(rva) << symbol.name << ": " << rva.error();
    EXPECT_EQ(*rva, Images().debugMap->Rva(*there)) << symbol.name;
  }
  const pe::Section* relocations = Images().flash->FindSection(".reloc");
  ASSERT_NE(relocations, nullptr);
  const auto refused = pe::DebugImageRva(*Images().flash, *Images().debug, relocations->virtualAddress);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("base relocations"), std::string::npos) << refused.error();
}

// Where a copy of the module runs, the offset puts each of the debug image's symbols on the
// copy's address of the same symbol: above the debug image's base and below it.
TEST(GdbSymbolFileOffset, PutsEveryDebugSymbolOnTheRunningCopy) {
  ASSERT_TRUE(Images().error.empty()) << Images().error;
  for (const uint64_t runBase : {uint64_t{0xFFE10100}, uint64_t{0x100000}}) {
    const auto offset = pe::GdbSymbolFileOffset(*Images().flash, *Images().debug, runBase);
    ASSERT_TRUE(offset) << offset.error();
    for (const pe::MapSymbol& symbol : Images().flashMap->symbols) {
      const pe::MapSymbol* there = Images().debugMap->Find(symbol.name);
      ASSERT_NE(there, nullptr) << symbol.name;
      EXPECT_EQ(there->address + static_cast<uint64_t>(*offset), runBase + Images().flashMap->Rva(symbol))
          << symbol.name << " at base " << hostlib::Hex(runBase);
    }
  }
  EXPECT_FALSE(pe::GdbSymbolFileOffset(*Images().flash, *Images().debug, uint64_t{1} << 32));
}

struct RefusalCase {
  const char* name;
  std::function<uint32_t()> rva;
  // Gives the debug image to read, making it in `dir` when the case needs one of its own.
  std::function<fs::path(const testsupport::ScratchDir& dir)> debugImage;
  const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

fs::path TheDebugImage(const testsupport::ScratchDir&) { return PEIM_DEBUG_IMAGE_PATH; }
uint32_t InPeimEntry() { return FunctionRva("PeimEntry"); }

// A copy of the debug image in `dir` with its map, each changed by `change`.
fs::path CopyOfTheDebugImage(const testsupport::ScratchDir& dir,
                             const std::function<void(std::vector<uint8_t>&)>& image,
                             const std::function<void(std::string&)>& map) {
  std::vector<uint8_t> bytes = Images().debugBytes;
  std::string text = testsupport::ReadText(PEIM_DEBUG_MAP_PATH);
  if (image) {
    image(bytes);
  }
  if (map) {
    map(text);
  }
  testsupport::WriteBytes(dir / "copy.debug.efi", bytes);
  if (!text.empty()) {
    testsupport::WriteBytes(dir / "copy.debug.map", std::vector<uint8_t>(text.begin(), text.end()));
  }
  return dir / "copy.debug.efi";
}

class SourcePlaceRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SourcePlaceRefusalTest, SaysWhy) {
  ASSERT_TRUE(Images().error.empty()) << Images().error;
  const testsupport::ScratchDir dir;
  const auto place = pe::FindSourcePlace(Images().flashBytes, GetParam().debugImage(dir), GetParam().rva());
  ASSERT_FALSE(place) << place->function;
  EXPECT_NE(place.error().find(GetParam().error), std::string::npos) << place.error();
}

INSTANTIATE_TEST_SUITE_P(
    DebugImage, SourcePlaceRefusalTest,
    ::testing::Values(
        RefusalCase{"ConstantData",
                    [] { return Images().flashMap->Rva(*Images().flashMap->Find("_DisplayPatchNotify")); },
                    TheDebugImage, "is not in the module's code: it lies in section .rdata"},
        RefusalCase{"TheHeaders", [] { return 0x10u; }, TheDebugImage, "lies in no section"},
        RefusalCase{"PastTheImage", [] { return Images().flash->sizeOfImage; }, TheDebugImage, "lies in no section"},
        RefusalCase{"NoDebugImage", InPeimEntry, [](const auto& dir) { return fs::path(dir / "none.debug.efi"); },
                    "cannot read"},
        RefusalCase{"TheFlashImageForTheDebugImage", InPeimEntry, [](const auto&) { return fs::path(PEIM_IMAGE_PATH); },
                    "has no .debug_line section"},
        RefusalCase{
            "NoMapBeside", InPeimEntry,
            [](const auto& dir) { return CopyOfTheDebugImage(dir, nullptr, [](std::string& map) { map.clear(); }); },
            "copy.debug.map"},
        RefusalCase{"AnotherImagesMap", InPeimEntry,
                    [](const auto& dir) {
                      return CopyOfTheDebugImage(dir, nullptr, [](std::string& map) {
                        map = std::regex_replace(map, std::regex("load address is 0000000000400000"),
                                                 "load address is 0000000000300000");
                      });
                    },
                    "is not that image's map"},
        RefusalCase{"OtherCode", InPeimEntry,
                    [](const auto& dir) {
                      return CopyOfTheDebugImage(
                          dir,
                          [](std::vector<uint8_t>& bytes) {
                            bytes[Images().debug->FindSection(".text")->fileOffset] ^= 0xFF;
                          },
                          nullptr);
                    },
                    "does not hold the flash image's code"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// gdb, when installed, reads the debug image's DWARF (format pei-i386) and gives the same
// line; its output is read from lines such as
//   Line 72 of "/src/display/patch_display_table.cpp" starts at address 0x400300 <...> and ends ...
std::optional<fs::path> FindGdb() {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path == nullptr ? "" : path);
  for (std::string directory; std::getline(directories, directory, ':');) {
    const fs::path gdb = fs::path(directory.empty() ? "." : directory) / "gdb";
    if (access(gdb.c_str(), X_OK) == 0) {
      return gdb;
    }
  }
  return std::nullopt;
}

struct GdbLine {
  std::string file;
  uint32_t line;
};

// Runs gdb on `commands` (no init files, in batch mode) and reads the line each `info line`
// gave, in order.
std::vector<GdbLine> RunGdb(const fs::path& gdb, const std::vector<std::string>& commands,
                            const std::vector<std::string>& files, std::string& output) {
  const testsupport::ScratchDir dir;
  std::vector<std::string> argv = {gdb.string(), "-nx", "-batch"};
  for (const std::string& c : commands) {
    argv.insert(argv.end(), {"-ex", c});
  }
  argv.insert(argv.end(), files.begin(), files.end());
  const auto run = qemurun::RunWithTimeout(argv, dir / "gdb.out", std::chrono::seconds(60));
  EXPECT_TRUE(run && !run->timedOut && run->exitStatus == 0) << (run ? "gdb did not end well" : run.error());
  output = testsupport::ReadText(dir / "gdb.out");
  std::vector<GdbLine> lines;
  static const std::regex kInfoLine(R"re(Line (\d+) of "([^"]+)")re");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), kInfoLine); it != std::sregex_iterator(); ++it) {
    lines.push_back({(*it)[2], static_cast<uint32_t>(std::stoul((*it)[1]))});
  }
  return lines;
}

class GdbAgreesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Images().error.empty()) << Images().error;
    gdb_ = FindGdb();
    if (!gdb_) {
      GTEST_SKIP() << "gdb is not installed (Debian package gdb): its reading of the debug image goes unchecked";
    }
  }

  // What the mapping gives each function's start and a byte into it, in kFunctions' order.
  std::vector<std::pair<uint32_t, pe::SourcePlace>> Mapped() const {
    std::vector<std::pair<uint32_t, pe::SourcePlace>> mapped;
    for (const FunctionCase& f : kFunctions) {
      for (const uint32_t into : {0u, 5u}) {
        const uint32_t rva = FunctionRva(f.name) + into;
        const auto place = pe::FindSourcePlace(Images().flashBytes, PEIM_DEBUG_IMAGE_PATH, rva);
        EXPECT_TRUE(place) << place.error();
        mapped.push_back({rva, place ? *place : pe::SourcePlace{}});
      }
    }
    return mapped;
  }

  void ExpectAgreement(const std::vector<GdbLine>& lines, const std::string& output) const {
    const auto mapped = Mapped();
    ASSERT_EQ(lines.size(), mapped.size()) << output;
    for (size_t i = 0; i < mapped.size(); ++i) {
      EXPECT_EQ(lines[i].file, mapped[i].second.file) << "flash RVA " << hostlib::Hex(mapped[i].first);
      EXPECT_EQ(lines[i].line, mapped[i].second.line) << "flash RVA " << hostlib::Hex(mapped[i].first);
    }
  }

  std::optional<fs::path> gdb_;
};

// At the debug image's own addresses: its base plus the debug RVA.
TEST_F(GdbAgreesTest, AtTheDebugImagesAddresses) {
  std::vector<std::string> commands;
  for (const auto& [rva, place] : Mapped()) {
    const auto debugRva = pe::DebugImageRva(*Images().flash, *Images().debug, rva);
    ASSERT_TRUE(debugRva) << debugRva.error();
    commands.push_back("info line *" + hostlib::Hex(Images().debug->imageBase + *debugRva));
  }
  std::string output;
  const auto lines = RunGdb(*gdb_, commands, {PEIM_DEBUG_IMAGE_PATH}, output);
  ExpectAgreement(lines, output);
}

// With the debug image added where a copy runs, from a path gdb would split or expand if it
// were written as it stands, above the debug image's base and below it (a negative offset).
TEST_F(GdbAgreesTest, WithTheSymbolFileAddedWhereACopyRuns) {
  const testsupport::ScratchDir dir;
  const fs::path copy = fs::path(dir / "a dir 'with' \"quotes\" $HOME \\ x~") / "DisplayPatchPei.debug.efi";
  fs::create_directories(copy.parent_path());
  testsupport::WriteBytes(copy, Images().debugBytes);
  for (const uint64_t runBase : {uint64_t{0xFFE10100}, uint64_t{0x100000}}) {
    const auto offset = pe::GdbSymbolFileOffset(*Images().flash, *Images().debug, runBase);
    ASSERT_TRUE(offset) << offset.error();
    const auto add = pe::GdbAddSymbolFileLine(copy, *offset);
    ASSERT_TRUE(add) << add.error();
    std::vector<std::string> commands = {*add};
    for (const auto& [rva, place] : Mapped()) {
      commands.push_back("info line *" + hostlib::Hex(runBase + rva));
    }
    std::string output;
    const auto lines = RunGdb(*gdb_, commands, {}, output);
    ExpectAgreement(lines, output);
  }
}

}  // namespace
