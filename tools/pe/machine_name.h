// Words for a PE32/TE machine type, the one naming every report and message uses.
#pragma once

#include <cstdint>
#include <string>

namespace pe {

// "IA-32", "x64", "AArch64", "ARM", "ARM Thumb-2", "RISC-V 32", "RISC-V 64", "LoongArch 32",
// "LoongArch 64"; any other by value ("0x0EBC").
std::string MachineName(uint16_t machine);

}  // namespace pe
