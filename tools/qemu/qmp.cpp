/*
 * A client for QEMU's JSON control protocol over a Unix stream socket. Connect retries until a
 * deadline, checks the greeting, and sends qmp_capabilities. Execute sends one JSON line with a
 * rising id, then reads lines until it finds the reply to that id, skipping events. received_
 * keeps the bytes that are left over between ReadLine calls. The other calls are built on Execute
 * and parse the JSON text it returns. A failed send closes the connection, and every later Execute
 * refuses.
 */
#include "tools/qemu/qmp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/qemu/ovmf_boot.h"

namespace qemurun {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Between tries to connect to a socket QEMU has not made yet.
constexpr auto kConnectRetryInterval = std::chrono::milliseconds(10);

// How much of an unexpected message an error quotes.
constexpr size_t kQuotedMessage = 200;

// "EIP=0000fff0" in the human monitor's register listing.
constexpr std::string_view kEipLabel = "EIP=";
// InstructionPointer reads exactly this many hex digits after the label.
constexpr size_t kEipDigits = 8;

std::string SystemError(int error) { return std::strerror(error); }

std::string Quoted(std::string_view message) {
  // For example, a 250-byte message gives its first 200 bytes followed by "...".
  return std::string(message.substr(0, kQuotedMessage)) + (message.size() > kQuotedMessage ? "..." : "");
}

// Milliseconds left until `deadline` for poll(), never negative.
int MillisecondsUntil(Clock::time_point deadline) {
  // Rounding up means a deadline 0.3 ms away gives 1 ms, not the 0 that poll takes as "return at
  // once". A deadline already past gives a negative count, which is clamped to 0. The upper clamp
  // keeps the cast to int in range.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

// Whether connect() may succeed later: QEMU has not made the socket yet, or not listened on it.
bool NotServedYet(int error) { return error == ENOENT || error == ECONNREFUSED || error == EAGAIN; }

// A message that is a JSON object, or an error quoting what came instead.
hostlib::Result<json> ParseObject(std::string_view line) {
  // The parse runs with exceptions off: malformed text gives a discarded value instead of
  // throwing.
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return hostlib::Error{"QEMU sent something that is not a QMP message: " + Quoted(line)};
  }
  return message;
}

// A command whose return value says nothing.
hostlib::Status Succeeded(const hostlib::Result<std::string>& returned) {
  // The returned text is dropped, and only the error, if any, is kept.
  if (!returned) {
    return hostlib::Error{returned.error()};
  }
  return hostlib::Done{};
}

// The scratch file of ReadPhysical: created here, and removed whatever happens.
class ScratchFile {
 public:
  // O_EXCL together with O_NOFOLLOW makes creation fail when anything already exists at the path,
  // a symlink included. An existing file is then never written or removed. error_ keeps the errno
  // of that failure.
  explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error_ = fd_ < 0 ? errno : 0;
  }
  // Only a file this object created, one with an open descriptor, is unlinked.
  ~ScratchFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }  // why it could not be created

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

std::string QmpServerArgument(const std::filesystem::path& socket) {
  return "unix:path=" + QemuOptionValue(socket) + ",server=on,wait=off";
}

QmpClient::QmpClient(int fd) : fd_(fd) {}

// The source is left with fd -1, so its destructor closes nothing.
QmpClient::QmpClient(QmpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)), nextId_(other.nextId_) {}

QmpClient& QmpClient::operator=(QmpClient&& other) noexcept {
  if (this != &other) {
    // The current socket is closed before the other's descriptor is taken, so it is not lost.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    received_ = std::move(other.received_);
    nextId_ = other.nextId_;
  }
  return *this;
}

QmpClient::~QmpClient() { Close(); }

void QmpClient::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // The buffer is cleared too, so bytes read from a closed connection never answer a later read.
  received_.clear();
}

