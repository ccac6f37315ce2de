// One boot of `peim-run firmware`: the boot's files written to a work folder, QEMU run with
// its time limit, and the stand-in's log read back into its steps and dumps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/firmware/module_place.h"
#include "tools/qemu/standin_log.h"

namespace peimrun {

// The files a boot keeps in --keep's folder, besides the gdb script: none of them may be one of
// the run's inputs. The variables image is a copy, named as such.
inline constexpr char kKeptVarsName[] = "vars-copy.fd";
inline constexpr const char* kKeptFileNames[] = {
    "code.fd",   "vars-copy.fd", "vbt.bin", "board.bin",          "debugcon.log",
    "qemu.out",  "serial.log",   "cpu.log", "firmware-table.bin", "firmware-store.bin",
    "module.gdb"};

struct BootRequest {
  // The prepared firmware image: its cache entry, or none and its bytes, which go into the
  // boot's folder.
  std::optional<std::filesystem::path> code;
  std::span<const uint8_t> code_bytes;
  std::vector<uint8_t> vars;  // the variables image to boot (a copy is written)
  std::span<const uint8_t> table;
  uint16_t board_id = 0;
  uint16_t board_sub_id = 0;
  uint32_t timeout_seconds = 0;
  bool count_instructions = false;
  std::optional<std::string> keep;  // the folder that keeps the boot's files
  // The module as booted, to name the function at a fault's or a hang's address; none: bare
  // addresses.
  const ModuleSymbols* symbols = nullptr;
  // Paused for gdb on this local port until a debugger continues; the time limit does not run
  // while the guest is paused or a debugger is attached.
  std::optional<uint16_t> gdb_port;
};

struct BootResult {
  std::vector<qemurun::StandInStep> steps;               // each EFI_SUCCESS
  std::vector<uint8_t> table;                            // as the firmware patched it, as long as the input
  std::vector<uint8_t> store;                            // the store the firmware converted
  std::vector<uint8_t> vars;                             // the variables image as the firmware left it
  std::vector<std::pair<std::string, uint32_t>> counts;  // as the stand-in wrote them
  std::map<std::string, uint32_t> images;                // where the module's copies ran
  std::map<std::string, uint32_t> addresses;             // what the stand-in placed where
  double seconds = 0;
  int exit_status = 0;
};

// Throws BootFailed when QEMU cannot run, the guest faults, passes the time limit, resets or
// stops before the stand-in finished, the module or the stand-in was never dispatched, or the
// stand-in's log is damaged or names a failed step; such a message names the files it kept.
// With `keep`, the firmware's table and store are kept beside the boot's files. The progress
// line goes to `err`.
BootResult BootFirmware(const BootRequest& request, std::ostream& err);

}  // namespace peimrun
