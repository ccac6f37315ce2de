// Where an address of a firmware boot lies in the module: which copy (the one in its volume, or
// the one the Foundation loaded into memory), and the function there, from the module's link
// map. What a fault's or a hang's report names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/pe/link_map.h"

namespace peimrun {

struct CodePlace {
  uint32_t address = 0;
  std::string copy;   // kCopyVolume or kCopyMemory
  uint32_t base = 0;  // where the copy's RVAs count from
  uint32_t rva = 0;
  std::string function;  // empty when no function of the map starts at or below the RVA
  std::string file;      // the source file and line, when the debug image gives them
  uint32_t line = 0;
};

class ModuleSymbols {
 public:
  // The module's FFS file as booted, and the link map of the build it came from; none when
  // either cannot be read, as a boot is still reported without names.
  // The build's flash image and its debug image give source lines, when both are there and
  // the module booted has the flash image's layout: a copy of it with bytes written over (a
  // fault made on purpose) is still its code, a module of another build is not.
  static std::optional<ModuleSymbols> Load(std::span<const uint8_t> moduleFfs, const std::filesystem::path& map,
                                           const std::filesystem::path& flashImage,
                                           const std::filesystem::path& debugImage);

  // `address` in one of the copies `bases` names (by kCopy* name); none when it is in neither.
  std::optional<CodePlace> Place(uint32_t address, const std::map<std::string, uint32_t>& bases) const;

  // The PE32 or TE image in the module's file: what a copy's first bytes hold.
  const std::vector<uint8_t>& image() const { return image_; }
  // Where the copy's base lies from its image's first byte: 0 for PE32; for TE, 40 less the
  // stripped size, as the TE header stands at base + stripped size - 40.
  int64_t base_from_first_byte() const { return base_from_first_byte_; }
  uint32_t size_of_image() const { return size_of_image_; }

 private:
  std::vector<uint8_t> image_;
  int64_t base_from_first_byte_ = 0;
  uint32_t size_of_image_ = 0;
  pe::LinkMap map_;
  std::vector<uint8_t> flash_image_;   // the build's, with the booted module's layout; empty: none
  std::filesystem::path debug_image_;  // empty: none
};

// "PatchDisplayTable (display/patch_display_table.cpp:57), the module's memory copy at
// 0x0EF3F000 + 0x397", or the bare address outside the module.
std::string PlaceText(uint32_t address, const std::optional<CodePlace>& place);

}  // namespace peimrun
