// What `peim-run firmware` hands QEMU and what it writes, seen from a script of QEMU's name
// first on PATH: it records its arguments and copies the code image it was given, after
// when asked (a file "plant" in the scratch folder), renaming other bytes over every image in
// the cache folder (as a second run preparing an entry of that name would). Each run prepares a whole OVMF image.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/firmware/firmware_files.h"
#include "tools/qemu/ovmf_boot.h"

namespace peimrun {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::ReadText;
using testsupport::WriteBytes;

const fs::path kPeimRun = PEIM_RUN_PATH;

std::string Word(const std::string& text) { return "'" + text + "'"; }

class BootInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FindFirmwareFiles(kPeimRun.parent_path())) {
      GTEST_SKIP() << "no FFS files beside " << kPeimRun << ": run `make firmware`";
    }
    if (!fs::exists(kDefaultOvmfCode) || !fs::exists(kDefaultOvmfVars)) {
      GTEST_SKIP() << "no 32-bit OVMF in /usr/share/OVMF: run tools/install-deps.sh";
    }
    fs::create_directories(dir_ / "bin");
    ASSERT_EQ(
        std::system((kPeimRun.string() + " sample-table --out " + Word(dir_ / "vbt.bin") + " > /dev/null").c_str()), 0);
    Qemu("exit 0\n");
  }

  // QEMU's stand-in: its arguments to args.txt, the code image it was given to booted.fd, then `tail`.
  void Qemu(const std::string& tail) {
    const fs::path qemu = fs::path(dir_ / "bin") / qemurun::kQemuProgram;
    const std::string script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > \"$PEIM_TEST_DIR/args.txt\"\n"
        "for a in \"$@\"; do case \"$a\" in *unit=0*) f=\"${a#*file.filename=}\"; f=\"${f#*file=}\";; esac; done\n"
        "[ -f \"$PEIM_TEST_DIR/plant\" ] && for e in \"$PEIM_TEST_CACHE\"/*.fd; do\n"
        "  printf planted > \"$e.x\" && mv \"$e.x\" \"$e\"; done\n"
        "cp \"$f\" \"$PEIM_TEST_DIR/booted.fd\"\n" +
        tail;
    WriteBytes(qemu, std::vector<uint8_t>(script.begin(), script.end()));
    fs::permissions(qemu, fs::perms::owner_all);
  }

  // Runs firmware in the scratch folder with `options`; standard error to err.txt.
  int Run(const std::string& options, const std::string& cache = "cache") {
    fs::remove(dir_ / "args.txt");
    fs::remove(dir_ / "booted.fd");
    const std::string command = "cd " + Word(dir_ / "") + " && PATH=" + Word(dir_ / "bin") +
                                ":\"$PATH\" PEIM_TEST_DIR=" + Word(dir_ / "") +
                                " PEIM_TEST_CACHE=" + Word(dir_ / cache) + " " + Word(kPeimRun.string()) +
                                " firmware --vbt vbt.bin --board-id 4 --board-sub-id 96 --power-on-delay 9 " + options +
                                " > /dev/null 2> err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Err() const { return ReadText(dir_ / "err.txt"); }
  bool QemuRan() const { return fs::exists(dir_ / "args.txt"); }

  testsupport::ScratchDir dir_;
};

// The reused entry's bytes, checked, are the bytes booted: an entry renamed over once the
// check is done is not what QEMU reads.
TEST_F(BootInputsTest, AReusedImageBootsTheBytesChecked) {
  EXPECT_EQ(Run("--cache cache"), 1);
  std::vector<fs::path> entries;
  for (const auto& item : fs::directory_iterator(dir_ / "cache")) {
    if (item.path().extension() == ".fd") {
      entries.push_back(item.path());
    }
  }
  ASSERT_EQ(entries.size(), 1u) << Err();
  const std::vector<uint8_t> prepared = ReadBytes(entries[0]);
  WriteBytes(dir_ / "plant", {});
  EXPECT_EQ(Run("--cache cache"), 1);
  ASSERT_NE(Err().find("reusing the prepared firmware image"), std::string::npos) << Err();
  EXPECT_EQ(ReadBytes(dir_ / "booted.fd"), prepared);
  EXPECT_EQ(ReadText(dir_ / "args.txt").find(fs::path(dir_ / "cache").string()), std::string::npos);
}

// A colon in --cache or --keep never makes a protocol of a path: every file QEMU gets is an
// absolute local one, and the flash drives name the file driver.
TEST_F(BootInputsTest, ColonsInTheFoldersStayLocalFiles) {
  EXPECT_EQ(Run("--cache http:cache --keep nbd:keep", "http:cache"), 1);
  ASSERT_TRUE(QemuRan()) << Err();
  const std::string args = ReadText(dir_ / "args.txt");
  size_t drives = 0;
  for (size_t at = args.find("if=pflash"); at != std::string::npos; at = args.find("if=pflash", at + 1)) {
    const std::string line = args.substr(at, args.find('\n', at) - at);
    EXPECT_NE(line.find("file.driver=file,file.filename=" + fs::path(dir_ / "nbd:keep").string() + "/"),
              std::string::npos)
        << line;
    ++drives;
  }
  EXPECT_EQ(drives, 2u) << args;
  EXPECT_EQ(ReadBytes(dir_ / "booted.fd"), ReadBytes(fs::path(dir_ / "nbd:keep") / "code.fd"));
}

