// Reading inputs and writing the one output: whole or not at all, through links to what
// they name, and straight into a device or a FIFO rather than over it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "tests/tool/tool_fixture.h"
#include "tools/shared/input_edit.h"
#include "tools/shared/input_file.h"
#include "tools/shared/output_file.h"
#include "tools/shared/tool_error.h"

namespace tooltest {
namespace {

const std::vector<uint8_t> kBytes = {'n', 'e', 'w', 0, 0xFF};
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

// Every path under the scratch directory, relative to it and with no link followed, so that
// a temporary file left in a subdirectory shows too.
std::set<std::string> AllNames(const ScratchDir& dir) {
  std::set<std::string> names;
  const std::filesystem::path root = dir / "";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(entry.path().lexically_relative(root).string());
  }
  return names;
}

std::string LinkText(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof(target));
  return length < 0 ? "(not a link)" : std::string(target, static_cast<size_t>(length));
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(FileIo, NewFileFollowsTheUmask) {
  ScratchDir dir;
  const mode_t previous = umask(027);
  peimrun::WriteFileAtomically(dir / "new.bin", std::vector<uint8_t>{1, 2, 3});
  umask(previous);
  EXPECT_EQ(ModeOf(dir / "new.bin") & 07777, 0640u);
  EXPECT_EQ(ReadBytes(dir / "new.bin"), (std::vector<uint8_t>{1, 2, 3}));
}

struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link -> target text; "@" is the scratch directory
  std::string out;
  std::string file;  // the regular file the bytes must reach
  bool file_exists;  // with mode 0640 and old bytes; otherwise created with 0666 less the umask
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class FileIoLinkTest : public ::testing::TestWithParam<LinkCase> {};

// The bytes land in the file the links lead to; every link stays the link it was.
TEST_P(FileIoLinkTest, WritesWhatTheLinksName) {
  const LinkCase& c = GetParam();
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  auto expand = [&](const std::string& text) { return text[0] == '@' ? dir / text.substr(1) : text; };
  for (const auto& [link, target] : c.links) {
    ASSERT_EQ(symlink(expand(target).c_str(), (dir / link).c_str()), 0) << link;
  }
  if (c.file_exists) {
    WriteBytes(dir / c.file, kOld);
    ASSERT_EQ(chmod((dir / c.file).c_str(), 0640), 0);
  }
  std::set<std::string> expectedNames = AllNames(dir);
  expectedNames.insert(c.file);

  const mode_t previous = umask(022);
  peimrun::WriteFileAtomically(dir / c.out, kBytes);
  umask(previous);

  EXPECT_EQ(ReadBytes(dir / c.file), kBytes);
  EXPECT_TRUE(S_ISREG(ModeOf(dir / c.file)));
  EXPECT_EQ(ModeOf(dir / c.file) & 07777, c.file_exists ? 0640u : 0644u);
  for (const auto& [link, target] : c.links) {
    EXPECT_TRUE(S_ISLNK(ModeOf(dir / link))) << link << " is no longer a link";
    EXPECT_EQ(LinkText(dir / link), expand(target));
  }
  EXPECT_EQ(AllNames(dir), expectedNames) << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(
    Links, FileIoLinkTest,
    ::testing::Values(LinkCase{"LinkToFile", {{"out", "real"}}, "out", "real", true},
                      LinkCase{"AbsoluteLink", {{"out", "@sub/real"}}, "out", "sub/real", true},
                      LinkCase{"RelativeLinkIntoSubdirectory", {{"out", "sub/real"}}, "out", "sub/real", true},
                      LinkCase{"RelativeLinkFromSubdirectory", {{"sub/out", "../real"}}, "sub/out", "real", true},
                      LinkCase{"ChainOfLinks", {{"a", "b"}, {"b", "sub/c"}, {"sub/c", "../real"}}, "a", "real", true},
                      LinkCase{"DanglingLink", {{"out", "new.bin"}}, "out", "new.bin", false},
                      LinkCase{"DanglingChain", {{"a", "b"}, {"b", "sub/new.bin"}}, "a", "sub/new.bin", false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A reader holds the FIFO open (O_RDWR, non-blocking), so the writer's open does not wait.
TEST(FileIo, FifoIsWrittenIntoNotReplaced) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (dir / "link").c_str()), 0);
  const int reader = open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  for (const char* out : {"fifo", "link"}) {
    peimrun::WriteFileAtomically(dir / out, kBytes);
    std::vector<uint8_t> got(64);
    const ssize_t length = read(reader, got.data(), got.size());
    ASSERT_GE(length, 0) << std::strerror(errno);
    got.resize(static_cast<size_t>(length));
    EXPECT_EQ(got, kBytes) << out;
  }
  close(reader);
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "fifo")));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link")));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"fifo", "link"}));
}

