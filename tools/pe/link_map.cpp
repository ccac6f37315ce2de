/*
 * Turns a linker map's text into a LinkMap and looks names up in it. ParseLinkMap keeps the
 * load-address line and each symbol line, skips every other line, and then checks the result. Find
 * and FindFunction scan the symbols in map order and return the first match, so a duplicate name
 * yields its earliest entry.
 */
#include "tools/pe/link_map.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace pe {

const MapSymbol* LinkMap::Find(std::string_view name) const {
  const auto it = std::find_if(symbols.begin(), symbols.end(), [&](const MapSymbol& s) { return s.name == name; });
  return it == symbols.end() ? nullptr : &*it;
}

const MapSymbol* LinkMap::FindFunction(std::string_view name) const {
  const std::string c = "_" + std::string(name);
  // The prefix ends in "@@", so FindFunction("Peim") matches "_Peim" or "?Peim@@YAX..." but not
  // "?PeimEntry@@YAX...".
  const std::string cxx = "?" + std::string(name) + "@@";
  const auto it = std::find_if(symbols.begin(), symbols.end(),
                               [&](const MapSymbol& s) { return s.name == c || s.name.starts_with(cxx); });
  return it == symbols.end() ? nullptr : &*it;
}

std::string SourceName(std::string_view linked) {
  if (linked.starts_with('_')) {
    return std::string(linked.substr(1));
  }
  if (linked.starts_with('?')) {
    // Without an '@', npos - 1 is still past the end, so substr takes everything after the '?'.
    return std::string(linked.substr(1, linked.find('@') - 1));
  }
  return std::string(linked);
}

hostlib::Result<LinkMap> ParseLinkMap(std::string_view text) {
  // At most 16 digits, which a u64 holds: no number read here can overflow.
  static const std::regex base(R"(^\s*Preferred load address is ([0-9a-fA-F]{1,16})\s*$)");
  // " 0001:000008d4       _PeimEntry   0000000000400af4     peim_entry.obj"
  static const std::regex symbol(R"(^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{8,16})\s+\S.*$)");
  LinkMap map;
  bool sawBase = false;
  std::istringstream in{std::string(text)};
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, base)) {
      // A second address line overwrites the first.
      map.preferredBase = std::stoull(m[1], nullptr, 16);
      sawBase = true;
    } else if (std::regex_match(line, m, symbol)) {
      map.symbols.push_back({m[3], static_cast<uint16_t>(std::stoul(m[1], nullptr, 16)),
                             static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)), std::stoull(m[4], nullptr, 16)});
    }
  }
  if (!sawBase) {
    return hostlib::Error{"the map names no preferred load address"};
  }
  if (map.symbols.empty()) {
    return hostlib::Error{"the map lists no symbols"};
  }
  for (const MapSymbol& s : map.symbols) {
    // This check keeps Rva's subtraction from wrapping below zero.
    if (s.address < map.preferredBase) {
      return hostlib::Error{"symbol " + s.name + " lies below the preferred load address"};
    }
  }
  return map;
}

}  // namespace pe
