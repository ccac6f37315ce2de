/*
 * Renders a parsed firmware image and the result of an edit to one, as text for a reader and as
 * JSON for tools. The `fd list` path walks every volume and shows where it lies, its header
 * fields, its inferred run base, and per file its encapsulations, dependency expressions, images
 * and defects. The edit path reports the edited volume, the removed file, the inserted files and
 * their rebased images, pad files and recompressed LZMA sections. Text and JSON share helpers such
 * as Location, RunsAt, ImageKind and DepexOpText, so both forms draw on the same values. The list
 * JSON is streamed through JsonStream, whose Open and Close calls must pair up. The edit JSON is
 * built in memory as one ordered_json value.
 */
#include "tools/fd/fd_report.h"

#include <algorithm>

#include "tools/shared/efi_names.h"
#include "tools/fv/run_base.h"
#include "tools/fv/volume_location.h"
#include "tools/fd/fv_words.h"
#include "tools/shared/json_output.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

using nlohmann::ordered_json;

// Used only for volumes nested in a file: holder_volume and holder_file must index an existing
// volume and file of the image, which holds whenever the container is not the image file itself.
const fv::File& HolderFile(const fv::FirmwareImage& image, const fv::VolumeLocation& location) {
  return image.volumes[location.holder_volume].files[location.holder_file];
}

// Builds the phrase that follows "volume N" in the text report. A volume read straight from the
// image file needs only its file offset, so LocateVolume must set file_offset in that case. Nested
// volumes name the holding file's GUID and volume, then describe the section that carries them.
std::string LocationText(const fv::FirmwareImage& image, size_t volume) {
  const fv::VolumeLocation location = fv::LocateVolume(image, volume);
  if (location.container == fv::VolumeContainer::kImageFile) {
    return "at file offset " + Hex(*location.file_offset);
  }
  const std::string file =
      "file " + GuidText(HolderFile(image, location).name) + " in volume " + std::to_string(location.holder_volume);
  // Empty when LocateVolume gives no section offset. The offset counts from the start of the
  // holding volume, which the text repeats so it can't be read as a file offset.
  const std::string section =
      location.section_offset ? " at " + Hex(*location.section_offset) + " (from volume " +
                                    std::to_string(location.holder_volume) + ")"
                              : "";
  if (location.container == fv::VolumeContainer::kVolumeImageSection) {
    std::string text = "inside the volume-image section" + section + " of " + file;
    // A volume-image section is stored as plain bytes, so its volume may also have a position in
    // the image file; this is appended only when LocateVolume gives one.
    if (location.file_offset) {
      text += ", at file offset " + Hex(*location.file_offset);
    }
    return text;
  }
  // Only the LZMA-section container reaches here. Its volume exists only in decoded data, so the
  // position is given as decoded_offset rather than a file offset.
  return "inside the LZMA section" + section + " of " + file + ", at " + Hex(location.decoded_offset) +
         " (from its decoded data)";
}

// The kImages case dereferences address, so that basis must carry one. For example, images 1 gives
// "(1 image says so)" and images 3 gives "(3 images agree)". kDisagree, and any value outside the
// enumerators, falls through to the text after the switch.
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
  // With two conflicting addresses both known, they are named. Otherwise the disagreement is an
  // image linked below its own place in the volume, so no base could satisfy it.
  if (base.first && base.other) {
    return "not known (its images disagree: " + Hex(*base.first) + " and " + Hex(*base.other) + ")";
  }
  return "not known (an image is linked below its own offset in the volume)";
}

// Short labels for the JSON run_base_basis and inferred_basis keys. kDisagree, and any unlisted
// value, map to "images disagree".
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

// No run address can be given without an inferred volume base. Otherwise fv::RunImageBase derives
// this image's address from that base.
std::optional<uint64_t> RunsAt(const fv::Image& image, const fv::RunBase& base) {
  return base.address ? fv::RunImageBase(image, *base.address) : std::nullopt;
}

// A wide (PE32+) image is reported by that name whatever section type holds it. Other images take
// the name of their section type.
std::string ImageKind(const fv::Image& image) { return image.wide ? "PE32+" : ImageKindName(image.section_type); }

