// The built peim-run as a process, where what matters lies outside the program: several
// copies editing one file at once, the stream standard output is, a closed pipe, signals,
// the file-size limit, a user who may not write OUT.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/guids.h"
#include "tests/support/fv_samples.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/shared/efi_names.h"

namespace tooltest {
namespace {

const std::string kPeimRun = PEIM_RUN_PATH;
const std::string kLangGuid = "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";
constexpr const char* kTemporaryMark = ".peim-run-tmp-";

struct Finished {
  int status = -1;  // as waitpid gives it
  std::string out;  // standard output, when it was a pipe the test read
  std::string err;
};

int ExitCode(const Finished& f) { return WIFEXITED(f.status) ? WEXITSTATUS(f.status) : 128 + WTERMSIG(f.status); }

// Starts `command` (argv[0] first) with standard input /dev/null, standard output `out` and
// standard error `err` (file descriptors the child takes over), after `inChild` ran in it.
pid_t Start(const std::vector<std::string>& command, int out, int err, const std::function<void()>& inChild = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : command) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (inChild) {
      inChild();
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// `command` (argv[0] a path) with standard output read through a pipe and standard error
// through a file in `dir`.
Finished RunProgramAs(const std::vector<std::string>& command, const ScratchDir& dir,
                      const std::function<void()>& inChild = {}) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  const std::string errPath = dir / "stderr.txt";
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = Start(command, pipeFds[1], err, inChild);
  close(pipeFds[1]);
  close(err);
  Finished finished;
  finished.out = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  waitpid(pid, &finished.status, 0);
  const std::vector<uint8_t> errBytes = ReadBytes(errPath);
  finished.err.assign(errBytes.begin(), errBytes.end());
  std::filesystem::remove(errPath);
  return finished;
}

// peim-run with `args`, as RunProgramAs runs it.
Finished RunProgram(const ScratchDir& dir, const std::vector<std::string>& args,
                    const std::function<void()>& inChild = {}) {
  std::vector<std::string> command = {kPeimRun};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgramAs(command, dir, inChild);
}

std::vector<std::string> Leftovers(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.Names()) {
    if (name.find(kTemporaryMark) != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Eight writers of one store, in place and at once, each its own variable: every one of them
// is in the store afterwards, because each edit waits for the one before it and reads what
// it wrote.
TEST(Processes, ConcurrentInPlaceSetsAllSurvive) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 3;
  ScratchDir dir;
  WriteBytes(dir / "data.bin", {1, 2, 3, 4});
  for (int round = 0; round < kRounds; ++round) {
    WriteBytes(dir / "vars.fd", BuildVolume(BuildAuthStore({{}, 4096})));
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      writers.push_back(Start({kPeimRun, "vars", "set", "--in", dir / "vars.fd", "--out", dir / "vars.fd", "--name",
                               "Var" + std::to_string(i), "--guid", kLangGuid, "--data", dir / "data.bin"},
                              null, null));
      close(null);
    }
    for (const pid_t pid : writers) {
      int status = -1;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    const RunResult listed = RunTool({"vars", "list", dir / "vars.fd", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::set<std::string> names;
    const nlohmann::json report = nlohmann::json::parse(listed.out);
    for (const auto& record : report["records"]) {
      EXPECT_EQ(record["state"], 0x3F);
      names.insert(record["name"].get<std::string>());
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kWriters)) << "round " << round << ": a write was lost";
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

struct StdoutCase {
  const char* name;
  std::function<void(const ScratchDir&)> prepare;
  std::vector<std::string> args;  // "@name" is a path in the scratch directory; OUT comes last
  std::string expected;           // the file whose bytes must come out, "@name"
  std::string out;                // how OUT names standard output
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(const ScratchDir& dir, const std::string& arg) { return arg[0] == '@' ? dir / arg.substr(1) : arg; }

void StoreWithLang(const ScratchDir& dir) {
  WriteBytes(dir / "vars.fd", BuildVolume(BuildAuthStore({{{0x3F, u"Lang", {'e', 'n', 0}}}, 1024})));
  WriteBytes(dir / "data.bin", {'d', 'e', 0});
}

void Table(const ScratchDir& dir) { WriteBytes(dir / "in.vbt", BuildTable({})); }

// The board-shaped image, and an FFS file named as its PEIM.
void BoardImage(const ScratchDir& dir) {
  WriteBytes(dir / "board.fd", fvsample::BoardImage());
  WriteBytes(dir / "new.ffs", fvsample::NewPeimFile(fvsample::kPeimName));
}

class StdoutTest : public ::testing::TestWithParam<StdoutCase> {};

// OUT written to standard output carries OUT's bytes and nothing else; the report goes to
// standard error. The same command with a file OUT gives the bytes to compare.
TEST_P(StdoutTest, CarriesOnlyTheOutputsBytes) {
  const StdoutCase& c = GetParam();
  ScratchDir dir;
  c.prepare(dir);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    args.push_back(Expand(dir, arg));
  }
  std::vector<std::string> toFile = args;
  toFile.push_back(dir / "expected.bin");
  const Finished reference = RunProgram(dir, toFile);
  ASSERT_EQ(ExitCode(reference), 0) << reference.err;
  ASSERT_FALSE(reference.out.empty());

  args.push_back(c.out);
  const Finished piped = RunProgram(dir, args);
  EXPECT_EQ(ExitCode(piped), 0) << piped.err;
  EXPECT_EQ(Bytes(piped.out), ReadBytes(dir / "expected.bin"));
  EXPECT_NE(piped.err.find(c.out), std::string::npos) << "no report on standard error: " << piped.err;
  EXPECT_TRUE(Leftovers(dir).empty());
}

#define VARS_SET "vars", "set", "--in", "@vars.fd", "--name", "Lang", "--guid", kLangGuid, "--data", "@data.bin"
#define VARS_NAMED "--in", "@vars.fd", "--name", "Lang", "--guid", kLangGuid
#define PATCH "patch", "--vbt", "@in.vbt", "--board-id", "4", "--board-sub-id", "96", "--power-on-delay", "50"

INSTANTIATE_TEST_SUITE_P(
    Commands, StdoutTest,
    ::testing::Values(
        StdoutCase{"VarsSet", StoreWithLang, {VARS_SET, "--out"}, "", "/dev/stdout"},
        StdoutCase{"VarsSetJson", StoreWithLang, {VARS_SET, "--json", "--out"}, "", "/dev/stdout"},
        StdoutCase{"VarsSetProcFd", StoreWithLang, {VARS_SET, "--out"}, "", "/proc/self/fd/1"},
        StdoutCase{"VarsSetDash", StoreWithLang, {VARS_SET, "--out"}, "", "-"},
        StdoutCase{"VarsDelete", StoreWithLang, {"vars", "delete", VARS_NAMED, "--out"}, "", "/dev/stdout"},
        StdoutCase{"VarsGet", StoreWithLang, {"vars", "get", VARS_NAMED, "--out"}, "", "/dev/stdout"},
        StdoutCase{"Convert", StoreWithLang, {"convert", "--in", "@vars.fd", "--out"}, "", "/dev/stdout"},
        StdoutCase{"Patch", Table, {PATCH, "--out"}, "", "/dev/stdout"},
        StdoutCase{"PatchJson", Table, {PATCH, "--json", "--out"}, "", "-"},
        StdoutCase{"SampleTable", [](const ScratchDir&) {}, {"sample-table", "--out"}, "", "-"},
        StdoutCase{
            "FdReplace", BoardImage, {"fd", "replace", "--in", "@board.fd", "--ffs", "@new.ffs", "--out"}, "", "-"},
        StdoutCase{"FdRemoveJson",
                   BoardImage,
                   {"fd", "remove", "--in", "@board.fd", "--name", "{A0000002-1111-2222-0304-05060708090A}", "--json",
                    "--out"},
                   "",
                   "/dev/stdout"}),
    [](const ::testing::TestParamInfo<StdoutCase>& info) { return std::string(info.param.name); });

struct ShellRedirectCase {
  const char* name;
  const char* redirect;  // the shell's operator for the group's standard output
  std::string before;    // what the file holds before the shell opens it
  std::string out;       // how OUT names standard output; "@" is the file itself
};

void PrintTo(const ShellRedirectCase& c, std::ostream* os) { *os << c.name; }

class ShellRedirectTest : public ::testing::TestWithParam<ShellRedirectCase> {};

// Standard output redirected to a regular file by the shell, shared with the commands around
// peim-run: OUT written there lands at the stream's position, between what came before and
// what comes after, with what `>>` kept, and with the bytes `--out -` gives; nothing is
// renamed over the file, which the group's last line would then miss.
TEST_P(ShellRedirectTest, WritesAtTheStreamsPosition) {
  const ShellRedirectCase& c = GetParam();
  ScratchDir dir;
  const Finished reference = RunProgram(dir, {"sample-table", "--out", "-"});
  ASSERT_EQ(ExitCode(reference), 0) << reference.err;
  ASSERT_FALSE(reference.out.empty());

  const std::string file = dir / "f";
  WriteBytes(file, Bytes(c.before));
  const std::string out = c.out == "@" ? file : c.out;
  const std::string script =
      std::string("{ echo HEADER; \"$0\" sample-table --out \"$1\"; echo TRAILER; } ") + c.redirect + " \"$2\"";
  const Finished shell = RunProgramAs({"/bin/sh", "-c", script, kPeimRun, out, file}, dir);
  EXPECT_EQ(ExitCode(shell), 0) << shell.err;
  const std::vector<uint8_t> got = ReadBytes(file);
  const std::string kept = std::string(c.redirect) == ">>" ? c.before : "";
  const std::string expected = kept + "HEADER\n" + reference.out + "TRAILER\n";
  // Compared whole, reported by size: the table's bytes would fill the screen.
  EXPECT_TRUE(std::string(got.begin(), got.end()) == expected)
      << got.size() << " bytes, expected " << expected.size() << "; starts "
      << std::string(got.begin(), got.begin() + std::min<size_t>(got.size(), 20));
  EXPECT_TRUE(Leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, ShellRedirectTest,
    ::testing::Values(ShellRedirectCase{"TruncatedDevStdout", ">", "old content\n", "/dev/stdout"},
                      ShellRedirectCase{"TruncatedProcFd", ">", "old content\n", "/proc/self/fd/1"},
                      ShellRedirectCase{"TruncatedByItsName", ">", "old content\n", "@"},
                      ShellRedirectCase{"TruncatedDash", ">", "old content\n", "-"},
                      ShellRedirectCase{"AppendedDevStdout", ">>", "log line\n", "/dev/stdout"},
                      ShellRedirectCase{"AppendedByItsName", ">>", "log line\n", "@"}),
    [](const ::testing::TestParamInfo<ShellRedirectCase>& info) { return std::string(info.param.name); });

// `--version` belongs to the program, before any command (peim-run would otherwise take it as
// an option of `boot`): the version the build declares, and the commit built from, if any.
TEST(Processes, ProgramsPrintTheirVersionBeforeAnyCommand) {
  ScratchDir dir;
  const std::regex line(std::string("^(peim-run|peim-pack) ") +
                        std::regex_replace(PEIM_PROJECT_VERSION, std::regex("\\."), "\\.") +
                        "( \\(commit [0-9a-f]+(-dirty)?\\))?\n$");
  for (const std::string& program : {kPeimRun, std::string(PEIM_PACK_PATH)}) {
    const Finished ran = RunProgramAs({program, "--version"}, dir);
    EXPECT_EQ(ExitCode(ran), 0) << program << ": " << ran.err;
    EXPECT_TRUE(std::regex_match(ran.out, line)) << program << ": " << ran.out;
    EXPECT_EQ(ran.out.substr(0, ran.out.find(' ')), std::filesystem::path(program).filename().string());
    EXPECT_EQ(ran.err, "");
  }
}

// `args` run with standard output a pipe whose reader has gone, standard error a file in `dir`.
Finished RunIntoClosedPipe(const ScratchDir& dir, const std::vector<std::string>& args,
                           const std::function<void()>& inChild = {}) {
  std::vector<std::string> command = {kPeimRun};
  command.insert(command.end(), args.begin(), args.end());
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  const std::string errPath = dir / "stderr.txt";
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = Start(command, pipeFds[1], err, inChild);
  close(pipeFds[1]);
  close(err);
  Finished finished;
  waitpid(pid, &finished.status, 0);
  const std::vector<uint8_t> errBytes = ReadBytes(errPath);
  finished.err.assign(errBytes.begin(), errBytes.end());
  std::filesystem::remove(errPath);
  return finished;
}

// What writes to standard output: a report, OUT's bytes, a help text, a listing.
std::vector<std::vector<std::string>> StandardOutputWriters(const ScratchDir& dir) {
  return {
      {"vars", "list", dir / "vars.fd"},
      {"vars", "get", dir / "vars.fd", "--name", "Lang", "--guid", kLangGuid, "--out", "/dev/stdout"},
      {"vars", "set", dir / "vars.fd", "--name", "Lang", "--guid", kLangGuid, "--data", dir / "data.bin", "--out",
       dir / "out.fd"},
      {"--help"},
      {"fd", "list", dir / "board.fd", "--json"},
  };
}

// A reader that has gone ends the program quietly, as it ends `cat` under `head`: death by
// SIGPIPE, nothing said, nothing left behind; an OUT written before the report stays whole.
TEST(Processes, ClosedPipeEndsTheProgramQuietly) {
  ScratchDir dir;
  StoreWithLang(dir);
  BoardImage(dir);
  const std::set<std::string> inputs = dir.Names();
  for (const std::vector<std::string>& args : StandardOutputWriters(dir)) {
    const Finished finished = RunIntoClosedPipe(dir, args);
    EXPECT_TRUE(WIFSIGNALED(finished.status) && WTERMSIG(finished.status) == SIGPIPE)
        << args[0] << ": status " << finished.status << ": " << finished.err;
    EXPECT_EQ(finished.err, "") << args[0];
    EXPECT_TRUE(Leftovers(dir).empty()) << args[0];
  }
  std::set<std::string> after = dir.Names();
  EXPECT_EQ(after.erase("out.fd"), 1u) << "vars set wrote no OUT";
  EXPECT_EQ(after, inputs);
  const RunResult listed = RunTool({"vars", "list", dir / "out.fd", "--json"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
}

// Started with SIGPIPE ignored (some services start programs so), the closed pipe is a write
// error instead: one error line and exit 1, as `cat` reports it then.
TEST(Processes, ClosedPipeWithSigpipeIgnoredIsOneErrorLine) {
  ScratchDir dir;
  StoreWithLang(dir);
  BoardImage(dir);
  for (const std::vector<std::string>& args : StandardOutputWriters(dir)) {
    const Finished finished = RunIntoClosedPipe(dir, args, [] { ::signal(SIGPIPE, SIG_IGN); });
    EXPECT_EQ(ExitCode(finished), 1) << args[0] << ": " << finished.err;
    // The store's "Lang" is a signed variable, so `vars set` warns of its new data first.
    const size_t warnings = args.size() > 1 && args[1] == "set" ? 1 : 0;
    EXPECT_EQ(LineCount(finished.err), 1 + warnings) << finished.err;
    EXPECT_NE(finished.err.find(": error: cannot write "), std::string::npos) << finished.err;
    EXPECT_TRUE(Leftovers(dir).empty()) << args[0];
  }
}

// Past the file-size limit the write fails with EFBIG, which is one error line; the
// temporary file goes and the store stays as it was.
TEST(Processes, FileSizeLimitRemovesTheTemporaryFile) {
  ScratchDir dir;
  StoreWithLang(dir);
  const std::vector<uint8_t> before = ReadBytes(dir / "vars.fd");
  const Finished finished = RunProgram(dir,
                                       {"vars", "set", "--in", dir / "vars.fd", "--out", dir / "vars.fd", "--name",
                                        "Lang", "--guid", kLangGuid, "--data", dir / "data.bin"},
                                       [] {
                                         const rlimit limit{512, 512};
                                         setrlimit(RLIMIT_FSIZE, &limit);
                                       });
  EXPECT_EQ(ExitCode(finished), 1) << finished.err;
  EXPECT_EQ(LineCount(finished.err), 1u) << finished.err;
  EXPECT_NE(finished.err.find(std::strerror(EFBIG)), std::string::npos) << finished.err;
  EXPECT_EQ(ReadBytes(dir / "vars.fd"), before);
  EXPECT_TRUE(Leftovers(dir).empty());
}

class SignalTest : public ::testing::TestWithParam<int> {};

// A signal while the temporary file is being written takes the file with it, and ends the
// program as that signal does; the store is untouched. The signal is sent as soon as the
// temporary file appears, while sixteen MiB are still to be written and flushed; when the
// write wins anyway, the test tries again.
TEST_P(SignalTest, RemovesTheTemporaryFile) {
  const int signal = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "vars.bin", BuildAuthStore({{}, 16u << 20}));
  WriteBytes(dir / "data.bin", {1});
  const std::vector<uint8_t> before = ReadBytes(dir / "vars.bin");
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "").c_str(), IN_CREATE), 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Start({kPeimRun, "vars", "set", "--in", dir / "vars.bin", "--out", dir / "vars.bin", "--name",
                             "X", "--guid", kLangGuid, "--data", dir / "data.bin"},
                            null, null);
    close(null);
    alignas(inotify_event) char buffer[4096];
    for (bool seen = false; !seen;) {
      const ssize_t got = read(watch, buffer, sizeof(buffer));
      ASSERT_GT(got, 0);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strstr(event->name, kTemporaryMark) != nullptr) {
          // Named after OUT, so that one a SIGKILL leaves says whose it is.
          EXPECT_EQ(std::string(event->name).rfind(".vars.bin.peim-run-tmp-", 0), 0u) << event->name;
          seen = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    kill(pid, signal);
    close(watch);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(Leftovers(dir).empty()) << "attempt " << attempt;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(ReadBytes(dir / "vars.bin"), before);
      caught = true;
    } else {
      WriteBytes(dir / "vars.bin", before);
    }
  }
  EXPECT_TRUE(caught) << "every write finished before the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A file the user could not open for writing is not replaced through the directory's
// permission either, as `cp` would not replace it. Root may write anything, so as root the
// program runs as user nobody, in a directory everyone may write to.
TEST(Processes, RefusesAnOutThatTheUserMayNotWrite) {
  const passwd* nobody = getpwnam("nobody");
  const bool root = getuid() == 0;
  if (root && nobody == nullptr) {
    GTEST_SKIP() << "running as root, and there is no user nobody to run as";
  }
  ScratchDir dir;
  ASSERT_EQ(chmod((dir / "").c_str(), 0777), 0);
  // The build tree may lie where that user cannot reach.
  const std::string program = dir / "peim-run";
  std::filesystem::copy_file(kPeimRun, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  StoreWithLang(dir);
  std::filesystem::copy_file(dir / "vars.fd", dir / "kept.fd");
  ASSERT_EQ(chmod((dir / "kept.fd").c_str(), 0444), 0);
  const std::vector<uint8_t> kept = ReadBytes(dir / "kept.fd");
  const uid_t uid = root ? nobody->pw_uid : getuid();
  const gid_t gid = root ? nobody->pw_gid : getgid();
  const auto asUser = [&] {
    if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
  };

  for (const std::string in : {"vars.fd", "kept.fd"}) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_EQ(fchmod(err, 0666), 0);
    const pid_t child = Start({program, "vars", "set", "--in", dir / in, "--out", dir / "kept.fd", "--name", "Lang",
                               "--guid", kLangGuid, "--data", dir / "data.bin"},
                              pipeFds[1], err, asUser);
    close(pipeFds[1]);
    close(err);
    const std::string out = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    int status = -1;
    waitpid(child, &status, 0);
    const std::vector<uint8_t> errBytes = ReadBytes(dir / "stderr.txt");
    const std::string message(errBytes.begin(), errBytes.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << in << ": status " << status << ": " << message;
    EXPECT_EQ(LineCount(message), 1u) << message;
    EXPECT_NE(message.find("cannot write '" + dir / "kept.fd" + "': " + std::strerror(EACCES)), std::string::npos)
        << message;
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadBytes(dir / "kept.fd"), kept);
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

// A program without its firmware files beside it (an installed copy whose share folder is
// missing) names each folder it searched, so that the user sees where they should have been.
TEST(Processes, MissingFirmwareFilesNameTheFoldersSearched) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "prefix/bin");
  const std::string program = dir / "prefix/bin/peim-run";
  std::filesystem::copy_file(kPeimRun, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  Table(dir);
  WriteBytes(dir / "vars.fd", BuildVolume(BuildAuthStore({{}, 4096})));
  const Finished finished =
      RunProgramAs({program, "firmware", dir / "in.vbt", "--board-id", "4", "--board-sub-id", "96", "--power-on-delay",
                    "50", "--vars", dir / "vars.fd", "--cache", dir / "cache"},
                   dir);
  EXPECT_EQ(ExitCode(finished), 1) << finished.err;
  EXPECT_EQ(LineCount(finished.err), 1u) << finished.err;
  EXPECT_EQ(finished.out, "");
  for (const std::string& folder : {dir / "prefix/share/displaypatchpei", dir / "prefix/firmware"}) {
    EXPECT_NE(finished.err.find("'" + folder + "'"), std::string::npos) << folder << " not named in: " << finished.err;
  }
  EXPECT_NE(finished.err.find("make install"), std::string::npos) << finished.err;
}

}  // namespace
}  // namespace tooltest
