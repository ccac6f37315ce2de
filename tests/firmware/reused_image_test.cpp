// A boot that fails on an image the cache gave names the cache entry and how to clear it; one
// that fails on an image made now does not. QEMU is a script of that name first on PATH that
// ends at once, as a firmware that never reaches the stand-in would.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/firmware/firmware_files.h"
#include "tools/qemu/ovmf_boot.h"

namespace peimrun {
namespace {

namespace fs = std::filesystem;

const fs::path kPeimRun = PEIM_RUN_PATH;

TEST(ReusedImage, AFailedBootNamesTheCacheEntry) {
  if (!FindFirmwareFiles(kPeimRun.parent_path())) {
    GTEST_SKIP() << "no FFS files beside " << kPeimRun << ": run `make firmware`";
  }
  if (!fs::exists(kDefaultOvmfCode) || !fs::exists(kDefaultOvmfVars)) {
    GTEST_SKIP() << "no 32-bit OVMF in /usr/share/OVMF: run tools/install-deps.sh";
  }
  testsupport::ScratchDir dir;
  fs::create_directories(dir / "bin");
  const fs::path qemu = fs::path(dir / "bin") / qemurun::kQemuProgram;
  const std::string script = "#!/bin/sh\nexit 0\n";
  testsupport::WriteBytes(qemu, std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(qemu, fs::perms::owner_all);
  const std::string table = dir / "table.bin";
  ASSERT_EQ(std::system((kPeimRun.string() + " sample-table --out '" + table + "' > /dev/null").c_str()), 0);

  auto run = [&](const std::string& err) {
    const std::string command = "PATH='" + (dir / "bin") + "':\"$PATH\" '" + kPeimRun.string() + "' firmware --vbt '" +
                                table + "' --board-id 4 --board-sub-id 96 --power-on-delay 9 " + "--cache '" +
                                (dir / "cache") + "' > /dev/null 2> '" + err + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(dir / "first.txt"), 1);
  const std::string first = testsupport::ReadText(dir / "first.txt");
  EXPECT_EQ(first.find("came from the cache"), std::string::npos) << first;
  // Entries are named by content: the one .fd file the folder holds.
  std::string entry;
  for (const auto& item : fs::directory_iterator(dir / "cache")) {
    if (item.path().extension() == ".fd") {
      EXPECT_TRUE(entry.empty()) << item.path();
      entry = item.path().string();
    }
  }
  ASSERT_FALSE(entry.empty()) << first;

  EXPECT_EQ(run(dir / "second.txt"), 1);
  const std::string second = testsupport::ReadText(dir / "second.txt");
  EXPECT_NE(second.find("reusing the prepared firmware image '" + entry + "'"), std::string::npos) << second;
  EXPECT_NE(second.find("; the firmware image came from the cache: '" + entry +
                        "' (delete it, or give --cache another folder, to prepare it again)"),
            std::string::npos)
      << second;
}

}  // namespace
}  // namespace peimrun