// /dev/stdout when standard output is a pipe: a link of /proc whose target text
// ("pipe:[N]") names no file, which only the kernel can follow.
TEST(FileIo, PipeBehindAProcLinkIsWrittenInto) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  peimrun::WriteFileAtomically("/proc/self/fd/" + std::to_string(ends[1]), kBytes);
  close(ends[1]);
  std::vector<uint8_t> got(64);
  const ssize_t length = read(ends[0], got.data(), got.size());
  close(ends[0]);
  ASSERT_GE(length, 0) << std::strerror(errno);
  got.resize(static_cast<size_t>(length));
  EXPECT_EQ(got, kBytes);
}

// A node like /dev/null (character device 1:3): only root may make one.
TEST(FileIo, CharacterDeviceIsWrittenIntoNotReplaced) {
  ScratchDir dir;
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (mknod: " << std::strerror(errno) << ")";
  }
  ASSERT_EQ(symlink("null", (dir / "link").c_str()), 0);
  for (const char* out : {"null", "link"}) {
    peimrun::WriteFileAtomically(dir / out, kBytes);
    struct stat info {};
    ASSERT_EQ(lstat((dir / "null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << out;
    EXPECT_EQ(info.st_rdev, makedev(1, 3)) << out;
  }
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link")));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"link", "null"}));
}

struct RefusalCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;
  std::string out;
  const char* fragment;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FileIoRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Nothing is written, created or left behind, and the error says why.
TEST_P(FileIoRefusalTest, ThrowsAndLeavesEverythingAsItWas) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  WriteBytes(dir / "sub/kept", kOld);
  for (const auto& [link, target] : c.links) {
    ASSERT_EQ(symlink(target.c_str(), (dir / link).c_str()), 0) << link;
  }
  const std::set<std::string> before = AllNames(dir);
  try {
    peimrun::WriteFileAtomically(c.out.empty() ? "" : dir / c.out, kBytes);
    ADD_FAILURE() << "the write succeeded";
  } catch (const peimrun::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
  }
  EXPECT_EQ(AllNames(dir), before);
  EXPECT_EQ(ReadBytes(dir / "sub/kept"), kOld);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FileIoRefusalTest,
    ::testing::Values(
        RefusalCase{"Directory", {}, "sub", "it is a directory"},
        RefusalCase{"LinkToDirectory", {{"out", "sub"}}, "out", "it is a directory"},
        RefusalCase{"MissingDirectory", {}, "missing/out.bin", "/missing' does not exist"},
        RefusalCase{
            "DanglingLinkIntoMissingDirectory", {{"out", "missing/new.bin"}}, "out", "/missing' does not exist"},
        RefusalCase{"TrailingSlash", {}, "sub/", "not a file name"}, RefusalCase{"Empty", {}, "", "not a file name"},
        RefusalCase{"LinkLoop", {{"a", "b"}, {"b", "a"}}, "a", "Too many levels of symbolic links"},
        RefusalCase{"ThroughAFile", {}, "sub/kept/out.bin", "Not a directory"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(FileIo, SocketIsRefused) {
  ScratchDir dir;
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir / "socket";
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_THROW(peimrun::WriteFileAtomically(path, kBytes), peimrun::RuntimeError);
  close(listener);
  EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"socket"}));
}

TEST(FileIo, SameFileFollowsLinksAndSpellings) {
  ScratchDir dir;
  WriteBytes(dir / "a", kOld);
  WriteBytes(dir / "other", kOld);
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
  std::filesystem::create_directory(dir / "sub");
  EXPECT_TRUE(peimrun::SameFile(dir / "a", dir / "a"));
  EXPECT_TRUE(peimrun::SameFile(dir / "a", dir / "hard"));
  EXPECT_TRUE(peimrun::SameFile(dir / "soft", dir / "a"));
  EXPECT_TRUE(peimrun::SameFile(dir / "sub/../a", dir / "./a"));
  EXPECT_FALSE(peimrun::SameFile(dir / "a", dir / "other"));
  EXPECT_FALSE(peimrun::SameFile(dir / "a", dir / "missing"));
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

// The temporary file is named after OUT (tool_process_tests sees the name); a name at the
// limit of a directory entry is cut to fit it.
TEST(FileIo, TemporaryNameFitsBesideTheLongestName) {
  ScratchDir dir;
  const std::string longest(NAME_MAX, 'n');
  peimrun::WriteFileAtomically(dir / longest, kBytes);
  EXPECT_EQ(ReadBytes(dir / longest), kBytes);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{longest}));
}

