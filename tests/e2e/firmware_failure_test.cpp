// Boots that give no result, through `peim-run firmware --json`: each must say why within
// seconds of the firmware showing it, not at the time limit, in facts a script can read. The
// faulty modules are the shipped image with two bytes written over a function's first
// instruction (0F 0B faults, EB FE spins), found from the shipped link map and packed with
// peim-pack, so that every symbol the stand-in reads stays where the shipped map has it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/tool_calls.h"
#include "tests/support/display_table_builder.h"
#include "tests/support/file_bytes.h"
#include "tools/firmware/firmware_files.h"
#include "tools/pe/link_map.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

const fs::path kScratchDir = PEIM_E2E_SCRATCH_DIR;
constexpr char kModuleGuid[] = "ECAA7B71-3E04-435A-876D-904C0165BECE";
constexpr char kVariablePpi[] = "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4";
// A PPI no firmware installs.
constexpr char kNobodysPpi[] = "6F1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3";
// Far beyond any boot here, so that a failure reported before it is reported in seconds.
constexpr int kTimeLimit = 600;
constexpr double kSeconds = 120;

using e2e::PeimPack;
using e2e::PeimRun;
using e2e::ToolRun;

fs::path FirmwareFiles() { return *peimrun::FindFirmwareFiles(peimrun::ProgramDirectory()); }

