// The QMP client against a QEMU held at reset, and against a server of the test's own for
// what QEMU does not do on demand (late replies, a closed connection, a stranger).
#include "tools/qemu/qmp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/qemu/ovmf_boot.h"

namespace qemurun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kConnectLimit = 20s;

// The reset vector: the last 16 bytes below 4 GiB, the end of the firmware's ROM.
constexpr uint64_t kResetVector = 0xFFFFFFF0;
constexpr uint32_t kResetVectorSize = 16;
constexpr uint32_t kResetEip = 0x0000FFF0;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) {
      return true;
    }
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

// The BIOS the tests hand QEMU, so that they know which file's bytes the ROM holds: the one
// Debian's QEMU loads by default.
std::optional<fs::path> DefaultBios() {
  for (const char* candidate : {"/usr/share/seabios/bios-256k.bin", "/usr/share/qemu/bios-256k.bin"}) {
    if (fs::is_regular_file(candidate)) {
      return fs::path(candidate);
    }
  }
  return std::nullopt;
}

// A program the test started, killed at the end whatever happened, and with the test if that dies.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& output) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const int outputFd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || outputFd < 0 ||
          ::dup2(outputFd, STDOUT_FILENO) < 0 || ::dup2(outputFd, STDERR_FILENO) < 0) {
        ::_exit(127);
      }
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (outputFd >= 0) {
      ::close(outputFd);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A QEMU held at reset (-S) with its QMP server, and a client connected to it. The socket's
// name holds an '=' before a comma, which QEMU would take for option syntax in a path left
// unnamed and undoubled.
class QmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath(kQemuProgram)) {
      GTEST_SKIP() << kQemuProgram << " is not installed";
    }
    bios_ = DefaultBios();
    if (!bios_) {
      GTEST_SKIP() << "no bios-256k.bin to hand QEMU";
    }
    qemu_.emplace(std::vector<std::string>{kQemuProgram, "-machine", "q35", "-display", "none", "-net", "none", "-S",
                                           "-m", "64", "-bios", bios_->string(), "-qmp", QmpServerArgument(socket_)},
                  output_);
    ASSERT_TRUE(qemu_->started());
    auto client = QmpClient::Connect(socket_, kConnectLimit);
    ASSERT_TRUE(client) << client.error() << "\nQEMU said: " << testsupport::ReadText(output_);
    client_.emplace(std::move(*client));
  }

  testsupport::ScratchDir dir_;
  const fs::path socket_ = dir_ / "qmp=1,2.sock";
  const fs::path output_ = dir_ / "qemu-output";
  std::optional<fs::path> bios_;
  std::optional<Child> qemu_;
  std::optional<QmpClient> client_;
};

TEST_F(QmpTest, AGuestHeldAtResetIsStoppedAtTheResetVector) {
  const auto running = client_->Running();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
  const auto eip = client_->InstructionPointer();
  ASSERT_TRUE(eip) << eip.error();
  EXPECT_EQ(*eip, kResetEip);
}

TEST_F(QmpTest, ReadsTheResetVectorFromTheBiosRom) {
  const auto bytes = client_->ReadPhysical(kResetVector, kResetVectorSize, dir_ / "memory");
  ASSERT_TRUE(bytes) << bytes.error();
  const std::vector<uint8_t> bios = testsupport::ReadBytes(*bios_);
  ASSERT_GE(bios.size(), kResetVectorSize);
  EXPECT_EQ(*bytes, std::vector<uint8_t>(bios.end() - kResetVectorSize, bios.end()));
  EXPECT_FALSE(fs::exists(dir_ / "memory")) << "the scratch file was left behind";
}

