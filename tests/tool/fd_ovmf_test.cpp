// `fd list` on Debian's OVMF code images, each skipped with a reason when its package is not
// installed: every one lists without a defect, the x64 ones with their PE32+ images; and one
// damaged file header in the security core's volume is marked while everything else lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/fv/fv_fixture.h"
#include "tests/tool/tool_fixture.h"
#include "tools/fd/fd_command.h"
#include "tools/shared/file_io.h"
#include "tools/fv/fv_layout.h"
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
          EXPECT_EQ(image["entry_point"], image["image_base"].get<uint64_t>() + image["entry_point_rva"].get<uint64_t>());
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

INSTANTIATE_TEST_SUITE_P(Ovmf, OvmfListTest,
                         ::testing::Values(OvmfImage{"OVMF32_CODE_4M.secboot.fd", "ovmf-ia32", false},
                                           OvmfImage{"OVMF_CODE.fd", "ovmf", true},
                                           OvmfImage{"OVMF_CODE.ms.fd", "ovmf", true},
                                           OvmfImage{"OVMF_CODE.secboot.fd", "ovmf", true},
                                           OvmfImage{"OVMF_CODE_4M.fd", "ovmf", true},
                                           OvmfImage{"OVMF_CODE_4M.ms.fd", "ovmf", true},
                                           OvmfImage{"OVMF_CODE_4M.secboot.fd", "ovmf", true},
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

}  // namespace
}  // namespace tooltest
