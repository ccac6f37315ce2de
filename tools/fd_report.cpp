/*
 * Writes the fd list and fd insert reports, each as text and as JSON. The list reports walk every
 * volume of the image, infer its run base once with InferRunBase and pass that base down to its
 * files and images, so every "runs at" in a volume comes from the same base. The insert reports
 * describe an InsertResult: the PEI volume, each inserted file with its rebased images, pad files,
 * free space before and after, and any recompressed LZMA sections. Where a volume lies is worked
 * out by LocateVolume and worded by the helpers here.
 */
#include "tools/fd_report.h"

#include "tools/efi_names.h"
#include "tools/fv/run_base.h"
#include "tools/fv/volume_location.h"
#include "tools/fv_names.h"
#include "tools/json_output.h"
#include "tools/text.h"

namespace peimrun {

namespace {

using nlohmann::ordered_json;

// Indexes the holder volume and file without a check, so it is called only for a volume whose
// container is not the image file.
const fv::File& HolderFile(const fv::FirmwareImage& image, const fv::VolumeLocation& location) {
  return image.volumes[location.holder_volume].files[location.holder_file];
}

// A top-level volume always has a file offset, dereferenced here. A held volume names the file
// holding it by GUID and the volume that file is in; the section offset and, for a volume-image
// section, the file offset are added only when LocateVolume gives them.
std::string LocationText(const fv::FirmwareImage& image, size_t volume) {
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  if (location.container == fv::VolumeContainer::kImageFile) {
    return "at file offset " + HexNumber(*location.file_offset);
  }
  const std::string file =
      "file " + GuidText(HolderFile(image, location).name) + " in volume " + std::to_string(location.holder_volume);
  // Without a section offset this is empty and the sentence goes straight to " of file".
  const std::string section = location.section_offset ? " at " + HexNumber(*location.section_offset) : "";
  if (location.container == fv::VolumeContainer::kVolumeImageSection) {
    std::string text = "inside the volume-image section" + section + " of " + file;
    if (location.file_offset) {
      text += ", at file offset " + HexNumber(*location.file_offset);
    }
    return text;
  }
  // Only the LZMA case is left; its decoded offset is always present and printed.
  return "inside the LZMA section" + section + " of " + file + ", at offset " + HexNumber(location.decoded_offset) +
         " of its decoded data";
}

// With kImages the address is dereferenced and the count picks the wording: 1 gives "(1 image says
// so)", 3 gives "(3 images agree)". kDisagree names the two bases when both are given, otherwise
// it gives the linked-below-offset reason.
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

// kDisagree and any value outside the enum give "images disagree".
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

// Without an inferred address RunImageBase is not called and the result is empty; with one,
// RunImageBase decides where this image runs.
std::optional<uint64_t> RunsAt(const fv::Image& image, const fv::RunBase& base) {
  return base.address ? fv::RunImageBase(image, *base.address) : std::nullopt;
}

// An image without a volume offset lies in compressed data, so no run address is worked out for
// it. A stored image gets its offset, its linked base and where it runs; when that address differs
// from image_base, the text adds that the image is not linked to run there.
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

// A missing value becomes JSON null, so a key is present in every object even when it has no
// value.
ordered_json OptionalNumber(const std::optional<uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Where a volume lies, as the JSON reports give it.
struct LocationFields {
  // Points at a string literal chosen in Location; empty only until Location sets it.
  const char* container = "";
  std::optional<uint64_t> file_offset;
  std::optional<size_t> volume;  // of the file holding it, when one does
  std::optional<std::string> file;
  std::optional<uint64_t> section_offset;
  std::optional<uint64_t> decoded_offset;
};

// Gathers one volume's place once for both JSON writers. decoded_offset is set only for an LZMA
// section, and volume and file only for a held volume, so a top-level volume leaves them empty;
// the offsets are copied as LocateVolume gives them.
LocationFields Location(const fv::FirmwareImage& image, size_t volume) {
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  LocationFields fields;
  switch (location.container) {
    case fv::VolumeContainer::kImageFile:
      fields.container = "image file";
      break;
    case fv::VolumeContainer::kVolumeImageSection:
      fields.container = "volume image section";
      break;
    case fv::VolumeContainer::kLzmaSection:
      fields.container = "lzma section";
      fields.decoded_offset = location.decoded_offset;
      break;
  }
  fields.file_offset = location.file_offset;
  if (location.container != fv::VolumeContainer::kImageFile) {
    fields.volume = location.holder_volume;
    fields.file = GuidText(HolderFile(image, location).name);
  }
  fields.section_offset = location.section_offset;
  return fields;
}

// The volume index is a size_t, so it is turned into JSON here rather than through OptionalNumber;
// the key order matches WriteLocation.
ordered_json LocationJson(const fv::FirmwareImage& image, size_t volume) {
  const LocationFields fields = Location(image, volume);
  return {{"container", fields.container},
          {"file_offset", OptionalNumber(fields.file_offset)},
          {"volume", fields.volume ? ordered_json(*fields.volume) : ordered_json(nullptr)},
          {"file", fields.file ? ordered_json(*fields.file) : ordered_json(nullptr)},
          {"section_offset", OptionalNumber(fields.section_offset)},
          {"decoded_offset", OptionalNumber(fields.decoded_offset)}};
}

// Streams the same six keys, in the same order, as LocationJson returns.
void WriteLocation(JsonStream& json, const fv::FirmwareImage& image, size_t volume) {
  const LocationFields fields = Location(image, volume);
  json.OpenObject("location");
  json.Member("container", fields.container);
  json.Member("file_offset", fields.file_offset);
  json.Member("volume", fields.volume);
  json.Member("file", fields.file);
  json.Member("section_offset", fields.section_offset);
  json.Member("decoded_offset", fields.decoded_offset);
  json.Close();
}

// runs_at uses the base inferred for the whole volume, so it is null whenever that base is
// unknown. compressed is true exactly when the image has no volume offset, the case ImageText
// words as "in compressed data".
void WriteFile(JsonStream& json, const fv::File& file, const fv::RunBase& base) {
  json.OpenObject();
  json.Member("offset", file.offset);
  json.Member("size", file.size);
  json.Member("name", GuidText(file.name));
  json.Member("type", file.type);
  json.Member("type_name", FileTypeName(file.type));
  json.Member("attributes", file.attributes);
  json.Member("state", file.state);
  json.Member("ui_name", file.ui_name);
  json.OpenArray("images");
  for (const fv::Image& image : file.images) {
    json.OpenObject();
    json.Member("kind", ImageKindName(image.section_type));
    json.Member("offset", image.volume_offset);
    json.Member("image_base", image.image_base);
    json.Member("runs_at", RunsAt(image, base));
    json.Member("compressed", !image.volume_offset.has_value());
    json.Close();
  }
  // The first Close ends the images array, the second the file object opened above.
  json.Close();
  json.Close();
}

// Prints one row per file in padded columns, the UI name only when the file has one, and each
// image on its own indented line under its file.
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

// The header says "1 volume" and otherwise "volumes", so an image with no volumes reads "0
// volumes".
void PrintFdList(std::ostream& out, const FdListReport& report) {
  const fv::FirmwareImage& image = report.image;
  out << Quoted(report.path) << ": " << report.file_size << " bytes, " << image.volumes.size()
      << (image.volumes.size() == 1 ? " volume\n" : " volumes\n");
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const fv::Volume& volume = image.volumes[v];
    const std::string system = FileSystemName(volume.file_system);
    out << "\nvolume " << v << " " << LocationText(image, v) << "\n";
    // A file system this tool does not name is printed by its GUID; erase polarity is printed as 1
    // or 0 from the attributes.
    out << "  " << HexNumber(volume.length) << " bytes, file system "
        << (system.empty() ? GuidText(volume.file_system) : system) << ", attributes " << Hex(volume.attributes, 8)
        << " (erase polarity " << (fv::ErasePolarityOne(volume.attributes) ? 1 : 0) << ", alignment "
        << fv::DeclaredAlignment(volume) << ")";
    if (volume.name) {
      out << ", name " << GuidText(*volume.name);
    }
    out << "\n";
    // A volume whose files are not read gets no run base, free space or file table, and the loop
    // moves to the next volume.
    if (!volume.files_read) {
      out << "  files: not read (not a file system this tool reads)\n";
      continue;
    }
    const fv::RunBase base = fv::InferRunBase(volume);
    out << "  runs at: " << RunBaseText(base) << "\n";
    // Free space is printed as its size and the offset it starts at.
    out << "  free space: " << HexNumber(fv::FreeSize(volume)) << " bytes at " << HexNumber(volume.free_offset) << "\n";
    PrintFiles(out, volume, base);
  }
}

// Unlike the text form, every volume keeps every key: for a volume whose files are not read,
// run_base_basis and free are null, while run_base and run_base_images come from InferRunBase as
// for any other volume.
void PrintFdListJson(std::ostream& out, const FdListReport& report) {
  JsonStream json(out);
  json.OpenObject();
  json.Member("command", "fd list");
  json.Member("file", report.path);
  json.Member("size", report.file_size);
  json.OpenArray("volumes");
  for (size_t v = 0; v < report.image.volumes.size(); ++v) {
    const fv::Volume& volume = report.image.volumes[v];
    const std::string system = FileSystemName(volume.file_system);
    const fv::RunBase base = fv::InferRunBase(volume);
    json.OpenObject();
    json.Member("index", v);
    WriteLocation(json, report.image, v);
    json.Member("length", volume.length);
    json.Member("header_length", volume.header_length);
    json.Member("attributes", volume.attributes);
    json.Member("erase_polarity", fv::ErasePolarityOne(volume.attributes) ? 1 : 0);
    json.Member("alignment", fv::DeclaredAlignment(volume));
    json.Member("file_system", GuidText(volume.file_system));
    // JsonScalar lets one member take either a string or null.
    json.Member("file_system_name", system.empty() ? JsonScalar(nullptr) : JsonScalar(system));
    json.Member("name", volume.name ? JsonScalar(GuidText(*volume.name)) : JsonScalar(nullptr));
    json.Member("files_read", volume.files_read);
    json.Member("run_base", base.address);
    json.Member("run_base_basis", volume.files_read ? JsonScalar(BasisName(base.basis)) : JsonScalar(nullptr));
    json.Member("run_base_images", base.images);
    // Free space is an object only when files were read; otherwise the key is null.
    if (volume.files_read) {
      json.OpenObject("free");
      json.Member("offset", volume.free_offset);
      json.Member("size", fv::FreeSize(volume));
      json.Close();
    } else {
      json.Member("free", nullptr);
    }
    json.OpenArray("files");
    for (const fv::File& file : volume.files) {
      WriteFile(json, file, base);
    }
    json.Close();
    json.Close();
  }
  // Closes the volumes array, then the outer object.
  json.Close();
  json.Close();
}

// Describes an insert: where the PEI volume lies and how long it is, the run base its images
// imply, each inserted file with its images, the pad files, the change in free space, each
// recompressed LZMA section, and the output written.
void PrintFdInsert(std::ostream& out, const FdInsertReport& report) {
  const fv::InsertResult& result = report.result;
  const fv::Volume& pei = result.image.volumes[result.volume];
  out << "PEI volume: volume " << result.volume << " " << LocationText(result.image, result.volume) << ", "
      << HexNumber(pei.length) << " bytes\n";
  out << "  its images say it runs at: " << RunBaseText(result.inferred) << "\n";
  // The --pei-base line appears only when a base was given, under the inferred one.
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
      // An image already linked at its new base reads "already"; otherwise both bases are printed.
      if (image.old_base == image.new_base) {
        out << "linked at " << HexNumber(image.new_base) << " already\n";
      } else {
        out << "rebased " << HexNumber(image.old_base) << " -> " << HexNumber(image.new_base) << "\n";
      }
    }
    // Images in compressed data are counted, not listed, since they were not rebased here.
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

// Builds the insert report as one JSON value, with the same parts as the text form.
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
  // report.ffs is indexed by the same i as result.files, so it must hold one path per inserted
  // file, in the same order.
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
    // offset and size are the inserted file's, as PrintFdInsert prints them.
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
  // written is always true, since this report describes an image already produced.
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
