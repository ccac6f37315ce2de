#include "tools/fd/fd_report.h"

#include "tools/shared/efi_names.h"
#include "tools/fv/run_base.h"
#include "tools/fv/volume_location.h"
#include "tools/fd/fv_words.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

using nlohmann::ordered_json;

const fv::File& HolderFile(const fv::FirmwareImage& image, const fv::VolumeLocation& location) {
  return image.volumes[location.holder_volume].files[location.holder_file];
}

std::string LocationText(const fv::FirmwareImage& image, size_t volume) {
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  if (location.container == fv::VolumeContainer::kImageFile) {
    return "at file offset " + HexNumber(*location.file_offset);
  }
  const std::string file =
      "file " + GuidText(HolderFile(image, location).name) + " in volume " + std::to_string(location.holder_volume);
  const std::string section =
      location.section_offset ? " at " + HexNumber(*location.section_offset) + " (from volume " +
                                    std::to_string(location.holder_volume) + ")"
                              : "";
  if (location.container == fv::VolumeContainer::kVolumeImageSection) {
    std::string text = "inside the volume-image section" + section + " of " + file;
    if (location.file_offset) {
      text += ", at file offset " + HexNumber(*location.file_offset);
    }
    return text;
  }
  return "inside the LZMA section" + section + " of " + file + ", at " + HexNumber(location.decoded_offset) +
         " (from its decoded data)";
}