TEST(FileIo, StandardOutputIsRecognised) {
  ScratchDir dir;
  WriteBytes(dir / "file.bin", kOld);
  EXPECT_TRUE(peimrun::IsStandardOutput("-"));
  EXPECT_FALSE(peimrun::IsStandardOutput(dir / "file.bin"));
  EXPECT_FALSE(peimrun::IsStandardOutput(dir / "absent.bin"));
  EXPECT_FALSE(peimrun::IsStandardOutput("./-"));
}

// A user other than root and nobody, to stand for "another user" when the test runs as root;
// it needs no account.
constexpr uid_t kOtherUser = 54321;
constexpr gid_t kOtherGroup = 54321;

struct OwnerCase {
  const char* name;
  mode_t before;
  mode_t after;  // set-id bits cleared, everything else kept
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class FileIoOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

// Root rewriting another user's file leaves it that user's, with its permission bits, less
// the set-id bits that belonged to the old content.
TEST_P(FileIoOwnerTest, RewriteKeepsOwnerGroupAndBits) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  const OwnerCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir / "owned.bin";
  WriteBytes(file, kOld);
  ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(chmod(file.c_str(), c.before), 0);
  peimrun::WriteFileAtomically(file, kBytes);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(ReadBytes(file), kBytes);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(info.st_gid, kOtherGroup);
  EXPECT_EQ(info.st_mode & 07777, c.after);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileIoOwnerTest,
                         ::testing::Values(OwnerCase{"SetIdProgram", 06755, 0755},
                                           OwnerCase{"PrivateStore", 0600, 0600},
                                           OwnerCase{"SetGroupIdOnly", 02640, 0640},
                                           OwnerCase{"StickyKept", 01644, 01644}),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

// A user who may write another user's file (it is group-writable) cannot give a new file that
// owner: refused, the file untouched, the message naming the owner and the way on.
TEST(FileIo, RewriteThatWouldChangeTheOwnerIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "setting up another user's group-writable file needs root";
  }
  ScratchDir dir;
  ASSERT_EQ(chmod((dir / "").c_str(), 0777), 0);
  const std::string file = dir / "shared.bin";
  WriteBytes(file, kOld);
  const passwd* nobody = getpwnam("nobody");
  const uid_t owner = nobody != nullptr ? nobody->pw_uid : kOtherUser + 1;
  ASSERT_EQ(chown(file.c_str(), owner, kOtherGroup), 0);
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string message = "no error";
    if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0) {
      message = "cannot drop privileges";
    } else {
      try {
        peimrun::WriteFileAtomically(file, kBytes);
      } catch (const std::exception& error) {
        message = error.what();
      }
    }
    const ssize_t ignored = write(pipeFds[1], message.data(), message.size());
    (void)ignored;
    _exit(0);
  }
  close(pipeFds[1]);
  const std::string message = ReadAllAndClose(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);

  EXPECT_NE(message.find("cannot write '" + file + "': it belongs to user "), std::string::npos) << message;
  EXPECT_NE(message.find(std::to_string(owner)), std::string::npos) << message;
  EXPECT_NE(message.find("nothing written"), std::string::npos) << message;
  EXPECT_NE(message.find("--out"), std::string::npos) << message;
  EXPECT_EQ(ReadBytes(file), kOld);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"shared.bin"}));
}

