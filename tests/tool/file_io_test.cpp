// Reading inputs and writing the one output: whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/tool/tool_fixture.h"
#include "tools/file_io.h"
#include "tools/tool_error.h"

namespace tooltest {
namespace {

TEST(FileIo, NewFileFollowsTheUmask) {
  ScratchDir dir;
  const mode_t previous = umask(027);
  peimrun::WriteFileAtomically(dir / "new.bin", std::vector<uint8_t>{1, 2, 3});
  umask(previous);
  struct stat info {};
  ASSERT_EQ(stat((dir / "new.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(dir / "new.bin"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FileIo, FailedWriteLeavesNothing) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  EXPECT_THROW(peimrun::WriteFileAtomically(dir / "sub", std::vector<uint8_t>{1}), peimrun::RuntimeError);
  EXPECT_THROW(peimrun::WriteFileAtomically(dir / "missing/out.bin", std::vector<uint8_t>{1}), peimrun::RuntimeError);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
}

TEST(FileIo, OversizedInputIsRefused) {
  ScratchDir dir;
  const int fd = open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(peimrun::kLargestInputFile + 1)), 0);
  close(fd);
  try {
    peimrun::ReadInputFile(dir / "big.bin", "display table");
    ADD_FAILURE() << "an oversized file was read";
  } catch (const peimrun::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("larger than 64 MiB"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tooltest
