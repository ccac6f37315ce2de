// Reading QEMU's own log of the guest CPU (`-d int,cpu_reset -D FILE`): the first exception the
// guest took, and whether it reset on a triple fault. A firmware that faults in PEI prints, at
// best, a dump on a serial port and loops; QEMU's log says it the same way for every firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qemurun {

struct CpuException {
  uint8_t vector = 0;
  uint32_t error_code = 0;
  uint32_t address = 0;  // the linear address of the instruction that faulted
};

// The first processor exception (vectors 0 to 31, not raised by an INT instruction) in `log`;
// none when there is none. A line cut off at the log's end is not read.
std::optional<CpuException> FirstException(std::string_view log);

// Whether the guest reset on a triple fault.
bool TripleFault(std::string_view log);

// "#UD, invalid opcode" and the like; "vector N" for one without a name.
std::string ExceptionName(uint8_t vector);

}  // namespace qemurun