// The linked part reports header values: the entry point is shown as an absolute address,
// image_base plus the entry RVA. For example, base 0xFFF00000 with RVA 0x240 gives 0xFFF00240.
std::string ImageText(const fv::Image& image, const fv::RunBase& base) {
  const std::string kind = ImageKind(image) + " image";
  const std::string linked = MachineName(image.machine) + ", image base " + Hex(image.image_base) +
                             ", entry point " + Hex(image.image_base + image.entry_point);
  // An image with no volume offset sits inside compressed data. It has no fixed flash position, so
  // no run address is derived for it.
  if (!image.volume_offset) {
    return kind + " in compressed data: " + linked + ", runs where a loader places it";
  }
  const std::optional<uint64_t> runsAt = RunsAt(image, base);
  std::string text = kind + " at " + Hex(*image.volume_offset) + ": " + linked + ", runs at ";
  if (!runsAt) {
    return text + "an address not known";
  }
  text += Hex(*runsAt);
  // Flags an image whose computed run address differs from its linked base; executing it there
  // would need relocation.
  if (*runsAt != image.image_base) {
    text += " (not linked to run there)";
  }
  return text;
}

// The decoded suffix is built once, but only the two LZMA kinds use it. A CRC32 section shows its
// stored value, padded to 8 hex digits, and the computed one only when the two differ.
std::string EncapsulationText(const fv::Encapsulation& e) {
  const std::string at = Printable(e.location) + ": ";
  const std::string size = Hex(e.size) + " bytes";
  const std::string decoded = e.decoded_size ? ", decoded to " + Hex(*e.decoded_size) + " bytes" : ", does not decode";
  switch (e.kind) {
    case fv::EncapsulationKind::kLzma:
      return at + "LZMA, " + size + decoded;
    case fv::EncapsulationKind::kLzmaX86:
      return at + "LZMA over x86 code, " + size + decoded;
    case fv::EncapsulationKind::kCrc32:
      return at + "CRC32, " + size + ", CRC32 " + Hex(e.crc_stored, 8) +
             (e.crc_stored == e.crc_computed ? " (matches)" : " (the data's is " + Hex(e.crc_computed, 8) + ")");
    case fv::EncapsulationKind::kGuidAsItStands:
      return at + "GUID-defined " + NamedGuidText(e.definition) + ", " + size + ", needs no processing";
    case fv::EncapsulationKind::kGuidNotDecoded:
      return at + "GUID-defined " + NamedGuidText(e.definition) + ", " + size + ", attributes " +
             Hex(e.attributes, 4) + ", not decoded";
    case fv::EncapsulationKind::kCompressionNone:
      return at + "compression type 0 (none), " + size;
    case fv::EncapsulationKind::kCompressionNotDecoded:
      break;
  }
  // kCompressionNotDecoded, and any unlisted kind, ends here. It dereferences decoded_size, so
  // that kind must carry the size its header declares. Type kCompressionStandard is further
  // labelled as EFI compression.
  return at + "compression type " + std::to_string(e.compression_type) +
         (e.compression_type == fv::kCompressionStandard ? " (EFI compression)" : "") + ", " + size + ", " +
         Hex(*e.decoded_size) + " bytes when decoded, not decoded";
}

// JSON labels for the same kinds EncapsulationText describes. The fallthrough gives the
// not-decoded compression label.
const char* EncapsulationKindName(fv::EncapsulationKind kind) {
  switch (kind) {
    case fv::EncapsulationKind::kLzma:
      return "lzma";
    case fv::EncapsulationKind::kLzmaX86:
      return "lzma x86";
    case fv::EncapsulationKind::kCrc32:
      return "crc32";
    case fv::EncapsulationKind::kGuidAsItStands:
      return "guid defined";
    case fv::EncapsulationKind::kGuidNotDecoded:
      return "guid defined, not decoded";
    case fv::EncapsulationKind::kCompressionNone:
      return "compression none";
    case fv::EncapsulationKind::kCompressionNotDecoded:
      break;
  }
  return "compression, not decoded";
}