hostlib::Result<QmpClient> QmpClient::Connect(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
  const std::string path = socket.string();
  if (path.empty()) {
    return hostlib::Error{"no QMP socket path given"};
  }
  if (path.size() > kLongestSocketPath) {
    return hostlib::Error{"the QMP socket path " + path + " is " + std::to_string(path.size()) +
                          " bytes long, longer than the " + std::to_string(kLongestSocketPath) +
                          " a Unix socket address holds"};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());

  // `timeout` bounds only the connecting. The greeting and qmp_capabilities each get their own
  // kQmpReplyLimit.
  const auto deadline = Clock::now() + timeout;
  int fd = -1;
  // Each try makes a new socket, and the one whose connect failed is closed.
  for (;;) {
    // Non-blocking: a full backlog fails at once (EAGAIN) rather than waiting past the deadline.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      return hostlib::Error{"cannot make a socket: " + SystemError(errno)};
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      break;
    }
    const int error = errno;
    ::close(fd);
    if (error == EINTR) {
      continue;
    }
    // Only the errors that NotServedYet accepts are retried. Any other error fails at once.
    if (!NotServedYet(error)) {
      return hostlib::Error{"cannot connect to the QMP socket " + path + ": " + SystemError(error)};
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return hostlib::Error{"no QMP server answered at " + path + " within " + std::to_string(timeout.count()) +
                            " ms (" + SystemError(error) + ")"};
    }
    // The sleep never runs past the deadline: with 4 ms left, it sleeps 4 ms instead of 10.
    std::this_thread::sleep_for(std::min<Clock::duration>(kConnectRetryInterval, deadline - now));
  }

  QmpClient client(fd);
  // The greeting is the first line QEMU writes after accepting the connection.
  const auto greeting = client.ReadLine(Clock::now() + kQmpReplyLimit);
  if (!greeting) {
    return hostlib::Error{"no QMP greeting at " + path + ": " + greeting.error()};
  }
  const auto parsed = ParseObject(*greeting);
  // The greeting must be a JSON object with a "QMP" member. Anything else means another kind of
  // server answered.
  if (!parsed || !parsed->contains("QMP")) {
    return hostlib::Error{"what answered at " + path + " is not a QMP server: " + Quoted(*greeting)};
  }
  // QEMU takes no other command before this one.
  const auto capabilities = client.Execute("qmp_capabilities");
  if (!capabilities) {
    return hostlib::Error{"QEMU refused qmp_capabilities: " + capabilities.error()};
  }
  return client;
}

hostlib::Status QmpClient::Send(std::string_view message, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < message.size()) {
    pollfd ready{fd_, POLLOUT, 0};
    // The socket is non-blocking, so each chunk waits on POLLOUT, bounded by the caller's
    // deadline.
    const int polled = ::poll(&ready, 1, MillisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      const std::string why =
          polled == 0 ? "QEMU took nothing for " + std::to_string(kQmpReplyLimit.count()) + " s" : SystemError(errno);
      // On a failure the connection is closed, so Execute refuses from then on instead of sending
      // on a stream that may hold part of a message.
      Close();
      return hostlib::Error{"cannot send to QEMU: " + why};
    }
    // MSG_NOSIGNAL: a QEMU that went away is an error here, not a SIGPIPE that ends the tool.
    const ssize_t put = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      const int error = errno;
      Close();
      return hostlib::Error{"cannot send to QEMU: " + SystemError(error)};
    }
    sent += static_cast<size_t>(put);
  }
  return hostlib::Done{};
}

