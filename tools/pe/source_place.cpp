/*
 * Ties an address in a module's flash image to the debug image linked from the same code.
 * SharedSections finds the one RVA distance between the two layouts, and SameCode rebases a copy
 * of the debug image by it and compares section bytes. DebugImageRva, GdbSymbolFileOffset and
 * FindSourcePlace build on those two; the last reads the debug image and its map whole, checks
 * both, then picks the nearest map symbol and the line-table entry for the address.
 */
#include "tools/pe/source_place.h"

#include <algorithm>
#include <fstream>

#include "freestanding/image_layout.h"
#include "tools/common/hex_text.h"
#include "tools/pe/line_table.h"
#include "tools/pe/link_map.h"
#include "tools/pe/rebase.h"

namespace pe {
namespace {

using hostlib::Error;
using hostlib::Hex;

// No debug image or map of a PEIM comes near this: a larger file is not one.
constexpr size_t kLargestDebugFile = 64u << 20;
// Files are read in steps of this size, so a larger file stops being read one step past the limit.
constexpr size_t kReadChunk = 1u << 20;

std::string SignedHex(int64_t value) {
  // Negating in unsigned arithmetic keeps INT64_MIN valid; -0x40 prints as "-" followed by
  // Hex(0x40).
  return value < 0 ? "-" + Hex(0 - static_cast<uint64_t>(value)) : Hex(static_cast<uint64_t>(value));
}

// The whole file, read once: what is checked is what is used.
hostlib::Result<std::vector<uint8_t>> ReadWhole(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return Error{"cannot read " + path.string() + ": " + (error ? error.message() : "not a regular file")};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error{"cannot open " + path.string()};
  }
  std::vector<uint8_t> bytes;
  // A file of exactly 64 MiB takes one more read, which returns 0 bytes and hits eof, so it is
  // accepted. One byte more leaves the size above the limit, and the loop stops.
  while (in && bytes.size() <= kLargestDebugFile) {
    const size_t had = bytes.size();
    bytes.resize(had + kReadChunk);
    in.read(reinterpret_cast<char*>(bytes.data() + had), kReadChunk);
    bytes.resize(had + static_cast<size_t>(in.gcount()));
  }
  // bad() marks a read error; the eof and fail bits set by a short last read are the normal end.
  if (in.bad()) {
    return Error{"cannot read " + path.string()};
  }
  if (bytes.size() > kLargestDebugFile) {
    return Error{path.string() + " is larger than " + std::to_string(kLargestDebugFile >> 20) +
                 " MiB: no debug image or map of a PEIM is"};
  }
  return bytes;
}

// The section that holds an image's base relocations: its blocks name the image's own RVAs,
// so it differs wherever the sections lie.
const Section* RelocationSection(const Image& image) {
  const DataDirectory directory = image.Directory(kBaseRelocationDirectory);
  // Null when the directory is empty, so then no flash section is skipped.
  return directory.size == 0 ? nullptr : image.SectionOf(directory.rva);
}

}  // namespace

hostlib::Result<SharedLayout> SharedSections(const Image& flash, const Image& debug) {
  const Section* relocations = RelocationSection(flash);
  SharedLayout layout;
  for (const Section& f : flash.sections) {
    if (&f == relocations) {
      continue;
    }
    const Section* d = debug.FindSection(f.name);
    if (d == nullptr) {
      return Error{"the debug image has no section " + f.name + ", which the flash image has"};
    }
    // The debug image may hold a larger section, never a smaller one, since its sections can run
    // on past the flash bytes.
    if (d->virtualSize < f.virtualSize) {
      return Error{"section " + f.name + " is " + Hex(d->virtualSize) + " bytes in the debug image, " +
                   Hex(f.virtualSize) + " in the flash image"};
    }
    const int64_t delta = int64_t{d->virtualAddress} - int64_t{f.virtualAddress};
    // The first shared section fixes delta and each later one must match it. Example: .text at
    // 0x240 in flash and 0x280 in debug gives 0x40, so .data at 0x1000 must sit at 0x1040.
    if (!layout.sections.empty() && delta != layout.delta) {
      return Error{"the debug link moved section " + f.name + " by " + SignedHex(delta) + " and section " +
                   layout.sections.front() + " by " + SignedHex(layout.delta) + ": no one offset places both"};
    }
    layout.delta = delta;
    layout.sections.push_back(f.name);
  }
  if (layout.sections.empty()) {
    return Error{"the flash image has no section besides its base relocations"};
  }
  return layout;
}