// An opcode with a GUID operand shows it with its known name, if any. Other opcodes show only
// their name.
std::string DepexOpText(const fv::DepexOp& op) {
  return DepexOpcodeName(op.opcode) + (op.guid ? " " + NamedGuidText(*op.guid) : "");
}

// Each op is prefixed by a space, so the ops follow the colon. A malformed expression still lists
// the ops that were read, then adds " (malformed)".
std::string DepexText(const fv::DependencyExpression& depex) {
  std::string text = Printable(depex.location) + ": " + DepexKindName(depex.section_type) + " dependency expression:";
  for (const fv::DepexOp& op : depex.ops) {
    text += " " + DepexOpText(op);
  }
  return depex.valid ? text : text + " (malformed)";
}

// Absent values become JSON null rather than omitted keys, so every location object has the same
// six keys.
ordered_json OptionalNumber(const std::optional<uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Where a volume lies, as the JSON reports give it.
struct LocationFields {
  // Empty only until Location's switch sets it; each of the three containers that switch handles
  // sets its own label.
  const char* container = "";
  std::optional<uint64_t> file_offset;
  std::optional<size_t> volume;  // of the file holding it, when one does
  // GUID text of the file holding the volume; empty optional for a volume read from the image
  // file.
  std::optional<std::string> file;
  std::optional<uint64_t> section_offset;
  std::optional<uint64_t> decoded_offset;
};

// Carries the same facts LocationText phrases, as separate fields. decoded_offset is set only for
// LZMA sections, and volume and file only for nested volumes. file_offset and section_offset are
// copied as LocateVolume gives them.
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

// The in-memory form, used by the edit report. WriteLocation below streams the same fields under
// the same keys in the same order.
ordered_json LocationJson(const fv::FirmwareImage& image, size_t volume) {
  const LocationFields fields = Location(image, volume);
  return {{"container", fields.container},
          {"file_offset", OptionalNumber(fields.file_offset)},
          {"volume", fields.volume ? ordered_json(*fields.volume) : ordered_json(nullptr)},
          {"file", fields.file ? ordered_json(*fields.file) : ordered_json(nullptr)},
          {"section_offset", OptionalNumber(fields.section_offset)},
          {"decoded_offset", OptionalNumber(fields.decoded_offset)}};
}

// Writes the location as a named object inside the volume object that PrintFdListJson has open;
// Close ends only this object.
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

// "kind" is always the section type name, while "format" substitutes PE32+ for wide images.
// "compressed" is true exactly when the image has no volume offset. runs_at is still asked of
// RunsAt for such images.
void WriteImage(JsonStream& json, const fv::Image& image, const fv::RunBase& base) {
  json.OpenObject();
  json.Member("kind", ImageKindName(image.section_type));
  json.Member("offset", image.volume_offset);
  json.Member("image_base", image.image_base);
  json.Member("runs_at", RunsAt(image, base));
  json.Member("compressed", !image.volume_offset.has_value());
  json.Member("format", ImageKind(image));
  json.Member("machine", image.machine);
  json.Member("machine_name", MachineName(image.machine));
  json.Member("entry_point_rva", image.entry_point);
  json.Member("entry_point", image.image_base + image.entry_point);
  json.Close();
}

// The two compression kinds use a compression type. Every other kind, LZMA and CRC32 included, is
// a GUID-defined section, so guid, guid_name and attributes come from its definition. Keys that
// don't apply are written as null so every encapsulation has the same keys.
void WriteEncapsulation(JsonStream& json, const fv::Encapsulation& e) {
  const bool guided = e.kind != fv::EncapsulationKind::kCompressionNone &&
                      e.kind != fv::EncapsulationKind::kCompressionNotDecoded;
  const bool crc = e.kind == fv::EncapsulationKind::kCrc32;
  json.OpenObject();
  json.Member("kind", EncapsulationKindName(e.kind));
  json.Member("location", e.location);
  json.Member("size", e.size);
  json.Member("guid", guided ? JsonScalar(GuidText(e.definition)) : JsonScalar(nullptr));
  json.Member("guid_name", guided ? JsonScalar(KnownGuidName(e.definition)) : JsonScalar(nullptr));
  json.Member("attributes", guided ? JsonScalar(e.attributes) : JsonScalar(nullptr));
  json.Member("compression_type", guided ? JsonScalar(nullptr) : JsonScalar(e.compression_type));
  json.Member("decoded_size", e.decoded_size);
  // decoded_size alone doesn't show decoding happened. For example, a kCompressionNotDecoded
  // section carries the size its header declares, yet "decoded" is false because its kind says it
  // wasn't decoded.
  json.Member("decoded", e.kind != fv::EncapsulationKind::kGuidNotDecoded &&
                             e.kind != fv::EncapsulationKind::kCompressionNotDecoded && e.decoded_size.has_value());
  json.Member("crc32", crc ? JsonScalar(e.crc_stored) : JsonScalar(nullptr));
  json.Member("crc32_matches", crc ? JsonScalar(e.crc_stored == e.crc_computed) : JsonScalar(nullptr));
  json.Close();
}

// Unlike DepexText, the expression string has no leading space and no "(malformed)" suffix;
// validity is its own key.
void WriteDepex(JsonStream& json, const fv::DependencyExpression& depex) {
  std::string text;
  for (const fv::DepexOp& op : depex.ops) {
    text += (text.empty() ? "" : " ") + DepexOpText(op);
  }
  json.OpenObject();
  json.Member("kind", DepexKindName(depex.section_type));
  json.Member("location", depex.location);
  json.Member("expression", text);
  json.Member("valid", depex.valid);
  json.OpenArray("ops");
  for (const fv::DepexOp& op : depex.ops) {
    json.OpenObject();
    json.Member("opcode", op.opcode);
    json.Member("name", DepexOpcodeName(op.opcode));
    json.Member("guid", op.guid ? JsonScalar(GuidText(*op.guid)) : JsonScalar(nullptr));
    json.Member("guid_name", op.guid ? JsonScalar(KnownGuidName(*op.guid)) : JsonScalar(nullptr));
    json.Close();
  }
  // The first Close ends the ops array, the second the dependency object opened above it.
  json.Close();
  json.Close();
}

// Keys come out in the order written, so "name_known" follows the images array. Each of the three
// arrays is closed before the file object is.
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
    WriteImage(json, image, base);
  }
  json.Close();
  json.Member("name_known", KnownGuidName(file.name));
  json.OpenArray("encapsulations");
  for (const fv::Encapsulation& e : file.encapsulations) {
    WriteEncapsulation(json, e);
  }
  json.Close();
  json.OpenArray("dependencies");
  for (const fv::DependencyExpression& depex : file.dependencies) {
    WriteDepex(json, depex);
  }
  json.Close();
  json.Close();
}