hostlib::Result<std::string> QmpClient::ReadLine(Clock::time_point deadline) {
  for (;;) {
    const size_t end = received_.find('\n');
    if (end != std::string::npos) {
      // A trailing '\r' is stripped, and empty lines are skipped without returning.
      std::string line = received_.substr(0, end);
      received_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (line.empty()) {
        continue;
      }
      return line;
    }
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, MillisecondsUntil(deadline));
    if (polled < 0) {
      if (errno == EINTR) {
        continue;
      }
      return hostlib::Error{"cannot read from QEMU: " + SystemError(errno)};
    }
    if (polled == 0) {
      return hostlib::Error{"no reply within " + std::to_string(kQmpReplyLimit.count()) + " s"};
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    // recv returning 0 means QEMU closed its end of the connection.
    if (got == 0) {
      return hostlib::Error{"QEMU closed the QMP connection"};
    }
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return hostlib::Error{"cannot read from QEMU: " + SystemError(errno)};
    }
    // Bytes past the first newline stay in received_ and are handed out by later calls before
    // anything new is read.
    received_.append(buffer, static_cast<size_t>(got));
  }
}

hostlib::Result<std::string> QmpClient::Execute(std::string_view command, std::string_view argumentsJson) {
  if (fd_ < 0) {
    return hostlib::Error{"the QMP connection is closed"};
  }
  // Each call takes the next id. A reply that carries an older id is recognised below and skipped.
  const uint64_t id = nextId_++;
  json message{{"execute", std::string(command)}, {"id", id}};
  if (!argumentsJson.empty()) {
    // The arguments are parsed and embedded as a JSON value, not spliced in as text, so the
    // message stays one valid object.
    json arguments = json::parse(argumentsJson, nullptr, false);
    if (arguments.is_discarded() || !arguments.is_object()) {
      return hostlib::Error{"the arguments of " + std::string(command) + " are not a JSON object"};
    }
    message["arguments"] = std::move(arguments);
  }
  std::string text;
  try {
    text = message.dump() + "\n";
  } catch (const json::type_error&) {
    // QEMU reads UTF-8 only; a byte changed on the way would name another file or command.
    return hostlib::Error{"the command " + Quoted(command) + " or its arguments are not UTF-8 text"};
  }

  // A single deadline covers the send and every read that follows. Events arriving in between do
  // not extend it.
  const auto deadline = Clock::now() + kQmpReplyLimit;
  if (const auto sent = Send(text, deadline); !sent) {
    return hostlib::Error{sent.error()};
  }
  for (;;) {
    const auto line = ReadLine(deadline);
    if (!line) {
      return hostlib::Error{std::string(command) + ": " + line.error()};
    }
    const auto reply = ParseObject(*line);
    if (!reply) {
      return hostlib::Error{reply.error()};
    }
    // A reply without an id is QEMU's word on a message it could not read, ours.
    if (reply->contains("event") || (reply->contains("id") && reply->at("id") != id)) {
      continue;
    }
    // The error's "desc" text is used when it is a string. Otherwise a generic refusal naming the
    // command is returned.
    if (const auto error = reply->find("error"); error != reply->end()) {
      const auto desc = error->find("desc");
      return hostlib::Error{desc != error->end() && desc->is_string() ? desc->get<std::string>()
                                                                      : "QEMU refused " + std::string(command)};
    }
    if (const auto value = reply->find("return"); value != reply->end()) {
      // The return value is serialised back to JSON text, and callers parse it again. For example,
      // "stop" gives {} and "human-monitor-command" gives a JSON string.
      return value->dump();
    }
    return hostlib::Error{"QEMU answered " + std::string(command) +
                          " with neither a return nor an error: " + Quoted(*line)};
  }
}

hostlib::Result<std::string> QmpClient::HumanMonitorCommand(std::string_view commandLine) {
  std::string arguments;
  try {
    // The command line goes in as the "command-line" member of the arguments object.
    arguments = json{{"command-line", std::string(commandLine)}}.dump();
  } catch (const json::type_error&) {
    return hostlib::Error{"the monitor command " + Quoted(commandLine) + " is not UTF-8 text"};
  }
  const auto returned = Execute("human-monitor-command", arguments);
  if (!returned) {
    return hostlib::Error{returned.error()};
  }
  const json output = json::parse(*returned, nullptr, false);
  // The monitor's output arrives as a JSON string, which is unquoted here.
  if (!output.is_string()) {
    return hostlib::Error{"the human monitor's output is not text: " + Quoted(*returned)};
  }
  return output.get<std::string>();
}

