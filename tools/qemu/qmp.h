// A client of QEMU's machine protocol (QMP) on a Unix socket: for looking into a guest that
// runs, or hangs, under a QEMU this process started. Messages are JSON objects, one a line.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/result.h"

namespace qemurun {

// The longest socket path a Unix socket address holds: sun_path keeps its terminating zero.
inline constexpr size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// How long one reply of QEMU may take, the greeting included.
inline constexpr std::chrono::seconds kQmpReplyLimit{5};

// QEMU's argument for a QMP server on a Unix socket at `socket`: "unix:path=PATH,server=on,wait=off".
// The path is named, as QEMU would take an unnamed one up to an '=' for an option's name, and
// its commas are doubled (see QemuOptionValue).
std::string QmpServerArgument(const std::filesystem::path& socket);

// One connection; closes its socket. Each reply is awaited at most kQmpReplyLimit. A reply
// that comes too late is told from a later command's by the command's id.
class QmpClient {
 public:
  // Connects, retrying until `timeout` (QEMU creates the socket a moment after it starts),
  // then reads the greeting and leaves negotiation mode. Refuses a path longer than
  // kLongestSocketPath.
  static hostlib::Result<QmpClient> Connect(const std::filesystem::path& socket, std::chrono::milliseconds timeout);

  QmpClient(QmpClient&& other) noexcept;
  QmpClient& operator=(QmpClient&& other) noexcept;
  QmpClient(const QmpClient&) = delete;
  QmpClient& operator=(const QmpClient&) = delete;
  ~QmpClient();

  // One command, `argumentsJson` a JSON object or empty for none: its "return" member as JSON
  // text, or the "error" member's desc as the error. Events that come meanwhile are skipped.
  hostlib::Result<std::string> Execute(std::string_view command, std::string_view argumentsJson = "");

  // A human monitor command line: its output as plain text. The human monitor reports its own
  // errors in that text, not as an error.
  hostlib::Result<std::string> HumanMonitorCommand(std::string_view commandLine);

  hostlib::Status Stop();  // pauses the guest
  hostlib::Status Continue();
  hostlib::Result<bool> Running();

  // EIP of the first CPU, an offset in its code segment: the address itself in the flat
  // segments of protected mode, where PEI runs.
  hostlib::Result<uint32_t> InstructionPointer();

  // `size` bytes of guest physical memory from `address`. QEMU writes them to `scratch` (made
  // absolute, since QEMU resolves a relative path against its own working directory), which
  // must not exist yet and is removed again; the bytes are read back through the file this
  // process created there, not through the path.
  hostlib::Result<std::vector<uint8_t>> ReadPhysical(uint64_t address, uint32_t size,
                                                     const std::filesystem::path& scratch);

 private:
  explicit QmpClient(int fd);
  void Close();

  // One message, a line, whole, by `deadline`. A message sent in part closes the connection,
  // as whatever follows would be read with the rest of it.
  hostlib::Status Send(std::string_view message, std::chrono::steady_clock::time_point deadline);
  // The next line QEMU sent, by `deadline`.
  hostlib::Result<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string received_;  // bytes read past the last whole message
  uint64_t nextId_ = 1;
};

}  // namespace qemurun
