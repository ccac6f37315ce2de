// `fd extract` against UEFIExtract's dumps of the same items of Debian's images, an
// independent reader's bodies: whole files, PE32, UI and PEI dependency sections of PEIMs in
// the compressed PEI volume, and every volume the compressed file holds. Skipped, with the
// reason, without UEFIExtract or the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/uefi_extract.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct DebianImage {
  const char* path;
  const char* package;
};

void PrintTo(const DebianImage& c, std::ostream* os) { *os << c.path; }

// A GUID as UEFIExtract takes it: no braces.
std::string Bare(std::string guid) {
  guid.erase(std::remove_if(guid.begin(), guid.end(), [](char c) { return c == '{' || c == '}'; }), guid.end());
  return guid;
}

class UefiExtractBodyTest : public ::testing::TestWithParam<DebianImage> {
 protected:
  void SetUp() override {
    if (!testsupport::HaveUefiExtract()) {
      GTEST_SKIP() << testsupport::kUefiExtract << " is absent: Debian's uefitool-cli package ships it";
    }
    if (!fs::exists(GetParam().path)) {
      GTEST_SKIP() << GetParam().path << " is absent: Debian's " << GetParam().package << " package ships it";
    }
    WriteBytes(dir_ / "image.fd", ReadBytes(GetParam().path));
  }

  // UEFIExtract's dump of file `guid` in `mode`, sections of `type` ("FF" for any), into a new folder.
  fs::path Dump(const std::string& guid, const std::string& mode, const std::string& type) {
    const fs::path out = dir_ / ("dump" + std::to_string(dumps_++));
    const std::string command = std::string(testsupport::kUefiExtract) + " '" + dir_ / "image.fd" + "' " + Bare(guid) +
                                " -o '" + out.string() + "' -m " + mode + " -t " + type + " >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), -1) << command;
    return out;
  }

  Bytes Extract(const std::vector<std::string>& options) {
    const std::string out = dir_ / ("ours" + std::to_string(dumps_++));
    std::vector<std::string> args = {"fd", "extract", dir_ / "image.fd", "--out", out};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? ReadBytes(out) : Bytes{};
  }

  nlohmann::json Listing() {
    const RunResult run = RunTool({"fd", "list", dir_ / "image.fd", "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return nlohmann::json::parse(run.out);
  }

  ScratchDir dir_;
  int dumps_ = 0;
};

TEST_P(UefiExtractBodyTest, FilesAndSectionBodiesOfThePeims) {
  size_t compared = 0;
  const nlohmann::json listing = Listing();
  for (const nlohmann::json& volume : listing["volumes"]) {
    for (const nlohmann::json& file : volume["files"]) {
      if (file["type_name"] != "PEIM" || compared >= 2) {
        continue;
      }
      ++compared;
      const std::string guid = file["name"];
      SCOPED_TRACE(guid + " " + file["ui_name"].get<std::string>());
      EXPECT_EQ(Extract({"--name", guid}), ReadBytes(Dump(guid, "file", "FF") / "file.ffs"));
      // UEFIExtract names the body of each section of the type it was asked for body.bin.
      const std::vector<std::pair<std::string, std::string>> kinds = {{"10", "pe32"}, {"15", "ui"}, {"1B", "depex"}};
      for (const auto& [type, kind] : kinds) {
        SCOPED_TRACE(kind);
        const fs::path body = Dump(guid, "body", type) / "body.bin";
        ASSERT_TRUE(fs::exists(body)) << "UEFIExtract dumped no " << kind << " section";
        EXPECT_EQ(Extract({"--name", guid, "--section", kind}), ReadBytes(body));
      }
    }
  }
  EXPECT_EQ(compared, 2u) << "the image holds fewer PEIMs than the case compares";
}

// UEFIExtract's tree has a "N Volume image section" folder for each, N its place among its
// siblings: the volumes in order.
TEST_P(UefiExtractBodyTest, EveryVolumeTheCompressedFileHolds) {
  std::string holder;
  const nlohmann::json listing = Listing();
  for (const nlohmann::json& volume : listing["volumes"]) {
    for (const nlohmann::json& file : volume["files"]) {
      if (holder.empty() && file["type_name"] == "volume image") {
        holder = file["name"];
      }
    }
  }
  ASSERT_FALSE(holder.empty()) << "no volume-image file";
  std::map<int, fs::path> bodies;
  for (const auto& entry : fs::recursive_directory_iterator(Dump(holder, "all", "FF"))) {
    const std::string folder = entry.path().parent_path().filename().string();
    if (entry.path().filename() == "body.bin" && folder.ends_with(" Volume image section")) {
      bodies.emplace(std::stoi(folder), entry.path());
    }
  }
  ASSERT_FALSE(bodies.empty()) << "UEFIExtract dumped no volume image section";
  uint32_t index = 0;
  for (const auto& [place, body] : bodies) {
    ++index;
    SCOPED_TRACE("volume " + std::to_string(index));
    EXPECT_EQ(Extract({"--name", holder, "--volume", "--index", std::to_string(index)}), ReadBytes(body));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, UefiExtractBodyTest,
                         ::testing::Values(DebianImage{"/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd", "ovmf-ia32"},
                                           DebianImage{"/usr/share/OVMF/OVMF_CODE_4M.fd", "ovmf"}),
                         [](const auto& info) {
                           return std::string(info.param.package) == "ovmf" ? "Ovmf" : "Ovmf32";
                         });

}  // namespace
}  // namespace tooltest