hostlib::Status SameCode(const Image& flash, const Image& debug) {
  const std::string otherCode =
      "the debug image does not hold the flash image's code (built from other sources or with other options?): ";
  const auto layout = SharedSections(flash, debug);
  if (!layout) {
    return Error{otherCode + layout.error()};
  }
  // At this base the debug image's shared sections hold the flash image's absolute addresses.
  const int64_t base = static_cast<int64_t>(flash.imageBase) - layout->delta;
  if (base < 0) {
    return Error{"the debug image cannot be placed on the flash image's layout: its base would lie below 0"};
  }
  std::vector<uint8_t> placed(debug.file.begin(), debug.file.end());
  const hostlib::Status rebased = RebaseImage(placed, static_cast<uint64_t>(base));
  if (!rebased) {
    return Error{"the debug image cannot be placed on the flash image's layout: " + rebased.error()};
  }
  const auto moved = ParseImage(placed);
  if (!moved) {
    return Error{moved.error()};
  }
  for (const std::string& name : layout->sections) {
    // Both lookups succeed, because SharedSections listed only names present in both images.
    const Section& f = *flash.FindSection(name);
    const std::span<const uint8_t> flashBytes = flash.SectionData(f);
    const std::span<const uint8_t> debugBytes = moved->SectionData(*moved->FindSection(name));
    const size_t common = std::min(flashBytes.size(), debugBytes.size());
    const auto differ =
        std::mismatch(flashBytes.begin(), flashBytes.begin() + static_cast<std::ptrdiff_t>(common), debugBytes.begin());
    const auto offset = static_cast<uint32_t>(differ.first - flashBytes.begin());
    // Flash bytes that run past the debug bytes count as a difference, reported at offset common.
    if (offset < common || flashBytes.size() > debugBytes.size()) {
      return Error{otherCode + "section " + name + " differs at flash RVA " + Hex(f.virtualAddress + offset)};
    }
  }
  return hostlib::Done{};
}

hostlib::Result<uint32_t> DebugImageRva(const Image& flash, const Image& debug, uint32_t flashRva) {
  const Section* f = flash.SectionOf(flashRva);
  if (f == nullptr) {
    return Error{"RVA " + Hex(flashRva) + " lies in no section of the flash image"};
  }
  const auto layout = SharedSections(flash, debug);
  if (!layout) {
    return Error{layout.error()};
  }
  if (std::find(layout->sections.begin(), layout->sections.end(), f->name) == layout->sections.end()) {
    return Error{"RVA " + Hex(flashRva) + " lies in the flash image's base relocations, which it does not share"};
  }
  // Uses the same offset within the same-named section; debug.FindSection finds it, since the name
  // passed the shared check.
  return debug.FindSection(f->name)->virtualAddress + (flashRva - f->virtualAddress);
}

hostlib::Result<int64_t> GdbSymbolFileOffset(const Image& flash, const Image& debug, uint64_t runBase) {
  if (!flash.wide && runBase > UINT32_MAX) {
    return Error{"base " + Hex(runBase) + " lies past 4 GiB, where a 32-bit image cannot run"};
  }
  const hostlib::Status same = SameCode(flash, debug);
  if (!same) {
    return Error{same.error()};
  }
  // SameCode has just run SharedSections on the same images without error, so this layout holds a
  // value.
  const auto layout = SharedSections(flash, debug);
  // Example: runBase 0x20000, debug base 0x10000 and delta 0x40 give 0xFFC0. A debug symbol at
  // 0x10280 then lands at 0x20240, which is flash RVA 0x240 in the running copy.
  return static_cast<int64_t>(runBase) - static_cast<int64_t>(debug.imageBase) - layout->delta;
}