// Another edit holds the lock past the wait: refused with one line that names the file.
TEST(InputEdit, WaitsABoundedTimeForTheLock) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", kOld);
  const int holder = open((dir / "in.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  try {
    const peimrun::InputEdit edit(dir / "in.bin", "variable store file", dir / "in.bin",
                                  std::chrono::milliseconds(200));
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const peimrun::RuntimeError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot lock variable store file '" + dir / "in.bin" +
                                             "': another program has been editing it for 200 ms; nothing written");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  close(holder);
  const peimrun::InputEdit edit(dir / "in.bin", "variable store file", dir / "in.bin", std::chrono::milliseconds(0));
  EXPECT_EQ(edit.bytes(), kOld);
}

// Edits of one input into other files share its lock: they run side by side, while an edit in
// place waits for them (and they for it).
TEST(InputEdit, EditsIntoOtherFilesShareTheLockThatAnEditInPlaceWaitsFor) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", kOld);
  const auto none = std::chrono::milliseconds(0);
  std::optional<peimrun::InputEdit> first;
  std::optional<peimrun::InputEdit> second;
  first.emplace(dir / "in.bin", "firmware image", dir / "a.bin", none);
  second.emplace(dir / "in.bin", "firmware image", dir / "b.bin", none);
  EXPECT_EQ(second->bytes(), kOld);
  EXPECT_THROW(peimrun::InputEdit(dir / "in.bin", "firmware image", dir / "in.bin", none), peimrun::RuntimeError);
  first.reset();
  EXPECT_THROW(peimrun::InputEdit(dir / "in.bin", "firmware image", dir / "in.bin", none), peimrun::RuntimeError);
  second.reset();
  const peimrun::InputEdit inPlace(dir / "in.bin", "firmware image", dir / "in.bin", none);
  EXPECT_THROW(peimrun::InputEdit(dir / "in.bin", "firmware image", dir / "c.bin", none), peimrun::RuntimeError);
}

// An edit that waited while another replaced the file edits the new file, not the one it
// first opened: what the other wrote is what it reads.
TEST(InputEdit, AWaitingEditReadsWhatTheOneBeforeWrote) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", kOld);
  std::optional<peimrun::InputEdit> first;
  first.emplace(dir / "in.bin", "table", dir / "in.bin");
  std::atomic<bool> read{false};
  std::vector<uint8_t> second;
  std::thread waiting([&] {
    second = peimrun::InputEdit(dir / "in.bin", "table", dir / "in.bin").bytes();
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first->Commit(dir / "in.bin", kBytes);
  // The first edit's lock, on the file it replaced, goes only with the edit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read);
  first.reset();
  waiting.join();
  EXPECT_EQ(second, kBytes);
}

struct ChangeCase {
  const char* name;
  std::function<void(const ScratchDir&)> change;  // what a program that takes no lock does
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class InputEditChangeTest : public ::testing::TestWithParam<ChangeCase> {};

// An input changed behind the edit's back is not overwritten with a result made from what it
// held before: refused, OUT untouched.
TEST_P(InputEditChangeTest, RefusesToCommit) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", kOld);
  const peimrun::InputEdit edit(dir / "in.bin", "table", dir / "in.bin");
  GetParam().change(dir);
  const std::set<std::string> names = dir.Names();
  try {
    edit.Commit(dir / "in.bin", kBytes);
    ADD_FAILURE() << "committed over a changed input";
  } catch (const peimrun::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("table '" + dir / "in.bin" + "' changed while it was being edited ("),
              std::string::npos)
        << error.what();
  }
  EXPECT_NE(ReadBytes(dir / "in.bin"), kBytes);
  EXPECT_EQ(dir.Names(), names);
}

void RewriteInPlace(const ScratchDir& dir, const std::vector<uint8_t>& bytes) {
  std::ofstream file(dir / "in.bin", std::ios::binary | std::ios::in | std::ios::out);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Changes, InputEditChangeTest,
                         ::testing::Values(ChangeCase{"SameSizeOtherBytes",
                                                      [](const ScratchDir& d) {
                                                        RewriteInPlace(d, {'O', 'L', 'D'});
                                                      }},
                                           ChangeCase{"Longer",
                                                      [](const ScratchDir& d) {
                                                        RewriteInPlace(d, {'o', 'l', 'd', 'e', 'r'});
                                                      }},
                                           ChangeCase{"Replaced",
                                                      [](const ScratchDir& d) {
                                                        WriteBytes(d / "new.bin", kOld);
                                                        std::filesystem::rename(d / "new.bin", d / "in.bin");
                                                      }}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
