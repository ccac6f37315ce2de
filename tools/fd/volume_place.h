// Where a volume lies in an image and where it runs, in the words the fd reports share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/fv/firmware_image.h"
#include "tools/fv/run_base.h"
#include "tools/shared/json_output.h"

namespace peimrun {

// "at file offset 0x0", "inside the LZMA section at 0x48 (from volume 0) of file {…} in volume 0,
// at 0x90 (from its decoded data)", ...
std::string VolumePlaceText(const fv::FirmwareImage& image, size_t volume);

// The same as the JSON object "location": streamed into a listing, or as a value.
void WriteVolumePlace(JsonStream& json, const fv::FirmwareImage& image, size_t volume);
nlohmann::ordered_json VolumePlaceJson(const fv::FirmwareImage& image, size_t volume);

// "0xFFFC0000 (3 images agree)", "not known (...)".
std::string RunBaseText(const fv::RunBase& base);
// "images agree", "no images", "images disagree".
const char* BasisName(fv::RunBaseBasis basis);

inline nlohmann::ordered_json OptionalNumber(const std::optional<uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace peimrun
