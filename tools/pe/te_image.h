// Making the Terse Executable (TE) form of a PE32 image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/common/result.h"

namespace pe {

// The TE image of `pe32`: a 40-byte TE header replaces everything before the section table;
// the section table, the sections and whatever follows them are kept byte for byte, so every
// RVA keeps its meaning and a section's file offset becomes RVA - stripped size + 40.
// The header's image base is the PE32's: the address the image's absolute addresses assume,
// unchanged because no byte of the sections changes. A TE image that runs where it lies must
// then be rebased (RebaseImage) to its header's address - 40 + stripped size.
// The debug directory entries keep their PE32 file pointers; readers find them by RVA.
// Refused: anything but a PE32 image; more than 255 sections; a subsystem above 255; more
// than 65535 bytes before the section table; a section whose file data begins before the
// section table ends; a non-empty data directory other than base relocation and debug, the
// only two a TE header keeps.
hostlib::Result<std::vector<uint8_t>> MakeTeImage(std::span<const uint8_t> pe32);

}  // namespace pe