hostlib::Status QmpClient::Stop() { return Succeeded(Execute("stop")); }

hostlib::Status QmpClient::Continue() { return Succeeded(Execute("cont")); }

hostlib::Result<bool> QmpClient::Running() {
  const auto returned = Execute("query-status");
  if (!returned) {
    return hostlib::Error{returned.error()};
  }
  const json status = json::parse(*returned, nullptr, false);
  // "running" must exist and be a boolean. No other member of the status is read.
  if (!status.is_object() || !status.contains("running") || !status.at("running").is_boolean()) {
    return hostlib::Error{"query-status told no running state: " + Quoted(*returned)};
  }
  return status.at("running").get<bool>();
}

hostlib::Result<uint32_t> QmpClient::InstructionPointer() {
  const auto listing = HumanMonitorCommand("info registers");
  if (!listing) {
    return hostlib::Error{listing.error()};
  }
  const size_t label = listing->find(kEipLabel);
  // Only the first "EIP=" in the listing is used. The size check makes sure eight characters
  // follow it before they are parsed.
  if (label == std::string::npos || listing->size() - label - kEipLabel.size() < kEipDigits) {
    return hostlib::Error{"no EIP in QEMU's register listing: " + Quoted(*listing)};
  }
  const char* digits = listing->data() + label + kEipLabel.size();
  uint32_t eip = 0;
  const auto [end, error] = std::from_chars(digits, digits + kEipDigits, eip, 16);
  // All eight characters must be hex digits. For example, "EIP=0000fff0" gives 0xfff0.
  if (error != std::errc() || end != digits + kEipDigits) {
    return hostlib::Error{"no EIP in QEMU's register listing: " + Quoted(*listing)};
  }
  return eip;
}

hostlib::Result<std::vector<uint8_t>> QmpClient::ReadPhysical(uint64_t address, uint32_t size,
                                                              const std::filesystem::path& scratch) {
  std::error_code error;
  // The same absolute path is used both for the file created here and for the name QEMU is told,
  // so both refer to the same file.
  const std::filesystem::path absolute = std::filesystem::absolute(scratch, error);
  if (error) {
    return hostlib::Error{"cannot tell where " + scratch.string() + " is: " + error.message()};
  }
  // The file exists before pmemsave runs, so QEMU writes into it. ScratchFile removes it on every
  // return below.
  const ScratchFile file(absolute);
  if (file.fd() < 0) {
    return hostlib::Error{"cannot create " + absolute.string() + ": " + SystemError(file.error())};
  }
  std::string arguments;
  try {
    arguments = json{{"val", address}, {"size", size}, {"filename", absolute.string()}}.dump();
  } catch (const json::type_error&) {
    return hostlib::Error{"the path " + absolute.string() + " is not UTF-8 text, which QEMU reads only"};
  }
  const auto saved = Execute("pmemsave", arguments);
  if (!saved) {
    return hostlib::Error{"QEMU saved no guest memory: " + saved.error()};
  }
  // One byte more than asked, so that a file of any other length than asked is told.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    // pread at an explicit offset, in a loop, gathers short reads until end of file or the buffer
    // is full.
    const ssize_t read = ::pread(file.fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      return hostlib::Error{"cannot read " + absolute.string() + ": " + SystemError(errno)};
    }
    if (read == 0) {
      break;
    }
    got += static_cast<size_t>(read);
  }
  // For example, when 16 bytes are asked for, 16 read is accepted. 15 means QEMU wrote too little,
  // and 17 means the file was longer than asked.
  if (got != size) {
    return hostlib::Error{"QEMU wrote " + std::to_string(got) + " bytes to " + absolute.string() + " where " +
                          std::to_string(size) + " were asked for"};
  }
  // The extra byte used for the length check is dropped before the bytes are returned.
  bytes.resize(size);
  return bytes;
}

}  // namespace qemurun
