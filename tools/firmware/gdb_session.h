// `peim-run firmware --gdb`: the boot paused for a debugger, and what gdb needs to stop in the
// module in either of the places it runs. The memory copy's base is known only once the
// Foundation has loaded the module, so a first boot, the same in all but the debugger, learns
// it from the stand-in; the Foundation's allocations do not vary between two such boots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "tools/firmware/firmware_command.h"
#include "tools/firmware/firmware_run.h"

namespace peimrun {

// gdb's commands: the architecture, the module's debug image once for each copy the boot
// reported (`add-symbol-file ... -o OFFSET`, the offset taking the debug image's layout onto
// the copy's), the connection to QEMU's server and a breakpoint at `function` (in every copy).
// `image` is the module's image as booted (PE32 or TE), `debugImage` the debug link's bytes.
std::string GdbScript(const std::filesystem::path& debugImagePath, std::span<const uint8_t> debugImage,
                      std::span<const uint8_t> image, const std::map<std::string, uint32_t>& copies,
                      const std::string& function, uint16_t port);

// The first boot, the script written (to --keep's folder or a temporary one), the command that
// attaches printed on `err`, then the boot that waits for gdb; throws what BootFirmware does.
BootResult BootUnderGdb(const FirmwareOptions& options, BootRequest request,
                        const std::optional<std::filesystem::path>& filesDir, std::ostream& err);

// A port on 127.0.0.1 that nothing listens on now.
uint16_t FreeLocalPort();

}  // namespace peimrun