// The messages of the defects that lie in file `file` of volume `volume` (any file when none).
std::vector<std::string> DefectsAt(const fv::FirmwareImage& image, size_t volume, std::optional<size_t> file) {
  std::vector<std::string> messages;
  for (const fv::Defect& defect : image.defects) {
    // Optional comparison: with file nullopt only volume-level defects match. With a file index
    // only that file's defects match, so no defect is listed under both.
    if (defect.volume == volume && defect.file == file) {
      messages.push_back(defect.message);
    }
  }
  return messages;
}

// Header columns are padded to 10, 10, 16 and 40. Rows pad offset, size and type, but not the
// GUID, so a UI name or known name follows it after two spaces. Detail lines are indented six
// spaces: encapsulations, then dependencies, then images, then this file's defects.
void PrintFiles(std::ostream& out, const fv::FirmwareImage& image, size_t v, const fv::RunBase& base) {
  const fv::Volume& volume = image.volumes[v];
  out << "  " << PadRight("offset", 10) << PadRight("size", 10) << PadRight("type", 16) << PadRight("name", 40)
      << "UI name\n";
  for (size_t f = 0; f < volume.files.size(); ++f) {
    const fv::File& file = volume.files[f];
    out << "  " << PadRight(Hex(file.offset), 10) << PadRight(Hex(file.size), 10)
        << PadRight(FileTypeName(file.type), 16) << GuidText(file.name);
    if (!file.ui_name.empty()) {
      out << "  " << Printable(file.ui_name);
    }
    if (const std::string known = KnownGuidName(file.name); !known.empty()) {
      out << "  (" << known << ")";
    }
    out << "\n";
    for (const fv::Encapsulation& e : file.encapsulations) {
      out << "      " << EncapsulationText(e) << "\n";
    }
    for (const fv::DependencyExpression& depex : file.dependencies) {
      out << "      " << DepexText(depex) << "\n";
    }
    for (const fv::Image& placed : file.images) {
      out << "      " << ImageText(placed, base) << "\n";
    }
    // Only defects tied to this file; volume-level ones were printed under the volume header.
    for (const std::string& message : DefectsAt(image, v, f)) {
      out << "      DEFECT: " << Printable(message) << "\n";
    }
  }
}

}  // namespace

