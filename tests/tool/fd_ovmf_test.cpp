// `fd list` on Debian's OVMF code images, each skipped with a reason when its package is not
// installed: every one lists without a defect, the x64 ones with their PE32+ images; and one
// damaged file header in the security core's volume is marked while everything else lists;
// and every Debian firmware image lists without a defect, holding what UEFIExtract finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/fv/fv_fixture.h"
#include "tests/support/uefi_extract.h"
#include "tests/tool/tool_fixture.h"
#include "tools/fd/fd_command.h"
#include "tools/fv/fv_layout.h"
#include "tools/shared/input_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

const fs::path kOvmfDir = "/usr/share/OVMF";

struct Listing {
  int exit = 0;
  nlohmann::json report;
  std::string err;
};

Listing ListJson(const fs::path& path) {
  std::ostringstream out;
  std::ostringstream err;
  Listing listing;
  listing.exit = peimrun::RunFdList({path, true}, out, err);
  listing.report = nlohmann::json::parse(out.str());
  listing.err = err.str();
  return listing;
}

struct OvmfImage {
  const char* file;
  const char* package;
  bool x64;  // its DXE volume holds PE32+ images
};

void PrintTo(const OvmfImage& c, std::ostream* os) { *os << c.file; }

class OvmfListTest : public ::testing::TestWithParam<OvmfImage> {};