struct InputCase {
  const char* name;
  const char* options;
  const char* input;  // which must keep its bytes
  const char* refusal;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class WrittenInputTest : public BootInputsTest, public ::testing::WithParamInterface<InputCase> {};

// --out that is an input, whatever its spelling, and a --keep folder whose files would be
// inputs, are refused before anything boots; the input keeps its bytes.
TEST_P(WrittenInputTest, IsRefusedAndKeepsItsBytes) {
  if (IsSkipped()) {
    return;
  }
  fs::copy_file(kDefaultOvmfVars, dir_ / "v.fd");
  fs::copy_file(kDefaultOvmfCode, dir_ / "c.fd");
  fs::create_directories(dir_ / "k");
  fs::copy_file(kDefaultOvmfCode, dir_ / "k/code.fd");
  const std::vector<uint8_t> before = ReadBytes(dir_ / GetParam().input);
  EXPECT_EQ(Run(std::string("--cache cache ") + GetParam().options), 2) << Err();
  EXPECT_EQ(ReadBytes(dir_ / GetParam().input), before);
  EXPECT_FALSE(QemuRan());
  EXPECT_NE(Err().find(GetParam().refusal), std::string::npos) << Err();
}

INSTANTIATE_TEST_SUITE_P(
    BootInputs, WrittenInputTest,
    ::testing::Values(InputCase{"OutIsVars", "--out v.fd --vars ./v.fd", "v.fd", "--out 'v.fd' is the input --vars"},
                      InputCase{"OutIsCode", "--out ./c.fd --code c.fd", "c.fd", "--out './c.fd' is the input --code"},
                      InputCase{"OutIsTheTable", "--out ./vbt.bin", "vbt.bin", "is the input --vbt"},
                      InputCase{"KeepWouldWriteTheCode", "--code k/code.fd --keep k", "k/code.fd",
                                "--keep 'k' would write 'k/code.fd', which is the input --code"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// --vars in the folder --keep names is never written: the boot's variables image is a copy,
// named as such.
TEST_F(BootInputsTest, KeepNeverWritesOverTheVariablesImage) {
  fs::create_directories(dir_ / "k");
  fs::copy_file(kDefaultOvmfVars, dir_ / "k/vars.fd");
  const std::vector<uint8_t> before = ReadBytes(dir_ / "k/vars.fd");
  EXPECT_EQ(Run("--cache cache --vars k/vars.fd --keep k"), 1);
  ASSERT_TRUE(QemuRan()) << Err();
  EXPECT_EQ(ReadBytes(dir_ / "k/vars.fd"), before);
  EXPECT_TRUE(fs::exists(dir_ / "k/vars-copy.fd"));
}

// A link where --keep's files go is not written through: the run stops, saying which.
TEST_F(BootInputsTest, KeepWritesThroughNoLink) {
  for (const char* name : {"vars-copy.fd", "debugcon.log", "firmware-table.bin"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / "k");
    fs::create_directories(dir_ / "k");
    WriteBytes(dir_ / "theirs.txt", {'t'});
    fs::create_symlink(dir_ / "theirs.txt", fs::path(dir_ / "k") / name);
    EXPECT_EQ(Run("--cache cache --keep k"), 1);
    EXPECT_EQ(ReadText(dir_ / "theirs.txt"), "t");
    EXPECT_TRUE(fs::is_symlink(fs::path(dir_ / "k") / name));
    if (std::string(name) != "firmware-table.bin") {  // written only after a whole boot
      EXPECT_NE(Err().find("it is a symbolic link, which peim-run never makes"), std::string::npos) << Err();
    }
  }
}

// A variables image QEMU would not map is refused before the boot, with QEMU's rule.
TEST_F(BootInputsTest, VariablesImagesQemuWouldNotMapAreRefusedBeforeTheBoot) {
  struct Case {
    const char* name;
    size_t size;
    const char* refusal;
  };
  for (const Case& c : {Case{"NotWholeBlocks", 541696, "541696 bytes, where QEMU's flash takes a non-zero multiple"},
                        Case{"TooLargeWithTheCode", 8u << 20, "more than the 8 MiB QEMU's machine maps"}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> vars = ReadBytes(kDefaultOvmfVars);
    vars.resize(c.size, 0xFF);
    WriteBytes(dir_ / "big.fd", vars);
    EXPECT_EQ(Run("--cache cache --vars big.fd"), 1);
    EXPECT_FALSE(QemuRan());
    EXPECT_NE(Err().find(c.refusal), std::string::npos) << Err();
    EXPECT_EQ(Err().find("came from the cache"), std::string::npos) << Err();
  }
}

// QEMU's own reason reaches the error when it ends before the firmware starts, and a reused
// image is not blamed for it.
TEST_F(BootInputsTest, QemusOwnReasonIsTheError) {
  Qemu("echo 'qemu-system-x86_64: cannot map the flash: out of luck' >&2\nexit 1\n");
  EXPECT_EQ(Run("--cache cache"), 1);
  Qemu("echo 'qemu-system-x86_64: cannot map the flash: out of luck' >&2\nexit 1\n");
  EXPECT_EQ(Run("--cache cache"), 1);
  const std::string err = Err();
  EXPECT_NE(err.find("QEMU ended before the firmware started (exit status 1: qemu-system-x86_64: cannot map the "
                     "flash: out of luck)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("came from the cache"), std::string::npos) << err;
}

}  // namespace
}  // namespace peimrun
