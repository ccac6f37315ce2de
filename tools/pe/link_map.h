// The parts of an lld-link map the image tests use: the preferred load address and every
// symbol with its section, offset and address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/result.h"

namespace pe {

struct MapSymbol {
  std::string name;  // as linked: "_PeimEntry", "?GetPeiServices@@..."
  uint16_t section;  // 1-based index into the section table
  uint32_t offset;   // within that section
  uint64_t address;  // preferred load address + RVA
};

struct LinkMap {
  uint64_t preferredBase = 0;
  std::vector<MapSymbol> symbols;  // public and static, in the order the map lists them

  const MapSymbol* Find(std::string_view name) const;
  // A function by its source name, whether linked undecorated-C ("_Name") or as C++ ("?Name@@").
  const MapSymbol* FindFunction(std::string_view name) const;
  uint32_t Rva(const MapSymbol& symbol) const { return static_cast<uint32_t>(symbol.address - preferredBase); }
};

// The name the source gives a linked symbol: "_PeimEntry" is PeimEntry, a C++ name its first
// part ("?GetPeiServices@@YA..." is GetPeiServices); any other name as it stands.
std::string SourceName(std::string_view linked);

// Parses a map; an error when it names no load address or no symbol, or a symbol below the address.
hostlib::Result<LinkMap> ParseLinkMap(std::string_view text);

}  // namespace pe
