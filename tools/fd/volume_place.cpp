/*
 * Phrases where a volume lies (in the image file, in a volume-image section, or in an LZMA
 * section's decoded data) and the run base inferred for it, as text and as JSON. The streamed and
 * the value JSON forms are both written from EachPlaceMember's one ordered list, so they carry the
 * same keys in the same order. The text form calls LocateVolume itself and words each container
 * case on its own.
 */
#include "tools/fd/volume_place.h"

#include "tools/fv/volume_location.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// Valid only for a held volume: holder_volume and holder_file are indexed without a check, so
// callers reach it only when the container is not the image file.
const fv::File& HolderFile(const fv::FirmwareImage& image, const fv::VolumeLocation& location) {
  return image.volumes[location.holder_volume].files[location.holder_file];
}

// kLzmaSection and any value outside the enum give "lzma section".
const char* ContainerName(fv::VolumeContainer container) {
  switch (container) {
    case fv::VolumeContainer::kImageFile:
      return "image file";
    case fv::VolumeContainer::kVolumeImageSection:
      return "volume image section";
    case fv::VolumeContainer::kLzmaSection:
      break;
  }
  return "lzma section";
}

// The members of the JSON object, in order, each handed to `member(key, value)`; the one
// list both JSON forms are written from.
template <typename Member>
void EachPlaceMember(const fv::FirmwareImage& image, size_t volume, Member&& member) {
  // Only a held volume lies inside a file, so only then are the holder volume and file given; for
  // a top-level volume both are null, and decoded_offset is null unless the container is an LZMA
  // section.
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  const bool held = location.container != fv::VolumeContainer::kImageFile;
  const bool decoded = location.container == fv::VolumeContainer::kLzmaSection;
  member("container", ContainerName(location.container));
  member("file_offset", location.file_offset);
  member("volume", held ? std::optional<uint64_t>(location.holder_volume) : std::nullopt);
  member("file", held ? std::optional<std::string>(GuidText(HolderFile(image, location).name)) : std::nullopt);
  member("section_offset", location.section_offset);
  member("decoded_offset", decoded ? std::optional<uint64_t>(location.decoded_offset) : std::nullopt);
}

// One overload per value type EachPlaceMember hands over, so the generic lambda in VolumePlaceJson
// resolves each member; a missing optional becomes JSON null.
nlohmann::ordered_json JsonValue(const char* text) { return text; }
nlohmann::ordered_json JsonValue(const std::optional<uint64_t>& value) { return OptionalNumber(value); }
nlohmann::ordered_json JsonValue(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// A top-level volume always has a file offset, dereferenced here. A volume in a volume-image
// section at 0x48 of a file in volume 0 reads "inside the volume-image section at 0x48 (from
// volume 0) of file {…} in volume 0", with its file offset added when it has one.
std::string VolumePlaceText(const fv::FirmwareImage& image, size_t volume) {
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  if (location.container == fv::VolumeContainer::kImageFile) {
    return "at file offset " + Hex(*location.file_offset);
  }
  const std::string file =
      "file " + GuidText(HolderFile(image, location).name) + " in volume " + std::to_string(location.holder_volume);
  // Without a section offset the section part is left out and the sentence goes straight to the
  // file.
  const std::string section = location.section_offset ? " at " + Hex(*location.section_offset) + " (from volume " +
                                                            std::to_string(location.holder_volume) + ")"
                                                      : "";
  if (location.container == fv::VolumeContainer::kVolumeImageSection) {
    std::string text = "inside the volume-image section" + section + " of " + file;
    if (location.file_offset) {
      text += ", at file offset " + Hex(*location.file_offset);
    }
    return text;
  }
  // Only the LZMA case is left; its decoded offset is a plain number, always printed.
  return "inside the LZMA section" + section + " of " + file + ", at " + Hex(location.decoded_offset) +
         " (from its decoded data)";
}

void WriteVolumePlace(JsonStream& json, const fv::FirmwareImage& image, size_t volume) {
  json.OpenObject("location");
  EachPlaceMember(image, volume, [&json](const char* key, const auto& value) { json.Member(key, value); });
  json.Close();
}

nlohmann::ordered_json VolumePlaceJson(const fv::FirmwareImage& image, size_t volume) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // ordered_json keeps keys in insertion order, so the object matches the streamed form.
  EachPlaceMember(image, volume, [&object](const char* key, const auto& value) { object[key] = JsonValue(value); });
  return object;
}

// With kImages the address is dereferenced and the count picks the wording: 1 gives "(1 image says
// so)", 3 gives "(3 images agree)". kDisagree names the two bases when both are given, otherwise
// it gives the linked-below-offset reason.
std::string RunBaseText(const fv::RunBase& base) {
  switch (base.basis) {
    case fv::RunBaseBasis::kImages:
      return Hex(*base.address) + " (" + std::to_string(base.images) +
             (base.images == 1 ? " image says so)" : " images agree)");
    case fv::RunBaseBasis::kNoImages:
      return "not known (no image is stored in it as it stands)";
    case fv::RunBaseBasis::kDisagree:
      break;
  }
  if (base.first && base.other) {
    return "not known (its images disagree: " + Hex(*base.first) + " and " + Hex(*base.other) + ")";
  }
  return "not known (an image is linked below its own offset in the volume)";
}

const char* BasisName(fv::RunBaseBasis basis) {
  switch (basis) {
    case fv::RunBaseBasis::kImages:
      return "images agree";
    case fv::RunBaseBasis::kNoImages:
      return "no images";
    case fv::RunBaseBasis::kDisagree:
      break;
  }
  return "images disagree";
}

}  // namespace peimrun
