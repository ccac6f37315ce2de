/*
 * Maps a PE/TE machine type code to its display word. Any code not listed falls back to
 * hostlib::Hex of the value with width 4, so an unknown machine still prints as a number rather
 * than failing.
 */
#include "tools/pe/machine_name.h"

#include "freestanding/image_layout.h"
#include "tools/common/hex_text.h"

namespace pe {

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case kMachineI386:
      return "IA-32";
    case kMachineX64:
      return "x64";
    case kMachineAArch64:
      return "AArch64";
    case kMachineArm:
      return "ARM";
    case kMachineArmThumb2:
      return "ARM Thumb-2";
    case kMachineRiscV32:
      return "RISC-V 32";
    case kMachineRiscV64:
      return "RISC-V 64";
    case kMachineLoongArch32:
      return "LoongArch 32";
    case kMachineLoongArch64:
      return "LoongArch 64";
    default:
      return hostlib::Hex(machine, 4);
  }
}

}  // namespace pe
