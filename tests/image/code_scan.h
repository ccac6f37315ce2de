// Byte-level searches of IA-32 code, enough to show what an instruction sequence holds
// without a disassembler.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

namespace pe {

// Offsets of `sidt m` (0F 01 /1 whose ModRM names memory, mod != 3) in `code`. The register
// forms of 0F 01 /1 are other instructions (MONITOR, MWAIT, ...), not a store of the IDTR.
inline std::vector<size_t> FindSidt(std::span<const uint8_t> code) {
  std::vector<size_t> found;
  for (size_t i = 0; i + 2 < code.size(); ++i) {
    const uint8_t modrm = code[i + 2];
    if (code[i] == 0x0F && code[i + 1] == 0x01 && ((modrm >> 3) & 7) == 1 && (modrm >> 6) != 3) {
      found.push_back(i);
    }
  }
  return found;
}

// Targets, as RVAs, of every `call rel32` (E8) in `code`, which starts at `rva`.
inline std::vector<uint32_t> DirectCallTargets(std::span<const uint8_t> code, uint32_t rva) {
  std::vector<uint32_t> targets;
  for (size_t i = 0; i + 5 <= code.size(); ++i) {
    if (code[i] == 0xE8) {
      const uint32_t rel = static_cast<uint32_t>(code[i + 1]) | (static_cast<uint32_t>(code[i + 2]) << 8) |
                           (static_cast<uint32_t>(code[i + 3]) << 16) | (static_cast<uint32_t>(code[i + 4]) << 24);
      targets.push_back(rva + static_cast<uint32_t>(i) + 5 + rel);
    }
  }
  return targets;
}

}  // namespace pe
