// The host's stand-in for the IDT register, which the emulated Foundation sets.
#pragma once

#include <cstdint>

namespace emu {

void SetEmulatedIdtRegister(uint32_t base, uint16_t limit);
uint32_t EmulatedIdtBase();

}  // namespace emu
