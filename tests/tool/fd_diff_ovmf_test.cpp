// `fd diff` on Debian's 32-bit OVMF image and edits of it made with the tool: a PEIM inserted
// (one file and its pad added), then removed again (the same content, the LZMA stream that
// holds the PEI volume encoded anew), or replaced by its TE form (the file changed).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/tool/fd_samples.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

// The tests below depend on this packaged image and skip when it is not installed.
constexpr const char* kOvmf32 = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";

// The sample PEIM in its TE form, under the same name.
Bytes TePeimFile() {
  // Holds a PEI depex of TRUE and END, a TE image and a UI name. The replace test expects exactly
  // these sections, with PE32 in the TE section's place.
  return testsupport::BuildFile(
      testsupport::SectionedFile(fvsample::kNewName, fv::kFileTypePeim, fvsample::kAlign128,
                                 {testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd}),
                                  testsupport::TeSection(TeImage()), testsupport::UiSection(u"NewPeim")}));
}

// Every test starts from a copy of the image and with.fd, the copy with the PE32 PEIM inserted. If
// SetUp fails to insert, the test stops there.
class DiffOvmf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kOvmf32)) {
      GTEST_SKIP() << kOvmf32 << " is absent: Debian's ovmf-ia32 package ships it";
    }
    WriteBytes(dir_ / "ovmf.fd", ReadBytes(kOvmf32));
    WriteBytes(dir_ / "pe32.ffs", fvsample::NewPeimFile());
    WriteBytes(dir_ / "te.ffs", TePeimFile());
    const RunResult inserted =
        RunTool({"fd", "insert", "--in", dir_ / "ovmf.fd", "--ffs", dir_ / "pe32.ffs", "--out", dir_ / "with.fd"});
    ASSERT_EQ(inserted.exit_code, 0) << inserted.err;
  }

  // Runs fd diff with --json and checks its exit code: the tests expect 0 for the same content and
  // 1 when files differ. The report is then parsed from stdout.
  nlohmann::json Diff(const std::string& a, const std::string& b, int exit) {
    const RunResult run = RunTool({"fd", "diff", dir_ / a, dir_ / b, "--json"});
    EXPECT_EQ(run.exit_code, exit) << run.err;
    return nlohmann::json::parse(run.out);
  }

  ScratchDir dir_;
};

// Only insertions, changes and pads mark a volume as changed. For example, Counts(0, 0, 1, 0)
// reports volumes_changed 0, because a file encoded differently does not count.
nlohmann::json Counts(size_t added, size_t changed, size_t encoded, size_t pads) {
  return {{"volumes_added", 0},
          {"volumes_removed", 0},
          {"volumes_changed", added + changed + pads != 0 ? 1 : 0},
          {"files_added", added},
          {"files_removed", 0},
          {"files_changed", changed},
          {"files_encoded_differently", encoded},
          {"pads_added", pads},
          {"pads_removed", 0},
          {"pads_resized", 0}};
}

TEST_F(DiffOvmf, AnInsertAddsOneFileAndItsPad) {
  const nlohmann::json report = Diff("ovmf.fd", "with.fd", 1);
  EXPECT_EQ(report["counts"], Counts(1, 0, 0, 1));
  for (const nlohmann::json& volume : report["volumes"]) {
    for (const nlohmann::json& file : volume["files"]) {
      if (file["status"] == "added") {
        EXPECT_EQ(file["name"], Registry(fvsample::kNewName));
        // In image b the pad ends exactly where the added file begins.
        EXPECT_EQ(volume["pads"][0]["b"]["offset"].get<uint64_t>() + volume["pads"][0]["b"]["size"].get<uint64_t>(),
                  file["b"]["offset"])
            << "the pad lies right before the file it aligns";
      } else {
        // The only other file listed is the one whose enclosed PEI volume gained the PEIM.
        EXPECT_EQ(file["status"], "volume differs") << "only the file holding the PEI volume: " << file.dump();
      }
    }
  }
}

TEST_F(DiffOvmf, RemovingTheInsertedFileGivesBackTheSameContent) {
  const RunResult removed = RunTool(
      {"fd", "remove", "--in", dir_ / "with.fd", "--name", Registry(fvsample::kNewName), "--out", dir_ / "back.fd"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  const nlohmann::json report = Diff("ovmf.fd", "back.fd", 0);
  EXPECT_EQ(report["same_content"], true);
  // Removal restores the content, but the re-encoded LZMA stream keeps the bytes from matching.
  EXPECT_EQ(report["identical"], false) << "the LZMA stream is encoded anew";
  EXPECT_EQ(report["counts"], Counts(0, 0, 1, 0));
  EXPECT_EQ(report["summary"], "the same content, 1 file encoded differently");
}

TEST_F(DiffOvmf, ReplacingThePe32ByTheTeChangesTheFile) {
  const RunResult replaced =
      RunTool({"fd", "replace", "--in", dir_ / "with.fd", "--ffs", dir_ / "te.ffs", "--out", dir_ / "te.fd"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  const nlohmann::json report = Diff("with.fd", "te.fd", 1);
  EXPECT_EQ(report["counts"]["files_changed"], 1);
  EXPECT_EQ(report["counts"]["files_added"], 0);
  bool found = false;
  for (const nlohmann::json& volume : report["volumes"]) {
    for (const nlohmann::json& file : volume["files"]) {
      if (file["name"] == Registry(fvsample::kNewName)) {
        found = true;
        EXPECT_EQ(file["status"], "changed");
        EXPECT_EQ(file["content"], "changed");
        // Side a holds the PE32 form and side b the TE form; the depex and UI sections are the
        // same on both.
        EXPECT_EQ(file["sections"]["a"], nlohmann::json({"PEI depex", "PE32", "UI"}));
        EXPECT_EQ(file["sections"]["b"], nlohmann::json({"PEI depex", "TE", "UI"}));
      }
    }
  }
  EXPECT_TRUE(found) << report.dump(2);
}

}  // namespace
}  // namespace tooltest