// QEMU would write through a link, or over a file, at the scratch path: what lies there stays.
TEST_F(QmpTest, AScratchPathThatExistsIsRefused) {
  testsupport::WriteBytes(dir_ / "kept", {1, 2, 3});
  fs::create_symlink(dir_ / "kept", dir_ / "link");
  for (const char* scratch : {"kept", "link"}) {
    const auto bytes = client_->ReadPhysical(kResetVector, kResetVectorSize, dir_ / scratch);
    EXPECT_FALSE(bytes) << scratch;
  }
  EXPECT_EQ(testsupport::ReadBytes(dir_ / "kept"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
}

// QEMU sends its RESUME and STOP events ahead of the replies to "cont" and "stop".
TEST_F(QmpTest, ContinueRunsTheGuestAndStopPausesItAgain) {
  ASSERT_TRUE(client_->Continue());
  auto running = client_->Running();
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(*running);
  ASSERT_TRUE(client_->Stop());
  running = client_->Running();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
}

struct RefusalCase {
  const char* name;
  const char* command;
  const char* arguments;
  const char* error;  // a part of the error
};

class QmpRefusalTest : public QmpTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused command is an error with QEMU's words, and the connection goes on.
TEST_P(QmpRefusalTest, IsAnErrorAndTheConnectionGoesOn) {
  const auto returned = client_->Execute(GetParam().command, GetParam().arguments);
  ASSERT_FALSE(returned) << *returned;
  EXPECT_NE(returned.error().find(GetParam().error), std::string::npos) << returned.error();
  const auto running = client_->Running();
  EXPECT_TRUE(running) << running.error();
}

INSTANTIATE_TEST_SUITE_P(
    Qmp, QmpRefusalTest,
    ::testing::Values(RefusalCase{"UnknownCommand", "peim-no-such-command", "",
                                  "The command peim-no-such-command has not been found"},
                      RefusalCase{"WrongArgumentType", "pmemsave",
                                  R"({"val": "x", "size": 1, "filename": "/dev/null"})", "'val'"},
                      RefusalCase{"ArgumentsNotAnObject", "query-status", "[1]", "not a JSON object"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct UnservedCase {
  const char* name;
  bool socketFileLeft;  // a server that went away leaves its socket file
};

class QmpUnservedTest : public ::testing::TestWithParam<UnservedCase> {
 protected:
  testsupport::ScratchDir dir_;
};

TEST_P(QmpUnservedTest, ConnectGivesUpAtItsTimeout) {
  const fs::path socket = dir_ / "qmp.sock";
  if (GetParam().socketFileLeft) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, kLongestSocketPath);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  constexpr auto timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto client = QmpClient::Connect(socket, timeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().find("no QMP server answered at " + socket.string()), std::string::npos) << client.error();
  EXPECT_GE(waited, timeout) << "it gave up before its time";
  EXPECT_LT(waited, timeout + kQmpReplyLimit) << "it waited for more than a connection";
}

INSTANTIATE_TEST_SUITE_P(Qmp, QmpUnservedTest,
                         ::testing::Values(UnservedCase{"NoSocketFile", false}, UnservedCase{"NobodyListens", true}),
                         [](const ::testing::TestParamInfo<UnservedCase>& info) {
                           return std::string(info.param.name);
                         });

struct PathLengthCase {
  const char* name;
  size_t length;
  bool refused;
};

class QmpSocketPathTest : public ::testing::TestWithParam<PathLengthCase> {};

// A longer path would be cut short in the socket address and name another socket.
TEST_P(QmpSocketPathTest, APathLongerThanASocketAddressHoldsIsRefused) {
  const std::string folder = "/peim-no-such-folder/";
  const std::string path = folder + std::string(GetParam().length - folder.size(), 'a');
  const auto client = QmpClient::Connect(path, 0ms);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().find("a Unix socket address holds") != std::string::npos, GetParam().refused)
      << client.error();
}

INSTANTIATE_TEST_SUITE_P(Qmp, QmpSocketPathTest,
                         ::testing::Values(PathLengthCase{"Longest", kLongestSocketPath, false},
                                           PathLengthCase{"OneByteLonger", kLongestSocketPath + 1, true},
                                           PathLengthCase{"FarLonger", 4096, true}),
                         [](const ::testing::TestParamInfo<PathLengthCase>& info) {
                           return std::string(info.param.name);
                         });

// A reply of the scripted server below, `value` JSON text.
std::string Reply(uint64_t id, const std::string& value) {
  return R"({"return": )" + value + R"(, "id": )" + std::to_string(id) + "}";
}

// A QMP server of the test's own: it greets with `greeting`, answers qmp_capabilities, and
// sends for each other command the lines `answer` gives for its id and name, or closes the
// connection where that gives none.
using Answer = std::function<std::optional<std::vector<std::string>>(uint64_t id, const std::string& command)>;

class ScriptedServer {
 public:
  ScriptedServer(const fs::path& path, std::string greeting, Answer answer)
      : greeting_(std::move(greeting)), answer_(std::move(answer)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, kLongestSocketPath);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 1) != 0) {
      ADD_FAILURE() << "cannot serve at " << path;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    // Wakes an accept() or a recv() that waits.
    ::shutdown(listener_, SHUT_RDWR);
    if (const int connection = connection_.load(); connection >= 0) {
      ::shutdown(connection, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

 private:
  void Serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      return;
    }
    connection_ = connection;
    Talk(connection);
    connection_ = -1;
    ::close(connection);
  }

  void Talk(int connection) {
    auto send = [&](const std::string& line) { ::send(connection, (line + "\r\n").data(), line.size() + 2, 0); };
    send(greeting_);
    std::string received;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        return;
      }
      received.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = received.find('\n')) != std::string::npos;) {
        const nlohmann::json message = nlohmann::json::parse(received.substr(0, end));
        received.erase(0, end + 1);
        const uint64_t id = message.at("id").get<uint64_t>();
        const std::string command = message.at("execute").get<std::string>();
        if (command == "qmp_capabilities") {
          send(Reply(id, "{}"));
          continue;
        }
        const auto lines = answer_(id, command);
        if (!lines) {
          return;
        }
        for (const std::string& line : *lines) {
          send(line);
        }
      }
    }
  }

  std::string greeting_;
  Answer answer_;
  int listener_ = -1;
  std::atomic<int> connection_{-1};
  std::thread thread_;
};