std::string RunBaseText(const fv::RunBase& base) {
  switch (base.basis) {
    case fv::RunBaseBasis::kImages:
      return HexNumber(*base.address) + " (" + std::to_string(base.images) +
             (base.images == 1 ? " image says so)" : " images agree)");
    case fv::RunBaseBasis::kNoImages:
      return "not known (no image is stored in it as it stands)";
    case fv::RunBaseBasis::kDisagree:
      break;
  }
  if (base.first && base.other) {
    return "not known (its images disagree: " + HexNumber(*base.first) + " and " + HexNumber(*base.other) + ")";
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

std::optional<uint64_t> RunsAt(const fv::Image& image, const fv::RunBase& base) {
  return base.address ? fv::RunImageBase(image, *base.address) : std::nullopt;
}

std::string ImageText(const fv::Image& image, const fv::RunBase& base) {
  const std::string kind = ImageKindName(image.section_type) + " image";
  const std::string linked = "image base " + HexNumber(image.image_base);
  if (!image.volume_offset) {
    return kind + " in compressed data: " + linked + ", runs where a loader places it";
  }
  const std::optional<uint64_t> runsAt = RunsAt(image, base);
  std::string text = kind + " at " + HexNumber(*image.volume_offset) + ": " + linked + ", runs at ";
  if (!runsAt) {
    return text + "an address not known";
  }
  text += HexNumber(*runsAt);
  if (*runsAt != image.image_base) {
    text += " (not linked to run there)";
  }
  return text;
}

ordered_json OptionalNumber(const std::optional<uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json LocationJson(const fv::FirmwareImage& image, size_t volume) {
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  ordered_json json;
  switch (location.container) {
    case fv::VolumeContainer::kImageFile:
      json["container"] = "image file";
      break;
    case fv::VolumeContainer::kVolumeImageSection:
      json["container"] = "volume image section";
      break;
    case fv::VolumeContainer::kLzmaSection:
      json["container"] = "lzma section";
      break;
  }
  json["file_offset"] = OptionalNumber(location.file_offset);
  const bool held = location.container != fv::VolumeContainer::kImageFile;
  json["volume"] = held ? ordered_json(location.holder_volume) : ordered_json(nullptr);
  json["file"] = held ? ordered_json(GuidText(HolderFile(image, location).name)) : ordered_json(nullptr);
  json["section_offset"] = OptionalNumber(location.section_offset);
  json["decoded_offset"] = location.container == fv::VolumeContainer::kLzmaSection
                               ? ordered_json(location.decoded_offset)
                               : ordered_json(nullptr);
  return json;
}

ordered_json ImageJson(const fv::Image& image, const fv::RunBase& base) {
  return {{"kind", ImageKindName(image.section_type)},
          {"offset", OptionalNumber(image.volume_offset)},
          {"image_base", image.image_base},
          {"runs_at", OptionalNumber(RunsAt(image, base))},
          {"compressed", !image.volume_offset.has_value()}};
}

ordered_json FileJson(const fv::File& file, const fv::RunBase& base) {
  ordered_json images = ordered_json::array();
  for (const fv::Image& image : file.images) {
    images.push_back(ImageJson(image, base));
  }
  return {{"offset", file.offset},
          {"size", file.size},
          {"name", GuidText(file.name)},
          {"type", file.type},
          {"type_name", FileTypeName(file.type)},
          {"attributes", file.attributes},
          {"state", file.state},
          {"ui_name", file.ui_name},
          {"images", images}};
}

void PrintFiles(std::ostream& out, const fv::Volume& volume, const fv::RunBase& base) {
  out << "  " << PadRight("offset", 10) << PadRight("size", 10) << PadRight("type", 16) << PadRight("name", 40)
      << "UI name\n";
  for (const fv::File& file : volume.files) {
    out << "  " << PadRight(HexNumber(file.offset), 10) << PadRight(HexNumber(file.size), 10)
        << PadRight(FileTypeName(file.type), 16) << GuidText(file.name);
    if (!file.ui_name.empty()) {
      out << "  " << Printable(file.ui_name);
    }
    out << "\n";
    for (const fv::Image& image : file.images) {
      out << "      " << ImageText(image, base) << "\n";
    }
  }
}

}  // namespace

void PrintFdList(std::ostream& out, const FdListReport& report) {
  const fv::FirmwareImage& image = report.image;
  out << Quoted(report.path) << ": " << report.file_size << " bytes, " << image.volumes.size()
      << (image.volumes.size() == 1 ? " volume\n" : " volumes\n");
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const fv::Volume& volume = image.volumes[v];
    const std::string system = FileSystemName(volume.file_system);
    out << "\nvolume " << v << " " << LocationText(image, v) << "\n";
    out << "  " << HexNumber(volume.length) << " bytes, file system "
        << (system.empty() ? GuidText(volume.file_system) : system) << ", attributes " << Hex(volume.attributes, 8)
        << " (erase polarity " << (fv::ErasePolarityOne(volume.attributes) ? 1 : 0) << ", alignment "
        << fv::DeclaredAlignment(volume) << ")";
    if (volume.name) {
      out << ", name " << GuidText(*volume.name);
    }
    out << "\n";
    if (!volume.files_read) {
      out << "  files: not read (not a file system this tool reads)\n";
      continue;
    }
    const fv::RunBase base = fv::InferRunBase(volume);
    out << "  runs at: " << RunBaseText(base) << "\n";
    out << "  free space: " << HexNumber(fv::FreeSize(volume)) << " bytes at " << HexNumber(volume.free_offset) << "\n";
    PrintFiles(out, volume, base);
  }
}

ordered_json FdListJson(const FdListReport& report) {
  ordered_json volumes = ordered_json::array();
  for (size_t v = 0; v < report.image.volumes.size(); ++v) {
    const fv::Volume& volume = report.image.volumes[v];
    const std::string system = FileSystemName(volume.file_system);
    ordered_json json;
    json["index"] = v;
    json["location"] = LocationJson(report.image, v);
    json["length"] = volume.length;
    json["header_length"] = volume.header_length;
    json["attributes"] = volume.attributes;
    json["erase_polarity"] = fv::ErasePolarityOne(volume.attributes) ? 1 : 0;
    json["alignment"] = fv::DeclaredAlignment(volume);
    json["file_system"] = GuidText(volume.file_system);
    json["file_system_name"] = system.empty() ? ordered_json(nullptr) : ordered_json(system);
    json["name"] = volume.name ? ordered_json(GuidText(*volume.name)) : ordered_json(nullptr);
    json["files_read"] = volume.files_read;
    const fv::RunBase base = fv::InferRunBase(volume);
    json["run_base"] = OptionalNumber(base.address);
    json["run_base_basis"] = volume.files_read ? ordered_json(BasisName(base.basis)) : ordered_json(nullptr);
    json["run_base_images"] = base.images;
    json["free"] = volume.files_read ? ordered_json{{"offset", volume.free_offset}, {"size", fv::FreeSize(volume)}}
                                     : ordered_json(nullptr);
    ordered_json files = ordered_json::array();
    for (const fv::File& file : volume.files) {
      files.push_back(FileJson(file, base));
    }
    json["files"] = files;
    volumes.push_back(json);
  }
  return {{"command", "fd list"}, {"file", report.path}, {"size", report.file_size}, {"volumes", volumes}};
}

void PrintFdInsert(std::ostream& out, const FdInsertReport& report) {
  const fv::InsertResult& result = report.result;
  const fv::Volume& pei = result.image.volumes[result.volume];
  out << "PEI volume: volume " << result.volume << " " << LocationText(result.image, result.volume) << ", "
      << HexNumber(pei.length) << " bytes\n";
  out << "  its images say it runs at: " << RunBaseText(result.inferred) << "\n";
  if (result.run_base_given) {
    out << "  runs at " << HexNumber(*result.run_base) << " as --pei-base gives\n";
  }
  out << "inserted:\n";
  for (const fv::InsertedFile& file : result.files) {
    out << "  " << GuidText(file.name) << " " << FileTypeName(file.type);
    if (!file.ui_name.empty()) {
      out << " \"" << Printable(file.ui_name) << "\"";
    }
    out << " from " << Printable(file.label) << ": " << HexNumber(file.size) << " bytes at " << HexNumber(file.offset)
        << " (data " << file.data_alignment << "-byte aligned)\n";
    for (const fv::RebasedImage& image : file.images) {
      out << "    " << ImageKindName(image.section_type) << " image at " << HexNumber(image.volume_offset) << ": ";
      if (image.old_base == image.new_base) {
        out << "linked at " << HexNumber(image.new_base) << " already\n";
      } else {
        out << "rebased " << HexNumber(image.old_base) << " -> " << HexNumber(image.new_base) << "\n";
      }
    }
    if (file.compressed_images != 0) {
      out << "    " << file.compressed_images << " image(s) in compressed data, left for a loader to place\n";
    }
  }
  for (const fv::PadFile& pad : result.pads) {
    out << "  pad file: " << HexNumber(pad.size) << " bytes at " << HexNumber(pad.offset) << "\n";
  }
  out << "free space: " << HexNumber(result.free_before) << " -> " << HexNumber(result.free_after) << " bytes\n";
  for (const fv::Recompressed& section : result.recompressed) {
    out << "LZMA section of file " << GuidText(section.file) << " (volume " << section.volume
        << "): " << section.decoded_size << " bytes decoded, stream " << section.stream_before << " -> "
        << section.stream_after << " bytes; file " << HexNumber(section.file_size_before) << " -> "
        << HexNumber(section.file_size_after) << " bytes; volume " << section.volume << " free "
        << HexNumber(section.volume_free_before) << " -> " << HexNumber(section.volume_free_after) << " bytes\n";
  }
  out << "wrote " << Quoted(report.output) << " (" << result.bytes.size() << " bytes)\n";
}

ordered_json FdInsertJson(const FdInsertReport& report) {
  const fv::InsertResult& result = report.result;
  const fv::Volume& pei = result.image.volumes[result.volume];
  ordered_json volume;
  volume["index"] = result.volume;
  volume["location"] = LocationJson(result.image, result.volume);
  volume["length"] = pei.length;
  volume["run_base"] = OptionalNumber(result.run_base);
  volume["run_base_given"] = result.run_base_given;
  volume["inferred_run_base"] = OptionalNumber(result.inferred.address);
  volume["inferred_basis"] = BasisName(result.inferred.basis);

  ordered_json files = ordered_json::array();
  for (size_t i = 0; i < result.files.size(); ++i) {
    const fv::InsertedFile& file = result.files[i];
    ordered_json images = ordered_json::array();
    for (const fv::RebasedImage& image : file.images) {
      images.push_back({{"kind", ImageKindName(image.section_type)},
                        {"offset", image.volume_offset},
                        {"old_base", image.old_base},
                        {"new_base", image.new_base},
                        {"rebased", image.old_base != image.new_base}});
    }
    files.push_back({{"path", report.ffs[i]},
                     {"name", GuidText(file.name)},
                     {"type", file.type},
                     {"type_name", FileTypeName(file.type)},
                     {"ui_name", file.ui_name},
                     {"offset", file.offset},
                     {"size", file.size},
                     {"data_alignment", file.data_alignment},
                     {"images", images},
                     {"compressed_images", file.compressed_images}});
  }
  ordered_json pads = ordered_json::array();
  for (const fv::PadFile& pad : result.pads) {
    pads.push_back({{"offset", pad.offset}, {"size", pad.size}});
  }
  ordered_json recompressed = ordered_json::array();
  for (const fv::Recompressed& section : result.recompressed) {
    recompressed.push_back({{"volume", section.volume},
                            {"file", GuidText(section.file)},
                            {"file_offset", section.file_offset},
                            {"decoded_size", section.decoded_size},
                            {"stream_before", section.stream_before},
                            {"stream_after", section.stream_after},
                            {"file_size_before", section.file_size_before},
                            {"file_size_after", section.file_size_after},
                            {"volume_free_before", section.volume_free_before},
                            {"volume_free_after", section.volume_free_after}});
  }
  return {{"command", "fd insert"},
          {"input", report.input},
          {"output", report.output},
          {"written", true},
          {"size", result.bytes.size()},
          {"pei_volume", volume},
          {"files", files},
          {"pads", pads},
          {"free_before", result.free_before},
          {"free_after", result.free_after},
          {"recompressed", recompressed}};
}

}  // namespace peimrun