// Opens with path, size and volume count, plus a defect count when there are any, then lists the
// file ranges where no volume was found. Each volume's defects are printed inline, and the closing
// summary lists every defect again with its location.
void PrintFdList(std::ostream& out, const FdListReport& report) {
  const fv::FirmwareImage& image = report.image;
  out << Quoted(report.path) << ": " << report.file_size << " bytes, " << image.volumes.size()
      << (image.volumes.size() == 1 ? " volume" : " volumes");
  if (!image.defects.empty()) {
    out << ", " << image.defects.size() << (image.defects.size() == 1 ? " defect" : " defects");
  }
  out << "\n";
  for (const fv::Gap& gap : image.gaps) {
    out << "no volume in " << Hex(gap.size) << " bytes at file offset " << Hex(gap.offset) << "\n";
  }
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const fv::Volume& volume = image.volumes[v];
    const std::string system = FileSystemName(volume.file_system);
    out << "\nvolume " << v << " " << LocationText(image, v) << "\n";
    // A known file-system name is shown alone; otherwise the GUID is shown with NamedGuidText.
    // Erase polarity is derived from the attribute bits.
    out << "  " << Hex(volume.length) << " bytes, file system "
        << (system.empty() ? NamedGuidText(volume.file_system) : system) << ", attributes " << Hex(volume.attributes, 8)
        << " (erase polarity " << (fv::ErasePolarityOne(volume.attributes) ? 1 : 0) << ", alignment "
        << fv::DeclaredAlignment(volume) << ")";
    if (volume.name) {
      out << ", name " << GuidText(*volume.name);
    }
    out << "\n";
    for (const std::string& message : DefectsAt(image, v, std::nullopt)) {
      out << "  DEFECT: " << Printable(message) << "\n";
    }
    // The header check comes first. A volume with a damaged header, or with a file system this
    // tool doesn't read, gets no run base, free space or file table.
    if (!volume.header_sound) {
      out << "  files: not read (its header is damaged)\n";
      continue;
    }
    if (!volume.files_read) {
      out << "  files: not read (not a file system this tool reads)\n";
      continue;
    }
    // The run base is inferred only for volumes whose files were read. It is passed down so each
    // image line can give its run address.
    const fv::RunBase base = fv::InferRunBase(volume);
    out << "  runs at: " << RunBaseText(base) << "\n";
    out << "  free space: " << Hex(fv::FreeSize(volume)) << " bytes at " << Hex(volume.free_offset) << "\n";
    PrintFiles(out, image, v, base);
  }
  // Repeats all defects, including those already shown inline, so they can be read in one place.
  if (!image.defects.empty()) {
    out << "\n" << image.defects.size() << (image.defects.size() == 1 ? " defect:\n" : " defects:\n");
    for (const fv::Defect& defect : image.defects) {
      out << "  " << Printable(defect.location) << ": " << Printable(defect.message) << "\n";
    }
  }
}