TEST_P(OvmfListTest, ListsWithoutADefect) {
  const fs::path path = kOvmfDir / GetParam().file;
  if (!fs::exists(path)) {
    GTEST_SKIP() << path << " is absent: Debian's " << GetParam().package
                 << " package ships it (tools/install-deps.sh installs it)";
  }
  const Listing listing = ListJson(path);
  EXPECT_EQ(listing.exit, peimrun::kExitDone) << listing.err;
  EXPECT_EQ(listing.report["defects"], nlohmann::json::array());
  EXPECT_EQ(listing.report["gaps"], nlohmann::json::array()) << "OVMF's volumes lie back to back";
  size_t wide = 0;
  size_t ia32 = 0;
  for (const nlohmann::json& volume : listing.report["volumes"]) {
    for (const nlohmann::json& file : volume["files"]) {
      for (const nlohmann::json& image : file["images"]) {
        if (image["format"] == "PE32+") {
          ++wide;
          EXPECT_EQ(image["machine_name"], "x64");
          EXPECT_EQ(image["entry_point"],
                    image["image_base"].get<uint64_t>() + image["entry_point_rva"].get<uint64_t>());
        } else if (image["machine_name"] == "IA-32") {
          ++ia32;
        }
      }
    }
  }
  if (GetParam().x64) {
    EXPECT_GT(wide, 0u);
  } else {
    EXPECT_EQ(wide, 0u);
    EXPECT_GT(ia32, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ovmf, OvmfListTest,
    ::testing::Values(OvmfImage{"OVMF32_CODE_4M.secboot.fd", "ovmf-ia32", false},
                      OvmfImage{"OVMF_CODE.fd", "ovmf", true}, OvmfImage{"OVMF_CODE.ms.fd", "ovmf", true},
                      OvmfImage{"OVMF_CODE.secboot.fd", "ovmf", true}, OvmfImage{"OVMF_CODE_4M.fd", "ovmf", true},
                      OvmfImage{"OVMF_CODE_4M.ms.fd", "ovmf", true}, OvmfImage{"OVMF_CODE_4M.secboot.fd", "ovmf", true},
                      OvmfImage{"OVMF_CODE_4M.snakeoil.fd", "ovmf", true}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

// A board image's layout: the PEI volume runs IA-32 images in place at its address, the DXE
// volume holds x64 ones.
TEST(OvmfList, TheX64SecureBootImageHoldsAnIa32PeiVolume) {
  const fs::path path = kOvmfDir / "OVMF_CODE_4M.secboot.fd";
  if (!fs::exists(path)) {
    GTEST_SKIP() << path << " is absent: Debian's ovmf package ships it";
  }
  const Listing listing = ListJson(path);
  bool peiFound = false;
  for (const nlohmann::json& volume : listing.report["volumes"]) {
    for (const nlohmann::json& file : volume["files"]) {
      if (file["type_name"] == "PEI Foundation") {
        peiFound = true;
        EXPECT_EQ(volume["run_base"], 0x820000);
        EXPECT_EQ(file["images"][0]["machine_name"], "IA-32");
        EXPECT_EQ(file["images"][0]["runs_at"], file["images"][0]["image_base"]);
      }
    }
  }
  EXPECT_TRUE(peiFound);
}

// The security core's volume lies at 0x348000 with its first file at 0x78.
// A PEIM inserted into OVMF32's PEI volume, whose free space its 128-byte data alignment does
// not start on, and removed again: the insert names the pad file it made before the file, the
// remove names its fold back into the free space, and each one's map outlines it.
TEST(OvmfPads, InsertNamesItsPadFileAndRemoveItsFold) {
  const fs::path ovmf = kOvmfDir / "OVMF32_CODE_4M.secboot.fd";
  if (!fs::exists(ovmf)) {
    GTEST_SKIP() << ovmf << " is absent: Debian's ovmf-ia32 package ships it";
  }
  ScratchDir dir;
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  const RunResult inserted = RunTool({"fd", "insert", "--in", ovmf, "--out", dir / "inserted.fd", "--ffs",
                                      dir / "new.ffs", "--json", "--map", dir / "insert.svg"});
  ASSERT_EQ(inserted.exit_code, 0) << inserted.err;
  const nlohmann::json insert = nlohmann::json::parse(inserted.out);
  ASSERT_EQ(insert["pads"].size(), 1u) << insert["pads"];
  const nlohmann::json& made = insert["pads"][0];
  EXPECT_EQ(made["change"], "created");
  EXPECT_EQ(made["offset_before"], nullptr);
  EXPECT_EQ(made["size_before"], nullptr);
  EXPECT_EQ(made["into"], nullptr);
  const uint64_t padOffset = made["offset"].get<uint64_t>();
  const uint64_t padSize = made["size"].get<uint64_t>();
  // The pad file fills the gap from the old free space's start up to the new file.
  EXPECT_EQ(padOffset + padSize, insert["files"][0]["offset"].get<uint64_t>());
  EXPECT_EQ(insert["free_before"].get<uint64_t>() - insert["free_after"].get<uint64_t>(),
            padSize + insert["files"][0]["size"].get<uint64_t>());
  const std::string insertMap = testsupport::ReadText(dir / "insert.svg");
  EXPECT_NE(insertMap.find("data-change=\"pad created\""), std::string::npos);

  const RunResult text = RunTool({"fd", "insert", "--in", ovmf, "--out", dir / "again.fd", "--ffs", dir / "new.ffs"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(
      text.out.find("pad files:\n  created  " + peimrun::Hex(padSize) + " bytes at " + peimrun::Hex(padOffset) + "\n"),
      std::string::npos)
      << text.out;

  const std::string name = insert["files"][0]["name"];
  const RunResult removed = RunTool({"fd", "remove", "--in", dir / "inserted.fd", "--out", dir / "removed.fd", "--name",
                                     name, "--json", "--map", dir / "remove.svg"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  const nlohmann::json remove = nlohmann::json::parse(removed.out);
  EXPECT_EQ(remove["removed"]["became"], "free space");
  ASSERT_EQ(remove["pads"].size(), 1u) << remove["pads"];
  EXPECT_EQ(remove["pads"][0], nlohmann::json::parse(R"({"change": "folded", "offset": null, "size": null,
      "offset_before": )" + std::to_string(padOffset) +
                                                     R"(, "size_before": )" + std::to_string(padSize) +
                                                     R"(, "into": "free space", "into_offset": null})"));
  const std::string removeMap = testsupport::ReadText(dir / "remove.svg");
  EXPECT_NE(removeMap.find("data-change=\"pad folded\""), std::string::npos);

  const RunResult folded =
      RunTool({"fd", "remove", "--in", dir / "inserted.fd", "--out", dir / "removed-again.fd", "--name", name});
  ASSERT_EQ(folded.exit_code, 0) << folded.err;
  EXPECT_NE(folded.out.find("pad files:\n  folded   " + peimrun::Hex(padSize) + " bytes at " + peimrun::Hex(padOffset) +
                            " -> into the free space\n"),
            std::string::npos)
      << folded.out;
}

constexpr uint64_t kSecVolume = 0x348000;
constexpr uint64_t kSecFirstFile = 0x78;

TEST(OvmfList, OneDamagedFileHeaderIsMarkedAndEverythingElseListed) {
  const fs::path path = kOvmfDir / "OVMF32_CODE_4M.secboot.fd";
  if (!fs::exists(path)) {
    GTEST_SKIP() << path << " is absent: Debian's ovmf-ia32 package ships it";
  }
  const Listing sound = ListJson(path);
  std::vector<uint8_t> bytes = peimrun::ReadInputFile(path, "firmware image");
  bytes[kSecVolume + kSecFirstFile + fv::kFileHeaderChecksumOffset] ^= 0x01;
  ScratchDir dir;
  WriteBytes(dir / "damaged.fd", bytes);

  const Listing damaged = ListJson(dir / "damaged.fd");
  EXPECT_EQ(damaged.exit, peimrun::kExitRuntimeError);
  EXPECT_NE(damaged.err.find("has 1 defect"), std::string::npos) << damaged.err;
  ASSERT_EQ(damaged.report["defects"].size(), 1u);
  const nlohmann::json& defect = damaged.report["defects"][0];
  EXPECT_EQ(defect["location"], "volume at 0x348000 (from the image file): file at 0x78 (from the volume)");
  EXPECT_NE(defect["message"].get<std::string>().find("header checksum"), std::string::npos);
  EXPECT_EQ(defect["file"], 0);

  // Everything else lists as it did: the same volumes and files, the damaged one included.
  ASSERT_EQ(damaged.report["volumes"].size(), sound.report["volumes"].size());
  for (size_t v = 0; v < sound.report["volumes"].size(); ++v) {
    EXPECT_EQ(damaged.report["volumes"][v]["files"], sound.report["volumes"][v]["files"]) << "volume " << v;
    EXPECT_EQ(damaged.report["volumes"][v]["path"], sound.report["volumes"][v]["path"]);
  }
  EXPECT_EQ(damaged.report["volumes"][defect["volume"].get<size_t>()]["location"]["file_offset"], kSecVolume);
}

// ---- Every Debian firmware image, beside UEFIExtract ------------------------------------

// The packages' firmware images (ovmf, ovmf-ia32, qemu-efi-aarch64, qemu-efi-arm): each `.fd`
// file in the folders they install into, once each whatever links lead to it. Every test
// process of the program lists these, so it only reads folders.
std::vector<fs::path> DebianImages() {
  std::set<fs::path> found;
  for (const char* folder : {"/usr/share/OVMF", "/usr/share/ovmf", "/usr/share/AAVMF", "/usr/share/qemu-efi-aarch64",
                             "/usr/share/qemu-efi-arm"}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".fd" && fs::is_regular_file(entry.path(), error)) {
        found.insert(fs::canonical(entry.path(), error));
      }
    }
  }
  return {found.begin(), found.end()};
}

// What a listing or UEFIExtract's report holds of the kinds both show: every volume's size,
// every file's size (pad files included), and how many PE32 and TE images there are.
struct Contents {
  std::multiset<uint64_t> volumes;
  std::multiset<uint64_t> files;
  size_t pe32 = 0;
  size_t te = 0;
};

Contents ListedContents(const nlohmann::json& report) {
  Contents contents;
  for (const nlohmann::json& volume : report["volumes"]) {
    contents.volumes.insert(volume["length"].get<uint64_t>());
    for (const nlohmann::json& file : volume["files"]) {
      contents.files.insert(file["size"].get<uint64_t>());
      for (const nlohmann::json& image : file["images"]) {
        ++(image["kind"] == "TE" ? contents.te : contents.pe32);
      }
    }
  }
  return contents;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of `UEFIExtract IMAGE report`: "Type | Subtype | Base | Size | CRC32 | Name".
std::optional<Contents> UefiExtractContents(const fs::path& image) {
  ScratchDir dir;
  const fs::path copy = dir / "image.fd";
  fs::copy_file(image, copy);
  const std::string command =
      std::string(testsupport::kUefiExtract) + " '" + copy.string() + "' report >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    return std::nullopt;
  }
  std::ifstream rows(copy.string() + ".report.txt");
  Contents contents;
  std::string line;
  std::getline(rows, line);  // the column names
  while (std::getline(rows, line)) {
    std::vector<std::string> columns;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      columns.push_back(Trimmed(field));
    }
    if (columns.size() < 4) {
      continue;
    }
    const uint64_t size = std::stoull(columns[3], nullptr, 16);
    if (columns[0] == "Volume") {
      contents.volumes.insert(size);
    } else if (columns[0] == "File") {
      contents.files.insert(size);
    } else if (columns[0] == "Section" && columns[1] == "PE32 image") {
      ++contents.pe32;
    } else if (columns[0] == "Section" && columns[1] == "TE image") {
      ++contents.te;
    }
  }
  return contents;
}

bool AllZeros(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The images to compare, one a test so that they run side by side (UEFIExtract takes up to
// half a minute on a 64 MiB Arm image); an empty path stands for "none installed".
std::vector<fs::path> ImagesToCompare() {
  std::vector<fs::path> images = DebianImages();
  if (images.empty()) {
    images.emplace_back();
  }
  return images;
}

std::string ImageTestName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name =
      info.param.empty() ? "None" : info.param.parent_path().filename().string() + "_" + info.param.filename().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

class DebianImageTest : public ::testing::TestWithParam<fs::path> {};

// Stock images are read as firmware reads them: whatever is irregular in them is a note, not a
// defect, and the listing holds what an independent reader finds.
TEST_P(DebianImageTest, ListsWithoutADefectAndAsUefiExtractReadsIt) {
  const fs::path& image = GetParam();
  if (image.empty()) {
    GTEST_SKIP() << "no Debian firmware image is installed (packages ovmf, ovmf-ia32, qemu-efi-aarch64, "
                    "qemu-efi-arm; tools/install-deps.sh installs them)";
  }
  if (!testsupport::HaveUefiExtract()) {
    GTEST_SKIP() << testsupport::kUefiExtract << " is not installed (Debian package uefitool-cli)";
  }
  if (AllZeros(image)) {
    GTEST_SKIP() << "an all-zero variables image, as shipped for a first boot, holds no volume to list";
  }
  const Listing listing = ListJson(image);
  EXPECT_EQ(listing.exit, peimrun::kExitDone) << listing.err;
  EXPECT_EQ(listing.report["defects"], nlohmann::json::array());
  const Contents ours = ListedContents(listing.report);
  const std::optional<Contents> theirs = UefiExtractContents(image);
  ASSERT_TRUE(theirs) << "UEFIExtract failed";
  EXPECT_EQ(ours.volumes, theirs->volumes);
  EXPECT_EQ(ours.files, theirs->files);
  EXPECT_EQ(ours.pe32, theirs->pe32);
  EXPECT_EQ(ours.te, theirs->te);
}

INSTANTIATE_TEST_SUITE_P(Installed, DebianImageTest, ::testing::ValuesIn(ImagesToCompare()), ImageTestName);

// The two Arm variables images whose block map covers the whole flash device rather than the
// volume: a note that says what it covers, exit 0.
TEST(DebianImages, AVariablesVolumeWhoseBlockMapCoversTheDeviceIsANote) {
  for (const char* name : {"AAVMF_VARS.ms.fd", "AAVMF_VARS.snakeoil.fd"}) {
    const fs::path path = fs::path("/usr/share/AAVMF") / name;
    if (!fs::exists(path)) {
      GTEST_SKIP() << path << " is absent: Debian's qemu-efi-aarch64 package ships it";
    }
    const Listing listing = ListJson(path);
    EXPECT_EQ(listing.exit, peimrun::kExitDone) << listing.err;
    ASSERT_EQ(listing.report["notes"].size(), 1u) << name;
    EXPECT_EQ(listing.report["notes"][0]["message"],
              "the block map covers 0x4000000 bytes, not the volume's length 0xC0000: the length is taken");
  }
}

}  // namespace
}  // namespace tooltest
