// One boot of the 32-bit OVMF under QEMU (TCG) with the stand-in's inputs as firmware
// configuration files: the argument vector, and the run with its time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/result.h"
#include "tools/qemu/qemu_run.h"

namespace qemurun {

inline constexpr char kQemuProgram[] = "qemu-system-i386";

struct BootFiles {
  std::filesystem::path code;     // the prepared code image, read-only flash
  std::filesystem::path vars;     // the variables image, writable flash: the firmware may write it
  std::filesystem::path table;    // the display table the stand-in reads
  std::filesystem::path board;    // u16 BoardId, u16 BoardSubId
  std::filesystem::path log;      // what the debug port receives
  std::filesystem::path output;   // QEMU's own standard output and error
  std::filesystem::path serial;   // what the firmware writes to its first serial port
  std::filesystem::path cpu_log;  // QEMU's log of the guest's exceptions and resets
  // QEMU's control socket, through which a hung guest is stopped and read; none: no socket.
  std::optional<std::filesystem::path> qmp = std::nullopt;
  // A gdb server on this local port, the guest paused until a debugger continues it.
  std::optional<uint16_t> gdb_port = std::nullopt;
  // Virtual time at one nanosecond a guest instruction, so that the stand-in's time-stamp
  // counts are instruction counts; a boot then takes about ten times as long.
  bool count_instructions = false;
};

// A path as one value of a QEMU option: QEMU splits option values at commas and reads ",,"
// as one comma.
std::string QemuOptionValue(const std::filesystem::path& path);

// QEMU's argument vector, the program first; never a shell line.
std::vector<std::string> QemuArguments(const BootFiles& files);

hostlib::Result<RunOutcome> BootOvmf(const BootFiles& files, std::chrono::seconds timeout);

}  // namespace qemurun
