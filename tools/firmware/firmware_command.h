// `peim-run firmware`: the module and the platform stand-in put into a firmware image (Debian's
// 32-bit OVMF, or the user's own), booted in QEMU on the user's table, board and setup, and
// the firmware's result set beside the emulated run's.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/shared/command_line.h"
#include "tools/shared/setup_options.h"

namespace peimrun {

struct FirmwareOptions {
  std::string vbt;
  std::optional<uint32_t> board_id;
  std::optional<uint32_t> board_sub_id;
  SetupNumbers setup_numbers;        // --power-on-delay, --enable-a, --enable-b as given
  std::optional<std::string> setup;  // the whole "SaSetup" from a file
  bool no_setup = false;             // boot with no "SaSetup" at all
  bool any_signature = false;        // take a table that does not start with "$VBT"
  std::string form = "pe32";         // "pe32" or "te"
  std::string code;
  std::string vars;
  std::optional<std::string> out;
  std::optional<std::string> keep;
  std::optional<std::string> cache;
  // FFS files to boot instead of the built ones (a module's file holds its own form).
  std::optional<std::string> module_ffs;
  std::optional<std::string> standin_ffs;
  std::optional<std::string> watch_ffs;
  bool gdb = false;                     // wait, paused, for gdb
  std::optional<std::string> break_at;  // the function gdb stops in, PeimEntry by default
  std::optional<uint32_t> gdb_port;     // default: a free local port
  uint32_t timeout_seconds = 120;
  bool count_instructions = false;  // -icount shift=0: the stand-in's counts are instructions
  bool json = false;
  bool strict = false;
};

CommandSyntax FirmwareCommand();
FirmwareOptions FirmwareOptionsFrom(const ParsedArgs& args);

// Prints the report on `out`, progress and warnings on `err`; throws UsageError or RuntimeError.
int RunFirmware(const FirmwareOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
