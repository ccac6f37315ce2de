// The module's flash image (PE32 and TE), its debug image and both maps, as `make firmware`
// wrote them, read once for the tests of the debug image and of address mapping.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/image/built_files.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/link_map.h"

namespace imagetest {

struct ModuleImages {
  ModuleImages() {
    for (auto [path, bytes] : {std::pair{PEIM_IMAGE_PATH, &flashBytes}, std::pair{PEIM_TE_PATH, &teBytes},
                               std::pair{PEIM_DEBUG_IMAGE_PATH, &debugBytes}}) {
      auto read = ReadBuiltFile(path);
      if (!read) {
        error = read.error();
        return;
      }
      *bytes = std::move(*read);
      auto image = pe::ParseImage(*bytes);
      if (!image) {
        error = std::string(path) + ": " + image.error();
        return;
      }
    }
    flash = *pe::ParseImage(flashBytes);
    te = *pe::ParseImage(teBytes);
    debug = *pe::ParseImage(debugBytes);
    for (auto [path, map] : {std::pair{PEIM_IMAGE_MAP_PATH, &flashMap}, std::pair{PEIM_DEBUG_MAP_PATH, &debugMap}}) {
      const auto text = ReadBuiltFile(path);
      if (!text) {
        error = text.error();
        return;
      }
      auto parsed = pe::ParseLinkMap(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
      if (!parsed) {
        error = std::string(path) + ": " + parsed.error();
        return;
      }
      *map = std::move(*parsed);
    }
  }
  ModuleImages(const ModuleImages&) = delete;  // the images view the bytes

  std::vector<uint8_t> flashBytes;
  std::vector<uint8_t> teBytes;
  std::vector<uint8_t> debugBytes;
  std::optional<pe::Image> flash;
  std::optional<pe::Image> te;
  std::optional<pe::Image> debug;
  std::optional<pe::LinkMap> flashMap;
  std::optional<pe::LinkMap> debugMap;
  std::string error;  // why the others are missing
};

inline const ModuleImages& LoadModuleImages() {
  static const ModuleImages images;
  return images;
}

}  // namespace imagetest