// Every volume object gets every key, null where a value doesn't apply. InferRunBase is called for
// every volume, but run_base_basis is null when files weren't read, and "free" is written as null
// instead of an object.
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
    json.Member("file_system_name", system.empty() ? JsonScalar(nullptr) : JsonScalar(system));
    json.Member("name", volume.name ? JsonScalar(GuidText(*volume.name)) : JsonScalar(nullptr));
    json.Member("files_read", volume.files_read);
    json.Member("run_base", base.address);
    json.Member("run_base_basis", volume.files_read ? JsonScalar(BasisName(base.basis)) : JsonScalar(nullptr));
    json.Member("run_base_images", base.images);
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
    json.Member("path", volume.path);
    json.Member("header_sound", volume.header_sound);
    json.Close();
  }
  // Ends the volumes array. Gaps and defects follow as sibling arrays, and the last Close ends the
  // root object opened at the start.
  json.Close();
  json.OpenArray("gaps");
  for (const fv::Gap& gap : report.image.gaps) {
    json.OpenObject();
    json.Member("offset", gap.offset);
    json.Member("size", gap.size);
    json.Close();
  }
  json.Close();
  json.OpenArray("defects");
  for (const fv::Defect& defect : report.image.defects) {
    json.OpenObject();
    json.Member("location", defect.location);
    json.Member("message", defect.message);
    json.Member("volume", defect.volume);
    json.Member("file", defect.file);
    json.Close();
  }
  json.Close();
  json.Close();
}

// The volume is labelled a PEI volume when any of its files has the PEI core type; otherwise it is
// plain "volume".
std::string EditedVolumeText(const fv::EditResult& result) {
  const fv::Volume& volume = result.image.volumes[result.volume];
  const bool pei = std::any_of(volume.files.begin(), volume.files.end(),
                               [](const fv::File& f) { return f.type == fv::kFileTypePeiCore; });
  return (pei ? "PEI volume: volume " : "volume ") + std::to_string(result.volume) + " " +
         LocationText(result.image, result.volume) + ", " + Hex(volume.length) + " bytes";
}

// JSON names for where the run base came from; an unlisted value also reads "none".
const char* RunBaseSourceName(fv::RunBaseSource source) {
  switch (source) {
    case fv::RunBaseSource::kNone:
      return "none";
    case fv::RunBaseSource::kGiven:
      return "given";
    case fv::RunBaseSource::kImages:
      return "images";
    case fv::RunBaseSource::kFlashEnd:
      return "flash-end";
    case fv::RunBaseSource::kFlashTop:
      return "flash-top";
  }
  return "none";
}

// The phrase after "runs at ADDRESS:" in the text report; an unlisted value gives an empty phrase.
std::string RunBaseSourceText(fv::RunBaseSource source) {
  switch (source) {
    case fv::RunBaseSource::kNone:
      return "its images are loaded where they run, not rebased";
    case fv::RunBaseSource::kGiven:
      return "as --pei-base gives";
    case fv::RunBaseSource::kImages:
      return "where its images agree it runs";
    case fv::RunBaseSource::kFlashEnd:
      return "its flash address, the image ending at --flash-end";
    case fv::RunBaseSource::kFlashTop:
      return "its flash address, the image ending at 4 GiB below its volume top file";
  }
  return "";
}