hostlib::Result<std::string> GdbAddSymbolFileLine(const std::filesystem::path& debugImage, int64_t offset) {
  std::error_code error;
  const std::string path = std::filesystem::absolute(debugImage, error).string();
  if (error) {
    return Error{"cannot make " + debugImage.string() + " absolute: " + error.message()};
  }
  if (path.find_first_of("\n\r") != std::string::npos) {
    return Error{"the path " + path + " holds a line break, which no gdb command line can hold"};
  }
  // gdb expands a tilde after a blank in a file name to a home directory, escaped or not.
  if (path.find(" ~") != std::string::npos || path.find("\t~") != std::string::npos) {
    return Error{"the path " + path + " holds a ~ after a blank, which gdb would read as a home directory"};
  }
  std::string line = "add-symbol-file ";
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._+-").find(c) != std::string_view::npos;
    if (!plain) {
      line += '\\';
    }
    line += c;
  }
  return line + " -o " + SignedHex(offset);
}

hostlib::Result<SourcePlace> FindSourcePlace(std::span<const uint8_t> flashBytes,
                                             const std::filesystem::path& debugImage, uint32_t flashRva) {
  const auto flash = ParseImage(flashBytes);
  if (!flash) {
    return Error{"the flash image: " + flash.error()};
  }
  const Section* code = flash->SectionOf(flashRva);
  if (code == nullptr || (code->characteristics & kScnMemExecute) == 0) {
    return Error{"RVA " + Hex(flashRva) + " is not in the module's code: it lies in " +
                 (code == nullptr ? std::string("no section") : "section " + code->name) + " of the flash image"};
  }
  const auto debugBytes = ReadWhole(debugImage);
  if (!debugBytes) {
    return Error{debugBytes.error()};
  }
  const auto debug = ParseImage(*debugBytes);
  if (!debug) {
    return Error{debugImage.string() + ": " + debug.error()};
  }
  const hostlib::Status same = SameCode(*flash, *debug);
  if (!same) {
    return Error{debugImage.string() + ": " + same.error()};
  }
  const uint32_t debugRva = *DebugImageRva(*flash, *debug, flashRva);

  std::filesystem::path mapPath = debugImage;
  // DisplayPatchPei.debug.efi becomes DisplayPatchPei.debug.map, because only the last extension
  // is replaced.
  mapPath.replace_extension(".map");
  const auto mapText = ReadWhole(mapPath);
  if (!mapText) {
    return Error{mapText.error()};
  }
  const auto map = ParseLinkMap(std::string_view(reinterpret_cast<const char*>(mapText->data()), mapText->size()));
  if (!map) {
    return Error{mapPath.string() + ": " + map.error()};
  }
  // A map symbol's address is the preferred base plus its RVA, so a map for another base would
  // give wrong RVAs.
  if (map->preferredBase != debug->imageBase) {
    return Error{mapPath.string() + " names load address " + Hex(map->preferredBase) + ", its image " +
                 Hex(debug->imageBase) + ": it is not that image's map"};
  }
  const Section* lines = debug->FindSection(".debug_line");
  if (lines == nullptr) {
    return Error{debugImage.string() + " has no .debug_line section: it is not a debug image"};
  }
  const auto table = ReadLineTable(debug->SectionData(*lines));
  if (!table) {
    return Error{debugImage.string() + ": " + table.error()};
  }

  SourcePlace place;
  // The 1-based index of the debug section holding the address, matching the map's section
  // numbers, taken from the pointer's distance into debug->sections.
  const auto section = static_cast<uint16_t>(debug->SectionOf(debugRva) - debug->sections.data() + 1);
  const MapSymbol* function = nullptr;
  for (const MapSymbol& s : map->symbols) {
    // Keeps the highest symbol at or below the address in that section, and on a tie keeps the
    // first listed. Example: symbols at RVA 0x280 and 0x300 with address 0x2F0 give the first, at
    // offset 0x70.
    if (s.section == section && map->Rva(s) <= debugRva && (function == nullptr || map->Rva(s) > map->Rva(*function))) {
      function = &s;
    }
  }
  if (function != nullptr) {
    place.function = SourceName(function->name);
    place.functionOffset = debugRva - map->Rva(*function);
  }
  // The line table is keyed by absolute addresses at the debug image's own base, hence imageBase
  // plus RVA. When no line is found, file stays empty and line stays 0.
  const auto line = table->LineAt(debug->imageBase + debugRva);
  if (line) {
    place.file = line->file;
    place.line = line->line;
  }
  return place;
}

}  // namespace pe
