// Host side of the IDT seam: the module reads this register exactly as it executes SIDT on
// IA-32, so its own lookup of the services table runs unchanged.
#include "emu/idt_register_host.h"

#include "include/le_access.h"
#include "pei/idt_register.h"

namespace {
uint8_t g_idtr[kIdtrSize];
}

namespace emu {

void SetEmulatedIdtRegister(uint32_t base, uint16_t limit) {
  StoreLe16(g_idtr + kIdtrLimitOffset, limit);
  StoreLe32(g_idtr + kIdtrBaseOffset, base);
}

uint32_t EmulatedIdtBase() { return LoadLe32(g_idtr + kIdtrBaseOffset); }

}  // namespace emu

void StoreIdtRegister(uint8_t (&scratch)[kIdtrSize]) {
  for (uintptr_t i = 0; i < kIdtrSize; ++i) {
    scratch[i] = g_idtr[i];
  }
}