// Prints what the inferred run base was, then the base actually used, only when one was set. Next
// come the removed file, inserted files with each image's rebase, pad files and free space before
// and after. Recompressed LZMA sections give stream sizes in decimal and file and free sizes in
// hex.
void PrintFdInsert(std::ostream& out, const FdEditReport& report) {
  const fv::EditResult& result = report.result;
  out << EditedVolumeText(result) << "\n";
  out << "  its images say it runs at: " << RunBaseText(result.inferred) << "\n";
  if (result.run_base) {
    out << "  runs at " << Hex(*result.run_base) << ": " << RunBaseSourceText(result.run_base_source) << "\n";
  }
  if (result.removed) {
    const fv::RemovedFile& removed = *result.removed;
    out << "removed: " << GuidText(removed.name) << " " << FileTypeName(removed.type);
    if (!removed.ui_name.empty()) {
      out << " \"" << Printable(removed.ui_name) << "\"";
    }
    out << ", " << Hex(removed.size) << " bytes at " << Hex(removed.offset);
    // Only "fd replace" reports whether the new file took the removed one's place. Other commands
    // report whether the removed bytes became free space or a pad file.
    if (report.command == "fd replace") {
      out << (result.replaced_in_place ? ": the new file takes its place\n" : ": now a pad file; the new file goes elsewhere\n");
    } else {
      out << (removed.became_free_space ? ": now free space\n" : ": now a pad file\n");
    }
  }
  if (!result.files.empty()) {
    out << "inserted:\n";
  }
  for (const fv::InsertedFile& file : result.files) {
    out << "  " << GuidText(file.name) << " " << FileTypeName(file.type);
    if (!file.ui_name.empty()) {
      out << " \"" << Printable(file.ui_name) << "\"";
    }
    out << " from " << Printable(file.label) << ": " << Hex(file.size) << " bytes at " << Hex(file.offset)
        << " (data " << file.data_alignment << "-byte aligned)\n";
    for (const fv::RebasedImage& image : file.images) {
      out << "    " << ImageKindName(image.section_type) << " image at " << Hex(image.volume_offset) << ": ";
      // An image already linked at its new base is reported as such rather than as a rebase from a
      // value to itself.
      if (image.old_base == image.new_base) {
        out << "linked at " << Hex(image.new_base) << " already\n";
      } else {
        out << "rebased " << Hex(image.old_base) << " -> " << Hex(image.new_base) << "\n";
      }
    }
    if (file.compressed_images != 0) {
      out << "    " << file.compressed_images << " image(s) in compressed data, left for a loader to place\n";
    }
  }
  for (const fv::PadFile& pad : result.pads) {
    out << "  pad file: " << Hex(pad.size) << " bytes at " << Hex(pad.offset) << "\n";
  }
  out << "free space: " << Hex(result.free_before) << " -> " << Hex(result.free_after) << " bytes\n";
  for (const fv::Recompressed& section : result.recompressed) {
    out << "LZMA section of file " << GuidText(section.file) << " (volume " << section.volume
        << "): " << section.decoded_size << " bytes decoded, stream " << section.stream_before << " -> "
        << section.stream_after << " bytes; file " << Hex(section.file_size_before) << " -> "
        << Hex(section.file_size_after) << " bytes; volume " << section.volume << " free "
        << Hex(section.volume_free_before) << " -> " << Hex(section.volume_free_after) << " bytes\n";
  }
  out << "wrote " << Quoted(report.output) << " (" << result.bytes.size() << " bytes)\n";
}

// Builds the whole edit report as one value and returns it for the caller to write. Optional bases
// are null when unset. The location uses the same fields and keys as the list report.
ordered_json FdInsertJson(const FdEditReport& report) {
  const fv::EditResult& result = report.result;
  const fv::Volume& pei = result.image.volumes[result.volume];
  ordered_json volume;
  volume["index"] = result.volume;
  volume["location"] = LocationJson(result.image, result.volume);
  volume["length"] = pei.length;
  volume["run_base"] = OptionalNumber(result.run_base);
  volume["run_base_given"] = result.run_base_given;
  volume["run_base_source"] = RunBaseSourceName(result.run_base_source);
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
    // report.ffs is read in step with result.files, so it must hold at least as many paths, in the
    // same order as the files were inserted.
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
  // Stays null when no file was removed, so the "removed" key is always present.
  ordered_json removed = nullptr;
  if (result.removed) {
    // "became" checks replaced_in_place before became_free_space and doesn't look at the command,
    // so a removed file replaced in place reads "new file" whatever its free-space flag says.
    removed = {{"name", GuidText(result.removed->name)},
               {"type", result.removed->type},
               {"type_name", FileTypeName(result.removed->type)},
               {"ui_name", result.removed->ui_name},
               {"offset", result.removed->offset},
               {"size", result.removed->size},
               {"became", result.replaced_in_place             ? "new file"
                         : result.removed->became_free_space ? "free space"
                                                             : "pad file"},
               {"replaced_in_place", result.replaced_in_place}};
  }
  // "written" is the literal true, and "size" is the byte count of the edited image held in the
  // result.
  return {{"command", report.command},
          {"input", report.input},
          {"output", report.output},
          {"written", true},
          {"size", result.bytes.size()},
          {"pei_volume", volume},
          {"removed", removed},
          {"files", files},
          {"pads", pads},
          {"free_before", result.free_before},
          {"free_after", result.free_after},
          {"recompressed", recompressed}};
}

}  // namespace peimrun
