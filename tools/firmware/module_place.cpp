/*
 * Maps an address seen during a boot to the module's copy, RVA, function and, where possible,
 * source line. Load takes the first image out of the booted FFS file, notes its size and where a
 * copy's base lies from its first byte, and parses the link map. It keeps the build's flash image
 * and debug image path only when the flash image's sections match the booted one. Place tries the
 * memory copy before the volume copy, picks the nearest code symbol at or below the RVA, and asks
 * the debug image for a line; PlaceText renders the result.
 */
#include "tools/firmware/module_place.h"

#include "standin/standin_contract.h"
#include "tools/common/hex_text.h"
#include "tools/fv/read_image.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/source_place.h"
#include "tools/shared/input_file.h"

namespace peimrun {

namespace {

// The code section of an lld-link image: the map numbers it 1.
constexpr uint16_t kCodeSection = 1;

// The same sections at the same RVAs with the same sizes: a TE keeps its PE32's.
bool SameLayout(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // An image that fails to parse counts as another layout; only names, virtual addresses and
  // virtual sizes are compared, so overwritten code bytes still match.
  const hostlib::Result<pe::Image> x = pe::ParseImage(a);
  const hostlib::Result<pe::Image> y = pe::ParseImage(b);
  if (!x || !y || x->sections.size() != y->sections.size()) {
    return false;
  }
  for (size_t i = 0; i < x->sections.size(); ++i) {
    const pe::Section& s = x->sections[i];
    const pe::Section& t = y->sections[i];
    if (s.name != t.name || s.virtualAddress != t.virtualAddress || s.virtualSize != t.virtualSize) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<ModuleSymbols> ModuleSymbols::Load(std::span<const uint8_t> moduleFfs, const std::filesystem::path& map,
                                                 const std::filesystem::path& flashImage,
                                                 const std::filesystem::path& debugImage) {
  const hostlib::Result<fv::File> file = fv::ReadFfsFile(moduleFfs);
  if (!file || file->images.empty()) {
    return std::nullopt;
  }
  const fv::Image& held = file->images.front();
  // The image's extent must lie within the file before its bytes are copied out.
  if (held.offset + held.size > moduleFfs.size()) {
    return std::nullopt;
  }
  ModuleSymbols symbols;
  symbols.image_.assign(moduleFfs.begin() + static_cast<ptrdiff_t>(held.offset),
                        moduleFfs.begin() + static_cast<ptrdiff_t>(held.offset + held.size));
  const auto info = pe::ReadImageInfo(symbols.image_);
  if (!info) {
    return std::nullopt;
  }
  symbols.size_of_image_ = info->sizeOfImage;
  // For a TE with a stripped size of 512, the base lies 40 - 512 = -472 bytes from the image's
  // first byte; a PE32 starts at its base.
  symbols.base_from_first_byte_ =
      info->form == pe::ImageForm::Te ? int64_t{pe::kTeHeaderSize} - int64_t{info->strippedSize} : 0;
  std::error_code error;
  // A missing map yields none rather than reaching ReadInputFile.
  if (!std::filesystem::is_regular_file(map, error)) {
    return std::nullopt;
  }
  const std::vector<uint8_t> text = ReadInputFile(map.string(), "module link map");
  hostlib::Result<pe::LinkMap> parsed =
      pe::ParseLinkMap(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!parsed) {
    return std::nullopt;
  }
  symbols.map_ = std::move(*parsed);
  // Both files must exist and the layouts match; otherwise only the map's names are given.
  if (std::filesystem::is_regular_file(debugImage, error) && std::filesystem::is_regular_file(flashImage, error)) {
    std::vector<uint8_t> flash = ReadInputFile(flashImage.string(), "module image");
    if (SameLayout(symbols.image_, flash)) {
      symbols.flash_image_ = std::move(flash);
      symbols.debug_image_ = debugImage;
    }
  }
  return symbols;
}

std::optional<CodePlace> ModuleSymbols::Place(uint32_t address, const std::map<std::string, uint32_t>& bases) const {
  // The memory copy first: the two cannot overlap, but a stale volume base must not win.
  for (const char* copy : {kCopyMemory, kCopyVolume}) {
    const auto base = bases.find(copy);
    // Comparing address - base with the size, once address >= base, keeps the range check free of
    // overflow: base 0x0EF3F000 and size 0x2000 accept 0x0EF3F000 to 0x0EF40FFF.
    if (base == bases.end() || address < base->second || address - base->second >= size_of_image_) {
      continue;
    }
    CodePlace place;
    place.address = address;
    place.copy = copy;
    place.base = base->second;
    place.rva = address - base->second;
    const pe::MapSymbol* best = nullptr;
    // The code-section symbol with the greatest RVA not above the place's wins; among equal RVAs
    // the first listed stays, and with none at or below, the function stays empty.
    for (const pe::MapSymbol& symbol : map_.symbols) {
      if (symbol.section == kCodeSection && map_.Rva(symbol) <= place.rva &&
          (best == nullptr || map_.Rva(symbol) > map_.Rva(*best))) {
        best = &symbol;
      }
    }
    if (best != nullptr) {
      place.function = pe::SourceName(best->name);
    }
    // A debug image of another build is refused by its code, and the names of the map stand.
    if (!debug_image_.empty()) {
      // A failed lookup leaves file and line empty.
      if (const hostlib::Result<pe::SourcePlace> source = pe::FindSourcePlace(flash_image_, debug_image_, place.rva)) {
        place.file = source->file;
        place.line = source->line;
      }
    }
    return place;
  }
  return std::nullopt;
}

// With no function the text runs from the address straight to "the module's volume copy at <base>
// + <rva>"; with a function but no file, no parenthesis is added.
std::string PlaceText(uint32_t address, const std::optional<CodePlace>& place) {
  const std::string at = hostlib::Hex(address, 8);
  if (!place) {
    return at + ", outside the module";
  }
  std::string text = at;
  if (!place->function.empty()) {
    text += " in " + place->function;
    if (!place->file.empty()) {
      text += " (" + place->file + ":" + std::to_string(place->line) + ")";
    }
    text += ",";
  }
  return text + " the module's " + (place->copy == kCopyMemory ? "memory" : "volume") + " copy at " +
         hostlib::Hex(place->base, 8) + " + " + hostlib::Hex(place->rva);
}

}  // namespace peimrun