pe::LinkMap ShippedMap() {
  const std::vector<uint8_t> text = ReadBytes(FirmwareFiles() / peimrun::kModuleMapName);
  return *pe::ParseLinkMap(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

uint32_t RvaOf(const std::string& function) {
  const pe::LinkMap map = ShippedMap();
  const pe::MapSymbol* symbol = map.FindFunction(function);
  EXPECT_NE(symbol, nullptr) << function;
  return symbol == nullptr ? 0 : map.Rva(*symbol);
}

// The shipped image with `bytes` at `function`'s start (none: as shipped), in the form asked,
// packed into a module FFS file waiting for `ppi`.
fs::path ModuleFile(const fs::path& dir, const std::optional<std::string>& function, std::vector<uint8_t> bytes,
                    const std::string& form, const std::string& ppi) {
  std::vector<uint8_t> image = ReadBytes(FirmwareFiles() / "DisplayPatchPei.efi");
  if (function) {
    // File and section alignment are equal, so an RVA is the file offset.
    std::copy(bytes.begin(), bytes.end(), image.begin() + RvaOf(*function));
  }
  fs::path packed = dir / "module.efi";
  WriteBytes(packed, image);
  if (form == "te") {
    const ToolRun te = PeimPack({"te", "--in", packed.string(), "--out", (dir / "module.te").string()});
    EXPECT_EQ(te.exit, 0) << te.err;
    packed = dir / "module.te";
  }
  const fs::path ffs = dir / "module.ffs";
  const ToolRun run = PeimPack({"ffs", "--image", packed.string(), "--out", ffs.string(), "--guid", kModuleGuid,
                                "--name", "DisplayPatchPei", "--depex-ppi", ppi, "--alignment", "32"});
  EXPECT_EQ(run.exit, 0) << run.err;
  return ffs;
}

nlohmann::json FailedBoot(const fs::path& dir, std::vector<std::string> extra, int timeLimit = kTimeLimit) {
  WriteBytes(dir / "table.bin", testsupport::MakeVbt({.seed = 29, .balanced = true}));
  std::vector<std::string> args = {"firmware",
                                   "--vbt",
                                   (dir / "table.bin").string(),
                                   "--board-id",
                                   "4",
                                   "--board-sub-id",
                                   "96",
                                   "--power-on-delay",
                                   "200",
                                   "--enable-a",
                                   "1",
                                   "--enable-b",
                                   "1",
                                   "--cache",
                                   (kScratchDir / "cache").string(),
                                   "--keep",
                                   (dir / "boot").string(),
                                   "--timeout",
                                   std::to_string(timeLimit),
                                   "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolRun run = PeimRun(args);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_NE(run.err.find("peim-run firmware: error: "), std::string::npos) << run.err;
  if (run.out.empty()) {
    ADD_FAILURE() << "no JSON document: " << run.err;
    return nlohmann::json::object();
  }
  const nlohmann::json failure = nlohmann::json::parse(run.out)["boot"]["failure"];
  std::cout << "failed boot " << dir.filename() << ": " << failure["kind"] << " after "
            << failure["seconds"].get<double>() << " s\n"
            << run.err;
  // The error line is the JSON's message.
  EXPECT_NE(run.err.find(failure["message"].get<std::string>()), std::string::npos) << run.err;
  return failure;
}

fs::path CaseDir(const std::string& name) {
  const fs::path dir = kScratchDir / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

struct FaultCase {
  const char* name;
  const char* function;
  std::vector<uint8_t> bytes;
  const char* form;
  const char* kind;     // "fault" or "hang"
  const char* copy;     // the copy the function runs from
  const char* timeout;  // for the hang
  const char* source;   // the function's file, from the source root
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ModuleFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ModuleFaultTest, IsNamedByFunctionAndLine) {
  const FaultCase& c = GetParam();
  const fs::path dir = CaseDir(c.name);
  const fs::path ffs = ModuleFile(dir, std::string(c.function), c.bytes, c.form, kVariablePpi);
  const nlohmann::json failure =
      FailedBoot(dir, {"--module-ffs", ffs.string()}, c.timeout == nullptr ? kTimeLimit : std::stoi(c.timeout));
  ASSERT_EQ(failure["kind"], c.kind) << failure.dump(2);
  const nlohmann::json& place = failure["module_place"];
  ASSERT_TRUE(place.is_object()) << failure.dump(2);
  EXPECT_EQ(place["function"], c.function);
  EXPECT_EQ(place["copy"], c.copy);
  EXPECT_EQ(place["rva"].get<uint32_t>(), RvaOf(c.function));
  EXPECT_EQ(failure["address"].get<uint32_t>(), place["base"].get<uint32_t>() + RvaOf(c.function));
  // The build's debug image gives the line: the patched bytes leave its layout the shipped one's.
  ASSERT_TRUE(place["file"].is_string()) << failure.dump(2);
  EXPECT_TRUE(place["file"].get<std::string>().ends_with(c.source)) << place["file"];
  EXPECT_GT(place["line"].get<uint32_t>(), 0u) << failure.dump(2);
  EXPECT_NE(failure["message"].get<std::string>().find(std::string(c.source) + ":" +
                                                       std::to_string(place["line"].get<uint32_t>()) + ")"),
            std::string::npos)
      << failure["message"];
  if (std::string(c.kind) == "fault") {
    EXPECT_EQ(failure["fault"]["vector"], 6);
    EXPECT_EQ(failure["fault"]["error_code"], 0);
    // Said as soon as the CPU took it: long before the time limit.
    EXPECT_LT(failure["seconds"].get<double>(), kSeconds);
  } else {
    EXPECT_GE(failure["seconds"].get<double>(), std::stod(c.timeout));
  }
}

INSTANTIATE_TEST_SUITE_P(Ovmf32, ModuleFaultTest,
                         ::testing::Values(
                             // The Foundation runs the entry point and the patch from the copy it loaded into memory.
                             FaultCase{"FaultInPeimEntry",
                                       "PeimEntry",
                                       {0x0F, 0x0B},
                                       "pe32",
                                       "fault",
                                       "module-memory",
                                       nullptr,
                                       "entry/peim_entry.cpp"},
                             FaultCase{"FaultInPatchDisplayTable",
                                       "PatchDisplayTable",
                                       {0x0F, 0x0B},
                                       "pe32",
                                       "fault",
                                       "module-memory",
                                       nullptr,
                                       "display/patch_display_table.cpp"},
                             FaultCase{"FaultInPatchDisplayTableTe",
                                       "PatchDisplayTable",
                                       {0x0F, 0x0B},
                                       "te",
                                       "fault",
                                       "module-memory",
                                       nullptr,
                                       "display/patch_display_table.cpp"},
                             // The stand-in registers the conversion's descriptor in the module's volume copy.
                             FaultCase{"FaultInConvertVariableStore",
                                       "ConvertVariableStore",
                                       {0x0F, 0x0B},
                                       "pe32",
                                       "fault",
                                       "module-volume",
                                       nullptr,
                                       "variable/convert_variable_store.cpp"},
                             FaultCase{"SpinInPatchDisplayTable",
                                       "PatchDisplayTable",
                                       {0xEB, 0xFE},
                                       "pe32",
                                       "hang",
                                       "module-memory",
                                       "15",
                                       "display/patch_display_table.cpp"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Debian's x64 OVMF has an IA-32 PEI volume but no variable PEIM: neither the module nor the
// stand-in is dispatched, and the watch says so at the end of PEI.
TEST(NeverDispatched, NamesTheVariablePpiInAnImageWithoutIt) {
  const fs::path dir = CaseDir("NeverDispatchedOvmfCode4M");
  if (!fs::exists("/usr/share/OVMF/OVMF_CODE_4M.fd")) {
    GTEST_SKIP() << "no /usr/share/OVMF/OVMF_CODE_4M.fd: install Debian's ovmf";
  }
  const nlohmann::json failure =
      FailedBoot(dir, {"--code", "/usr/share/OVMF/OVMF_CODE_4M.fd", "--vars", "/usr/share/OVMF/OVMF_VARS_4M.fd"});
  ASSERT_EQ(failure["kind"], "never-dispatched") << failure.dump(2);
  const std::string words = std::string("{") + kVariablePpi + "} (EFI_PEI_READ_ONLY_VARIABLE2_PPI)";
  const nlohmann::json expected = {{{"file", "module"}, {"ppi", kVariablePpi}, {"text", words}},
                                   {{"file", "stand-in"}, {"ppi", kVariablePpi}, {"text", words}}};
  EXPECT_EQ(failure["unmet_dependencies"], expected);
  EXPECT_LT(failure["seconds"].get<double>(), kSeconds);
  // The image was just prepared or reused: either way the cache is not what failed.
  EXPECT_EQ(failure["message"].get<std::string>().find("came from the cache"), std::string::npos);
}

// A module that waits for a PPI nothing installs: the stand-in runs, the module does not, and
// the message names that PPI, not the variable PPI.
TEST(NeverDispatched, NamesWhatTheModuleWaitsFor) {
  const fs::path dir = CaseDir("NeverDispatchedOtherPpi");
  const fs::path ffs = ModuleFile(dir, std::nullopt, {}, "pe32", kNobodysPpi);
  const nlohmann::json failure = FailedBoot(dir, {"--module-ffs", ffs.string()});
  ASSERT_EQ(failure["kind"], "never-dispatched") << failure.dump(2);
  ASSERT_EQ(failure["unmet_dependencies"].size(), 1u) << failure.dump(2);
  EXPECT_EQ(failure["unmet_dependencies"][0]["file"], "module");
  EXPECT_EQ(failure["unmet_dependencies"][0]["ppi"], kNobodysPpi);
  const std::string message = failure["message"];
  EXPECT_NE(message.find(std::string("the module was never dispatched: its dependency expression waits for {") +
                         kNobodysPpi + "}, which nothing installed"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("stand-in was never"), std::string::npos) << message;
  EXPECT_LT(failure["seconds"].get<double>(), kSeconds);
}

// The bytes the cache checked are the ones booted. QEMU here is a script that first renames
// another module's prepared image (one that faults at PeimEntry) over every entry of the cache
// folder, as a second run preparing an entry of that name would once the check is done, then
// runs the real QEMU: the boot must still be the shipped module's, and agree.
TEST(CheckedBytes, AreTheBytesBooted) {
  const fs::path dir = CaseDir("checked-bytes");
  const fs::path other = ModuleFile(dir, std::string("PeimEntry"), {0x0F, 0x0B}, "pe32", kVariablePpi);
  const nlohmann::json failure = FailedBoot(dir, {"--module-ffs", other.string()});
  ASSERT_EQ(failure["kind"], "fault") << failure.dump(2);
  // The image that boot ran, as --keep kept it.
  const fs::path planted = dir / "boot" / "code.fd";
  ASSERT_TRUE(fs::exists(planted));

  const std::vector<std::string> args = {"firmware",
                                         "--vbt",
                                         (dir / "table.bin").string(),
                                         "--board-id",
                                         "4",
                                         "--board-sub-id",
                                         "96",
                                         "--power-on-delay",
                                         "200",
                                         "--cache",
                                         (dir / "cache").string()};
  const ToolRun first = PeimRun(args);
  ASSERT_EQ(first.exit, 0) << first.err;

  fs::create_directories(dir / "bin");
  const std::string script = "#!/bin/sh\nfor e in '" + (dir / "cache").string() + "'/*.fd; do cp '" + planted.string() +
                             "' \"$e.x\" && mv \"$e.x\" \"$e\"; done\nexec /usr/bin/qemu-system-i386 \"$@\"\n";
  WriteBytes(dir / "bin/qemu-system-i386", std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(dir / "bin/qemu-system-i386", fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
  const ToolRun second = PeimRun(args);
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(second.err.find("reusing the prepared firmware image"), std::string::npos) << second.err;
  EXPECT_EQ(second.exit, 0) << second.err;
  EXPECT_NE(second.out.find("agrees byte for byte"), std::string::npos) << second.out;
}

}  // namespace