constexpr char kGreeting[] = R"({"QMP": {"version": {}, "capabilities": []}})";
constexpr char kEvent[] = R"({"timestamp": {"seconds": 1, "microseconds": 0}, "event": "STOP"})";

class QmpScriptedTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir_;
  const fs::path socket_ = dir_ / "qmp.sock";
};

TEST_F(QmpScriptedTest, EventsAndOtherCommandsRepliesAreSkipped) {
  const ScriptedServer server(socket_, kGreeting, [](uint64_t id, const std::string&) {
    return std::vector<std::string>{kEvent, Reply(id + 1000, R"("another's")"), Reply(id, R"("mine")")};
  });
  auto client = QmpClient::Connect(socket_, kConnectLimit);
  ASSERT_TRUE(client) << client.error();
  const auto returned = client->Execute("query-name");
  ASSERT_TRUE(returned) << returned.error();
  EXPECT_EQ(*returned, R"("mine")");
}

// The first reply is held past the reply limit and comes ahead of the second: the second
// command must not take it for its own.
TEST_F(QmpScriptedTest, ALateReplyIsNotTakenForTheNextCommands) {
  std::optional<uint64_t> held;
  const ScriptedServer server(socket_, kGreeting, [&](uint64_t id, const std::string&) {
    if (!held) {
      held = id;
      return std::vector<std::string>{};
    }
    return std::vector<std::string>{Reply(*held, R"("late")"), Reply(id, R"("on time")")};
  });
  auto client = QmpClient::Connect(socket_, kConnectLimit);
  ASSERT_TRUE(client) << client.error();
  const auto first = client->Execute("query-name");
  ASSERT_FALSE(first) << *first;
  EXPECT_NE(first.error().find("no reply within"), std::string::npos) << first.error();
  const auto second = client->Execute("query-name");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, R"("on time")");
}

// Writing to a closed socket raises SIGPIPE, which would end the tool, unless asked not to.
TEST_F(QmpScriptedTest, AClosedConnectionIsAnError) {
  const ScriptedServer server(socket_, kGreeting,
                              [](uint64_t, const std::string&) { return std::optional<std::vector<std::string>>(); });
  auto client = QmpClient::Connect(socket_, kConnectLimit);
  ASSERT_TRUE(client) << client.error();
  for (int i = 0; i < 3; ++i) {
    const auto returned = client->Execute("query-name");
    EXPECT_FALSE(returned) << *returned;
  }
}

struct StrangerCase {
  const char* name;
  const char* greeting;
};

class QmpStrangerTest : public QmpScriptedTest, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(QmpStrangerTest, IsNotTakenForQemu) {
  const ScriptedServer server(socket_, GetParam().greeting, [](uint64_t id, const std::string&) {
    return std::vector<std::string>{Reply(id, "{}")};
  });
  const auto client = QmpClient::Connect(socket_, kConnectLimit);
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().find("is not a QMP server"), std::string::npos) << client.error();
}

INSTANTIATE_TEST_SUITE_P(Qmp, QmpStrangerTest,
                         ::testing::Values(StrangerCase{"NotJson", "220 mail.example ESMTP"},
                                           StrangerCase{"NotQmp", R"({"jsonrpc": "2.0"})"}),
                         [](const ::testing::TestParamInfo<StrangerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qemurun
