// From an address in the module's flash image to its source: the function, file and line,
// read from the debug image the firmware tree links beside it (DisplayPatchPei.debug.efi: the
// same code with DWARF line tables, whose larger headers move every section), and the offset
// that gives gdb the debug image's symbols where a copy of the module runs.
//
// The flash image may be the PE32 or its TE form, at its own base or rebased: only its
// sections (a TE keeps the PE32's RVAs), its image base and its relocations are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/common/result.h"
#include "tools/pe/image_reader.h"

namespace pe {

// The sections both images hold that the code comparison covers (all but the base relocations,
// whose blocks name each image's own RVAs), and the one distance by which the debug link moved
// them. Refused: a section of the flash image the debug image lacks, or one smaller there;
// sections that moved by different distances (one offset could not place them all).
struct SharedLayout {
  std::vector<std::string> sections;
  int64_t delta = 0;  // debug RVA - flash RVA, the same for every shared section
};
hostlib::Result<SharedLayout> SharedSections(const Image& flash, const Image& debug);

// Whether the debug image holds the flash image's code: each shared section's flash bytes
// equal the debug image's first bytes of it once the debug image is rebased by the delta, so
// that its absolute addresses name the flash layout (the debug image's .rdata goes on past
// them with its debug directory). The error names the first section and flash RVA that differ.
hostlib::Status SameCode(const Image& flash, const Image& debug);

// The debug image's RVA of what lies at `flashRva` in the flash image, section by section;
// from the layouts alone, SameCode is not asked. Refused: an RVA in no section of the flash
// image, or in one the debug image does not share.
hostlib::Result<uint32_t> DebugImageRva(const Image& flash, const Image& debug, uint32_t flashRva);

// OFFSET of gdb's `add-symbol-file DEBUG-IMAGE -o OFFSET` for a copy of the module whose
// flash-layout image base is `runBase`: runBase + flash RVA - (debug image base + debug RVA),
// one value for every shared section. Negative when the copy runs below the debug image's base.
// Refused: a debug image without SameCode; a base past 4 GiB for a 32-bit image.
hostlib::Result<int64_t> GdbSymbolFileOffset(const Image& flash, const Image& debug, uint64_t runBase);

// That command, as one line of a gdb script. The path is made absolute, so that gdb reads it
// as a local file and never expands a leading `~`, and each character but letters, digits and
// `/._+-` is escaped with a backslash as gdb's argument splitting reads it back. Refused: a
// path holding a line break, which no escape keeps on one line, or a `~` after a space or tab,
// which gdb expands to a home directory after splitting, escaped or not.
hostlib::Result<std::string> GdbAddSymbolFileLine(const std::filesystem::path& debugImage, int64_t offset);

struct SourcePlace {
  // The map's symbol at or below the address in its section, undecorated ("PatchDisplayTable");
  // empty when there is none.
  std::string function;
  uint32_t functionOffset = 0;  // of the address, from the function's first byte
  // The line of the code there, as gdb's `info line` gives it: in code inlined into the
  // function, the inlined code's own file and line. The file as the compiler recorded it (an
  // absolute path when the build named its sources so); empty, and line 0, when no source
  // line made the code.
  std::string file;
  uint32_t line = 0;
};

// The source of the code at `flashRva` in the flash image `flash`, from the debug image at
// `debugImage` and its map beside it (DisplayPatchPei.debug.map for DisplayPatchPei.debug.efi),
// both read whole here. Refused: an RVA outside the flash image's code; either image or the
// map unreadable, or the map another image's; a debug image without SameCode or without a
// readable .debug_line section.
hostlib::Result<SourcePlace> FindSourcePlace(std::span<const uint8_t> flash, const std::filesystem::path& debugImage,
                                             uint32_t flashRva);

}  // namespace pe
