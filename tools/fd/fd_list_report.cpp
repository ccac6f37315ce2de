/*
 * Renders what the firmware image reader found, held in an FdListReport, as fd list prints it:
 * either a text listing or one JSON document streamed through JsonStream. Both forms walk the
 * volumes in index order. For each volume they infer the run base once and pass it to the writing
 * of every image in its files. In the text form, the defects and notes of a volume or file are
 * printed under it through FindingsByPlace lookups, and every finding is listed again with its
 * location at the end. The JSON form writes the same data as members, using null where a value
 * does not apply.
 */
#include "tools/fd/fd_list_report.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "tools/fd/fv_words.h"
#include "tools/fd/volume_place.h"
#include "tools/fv/run_base.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/json_output.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// An image has a known run address only when the volume's run base was inferred. RunImageBase then
// derives this image's address from that base.
std::optional<uint64_t> RunsAt(const fv::Image& image, const fv::RunBase& base) {
  return base.address ? fv::RunImageBase(image, *base.address) : std::nullopt;
}

// Wide images are reported as PE32+, whatever their section type.
std::string ImageKind(const fv::Image& image) { return image.wide ? "PE32+" : ImageKindName(image.section_type); }

// An image with no volume offset sits in compressed data, so it gets no run address. For any other
// image the run address is printed, and it is flagged when it differs from the linked image base.
// The entry point shown is image_base plus entry_point.
std::string ImageText(const fv::Image& image, const fv::RunBase& base) {
  const std::string kind = ImageKind(image) + " image";
  const std::string linked = MachineName(image.machine) + ", image base " + Hex(image.image_base) + ", entry point " +
                             Hex(image.image_base + image.entry_point);
  if (!image.volume_offset) {
    return kind + " in compressed data: " + linked + ", runs where a loader places it";
  }
  const std::optional<uint64_t> runsAt = RunsAt(image, base);
  std::string text = kind + " at " + Hex(*image.volume_offset) + ": " + linked + ", runs at ";
  if (!runsAt) {
    return text + "an address not known";
  }
  text += Hex(*runsAt);
  if (*runsAt != image.image_base) {
    text += " (not linked to run there)";
  }
  return text;
}

// Builds one line per encapsulation section. The LZMA kinds show the decoded size or that decoding
// failed, and CRC32 shows whether the stored CRC equals the computed one. Compression sections
// that were not decoded leave the switch and use the final line, which prints the compression type
// and decoded_size.
std::string EncapsulationText(const fv::Encapsulation& e, const GuidNames& names) {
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
      return at + "GUID-defined " + names.Text(e.definition) + ", " + size + ", needs no processing";
    case fv::EncapsulationKind::kGuidNotDecoded:
      return at + "GUID-defined " + names.Text(e.definition) + ", " + size + ", attributes " + Hex(e.attributes, 4) +
             ", not decoded";
    case fv::EncapsulationKind::kCompressionNone:
      return at + "compression type 0 (none), " + size;
    case fv::EncapsulationKind::kCompressionNotDecoded:
      break;
  }
  return at + "compression type " + std::to_string(e.compression_type) +
         (e.compression_type == fv::kCompressionStandard ? " (EFI compression)" : "") + ", " + size + ", " +
         Hex(*e.decoded_size) + " bytes when decoded, not decoded";
}

// Short words for the JSON kind member, one for each kind that EncapsulationText describes.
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

// The opcode name, followed by its GUID when the op has one.
std::string DepexOpText(const fv::DepexOp& op, const GuidNames& names) {
  return DepexOpcodeName(op.opcode) + (op.guid ? " " + names.Text(*op.guid) : "");
}

// Lists every op, in order, after the location and the depex kind. A depex the reader marked
// invalid still lists its ops, with "(malformed)" appended.
std::string DepexText(const fv::DependencyExpression& depex, const GuidNames& names) {
  std::string text = Printable(depex.location) + ": " + DepexKindName(depex.section_type) + " dependency expression:";
  for (const fv::DepexOp& op : depex.ops) {
    text += " " + DepexOpText(op, names);
  }
  return depex.valid ? text : text + " (malformed)";
}

// compressed is true exactly when the image has no volume offset, which matches the text form's
// "in compressed data". entry_point is the image base plus the RVA.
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

void WriteEncapsulation(JsonStream& json, const fv::Encapsulation& e, const GuidNames& names) {
  // guided is true for every kind except the two compression kinds. So LZMA, LZMA x86 and CRC32
  // sections carry GUID members, while compression sections carry compression_type instead.
  // decoded needs both a kind that was decoded and a decoded size.
  const bool guided =
      e.kind != fv::EncapsulationKind::kCompressionNone && e.kind != fv::EncapsulationKind::kCompressionNotDecoded;
  const bool crc = e.kind == fv::EncapsulationKind::kCrc32;
  json.OpenObject();
  json.Member("kind", EncapsulationKindName(e.kind));
  json.Member("location", e.location);
  json.Member("size", e.size);
  json.Member("guid", guided ? JsonScalar(GuidText(e.definition)) : JsonScalar(nullptr));
  json.Member("guid_name", guided ? JsonScalar(KnownGuidName(e.definition)) : JsonScalar(nullptr));
  json.Member("guid_user_name", guided ? JsonScalar(names.UserName(e.definition)) : JsonScalar(nullptr));
  json.Member("attributes", guided ? JsonScalar(e.attributes) : JsonScalar(nullptr));
  json.Member("compression_type", guided ? JsonScalar(nullptr) : JsonScalar(e.compression_type));
  json.Member("decoded_size", e.decoded_size);
  json.Member("decoded", e.kind != fv::EncapsulationKind::kGuidNotDecoded &&
                             e.kind != fv::EncapsulationKind::kCompressionNotDecoded && e.decoded_size.has_value());
  json.Member("crc32", crc ? JsonScalar(e.crc_stored) : JsonScalar(nullptr));
  json.Member("crc32_matches", crc ? JsonScalar(e.crc_stored == e.crc_computed) : JsonScalar(nullptr));
  json.Close();
}

void WriteDepex(JsonStream& json, const fv::DependencyExpression& depex, const GuidNames& names) {
  // The tool's own names only: what a user names is in the members of its own.
  const GuidNames toolNames;
  std::string text;
  for (const fv::DepexOp& op : depex.ops) {
    text += (text.empty() ? "" : " ") + DepexOpText(op, toolNames);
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
    json.Member("guid_user_name", op.guid ? JsonScalar(names.UserName(*op.guid)) : JsonScalar(nullptr));
    json.Close();
  }
  // The first Close ends the ops array, and the second ends the depex object.
  json.Close();
  json.Close();
}

// Writes the members of one file. Its images use the volume's run base. The encapsulations and the
// dependencies are each followed by a count of those the reader did not keep.
void WriteFile(JsonStream& json, const fv::File& file, const fv::RunBase& base, const GuidNames& names) {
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
  json.Member("user_name", names.UserName(file.name));
  json.OpenArray("encapsulations");
  for (const fv::Encapsulation& e : file.encapsulations) {
    WriteEncapsulation(json, e, names);
  }
  json.Close();
  json.Member("encapsulations_not_kept", file.encapsulations_not_kept);
  json.OpenArray("dependencies");
  for (const fv::DependencyExpression& depex : file.dependencies) {
    WriteDepex(json, depex, names);
  }
  json.Close();
  json.Member("dependencies_not_kept", file.dependencies_not_kept);
  json.Close();
}

// The findings of each place, found by binary search rather than by a scan per file: ordered
// by volume, then file (a volume's own first), each place's in the order found.
class FindingsByPlace {
 public:
  // Stores pointers into findings, so that vector must outlive this object and stay unchanged.
  // Findings with no volume are left out here and appear only in the full lists at the end.
  // stable_sort keeps the findings of one place in the order they were found.
  explicit FindingsByPlace(const std::vector<fv::Finding>& findings) {
    order_.reserve(findings.size());
    for (const fv::Finding& finding : findings) {
      if (finding.volume) {
        order_.push_back(&finding);
      }
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [](const fv::Finding* a, const fv::Finding* b) { return Key(*a) < Key(*b); });
  }

  // Those in file `file` of volume `volume`, or in the volume itself when none.
  std::span<const fv::Finding* const> At(size_t volume, std::optional<size_t> file) const {
    // Adding 1 to the file index matches Key, so 0 stands for the volume itself. For example,
    // volume 2's own findings have the key (2, 0), and those of its file 0 have (2, 1).
    const Place place{volume, file ? *file + 1 : 0};
    // order_ is sorted by key. The first partition point is therefore the first key not below
    // place, and the second ends the run of keys equal to it. If nothing matches, the span is
    // empty.
    const auto first =
        std::partition_point(order_.begin(), order_.end(), [&place](const fv::Finding* d) { return Key(*d) < place; });
    const auto last =
        std::partition_point(first, order_.end(), [&place](const fv::Finding* d) { return Key(*d) == place; });
    return {first, last};
  }

 private:
  using Place = std::pair<size_t, size_t>;  // the volume, and the file + 1 (0: the volume itself)

  // Dereferences volume without a check. This holds because the constructor keeps only findings
  // that have a volume.
  static Place Key(const fv::Finding& defect) { return {*defect.volume, defect.file ? *defect.file + 1 : 0}; }

  std::vector<const fv::Finding*> order_;
};

// The marks of what was found at a place: defects, then notes.
void PrintFindings(std::ostream& out, const char* indent, const FindingsByPlace& defects, const FindingsByPlace& notes,
                   size_t volume, std::optional<size_t> file) {
  for (const fv::Finding* defect : defects.At(volume, file)) {
    out << indent << "DEFECT: " << Printable(defect->message) << "\n";
  }
  for (const fv::Finding* note : notes.At(volume, file)) {
    out << indent << "NOTE: " << Printable(note->message) << "\n";
  }
}

// "3 defects" / "1 note"; "" for none.
std::string CountText(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each file's findings are printed after its images. They are looked up by the volume index v and
// the file's index f.
void PrintFiles(std::ostream& out, const fv::FirmwareImage& image, size_t v, const fv::RunBase& base,
                const GuidNames& names, const FindingsByPlace& defects, const FindingsByPlace& notes) {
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
    // A user-given name follows in parentheses, but only when Name returns a non-empty one for the
    // GUID.
    if (const std::string name = names.Name(file.name); !name.empty()) {
      out << "  (" << Printable(name) << ")";
    }
    out << "\n";
    for (const fv::Encapsulation& e : file.encapsulations) {
      out << "      " << EncapsulationText(e, names) << "\n";
    }
    if (file.encapsulations_not_kept != 0) {
      out << "      and " << file.encapsulations_not_kept << " more encapsulation sections, counted but not kept\n";
    }
    for (const fv::DependencyExpression& depex : file.dependencies) {
      out << "      " << DepexText(depex, names) << "\n";
    }
    if (file.dependencies_not_kept != 0) {
      out << "      and " << file.dependencies_not_kept << " more dependency expressions, counted but not kept\n";
    }
    for (const fv::Image& placed : file.images) {
      out << "      " << ImageText(placed, base) << "\n";
    }
    PrintFindings(out, "      ", defects, notes, v, f);
  }
}

// Every finding of a kind with its whole location, after the volumes; those past what the
// reader keeps are counted.
void PrintFindingList(std::ostream& out, const std::vector<fv::Finding>& findings, uint64_t notKept, const char* one,
                      const char* many) {
  // Nothing is printed when the kind has no kept and no dropped findings. The heading counts both
  // together: for example, 3 kept and 2 not kept print "5 defects:", then three lines, then "and 2
  // more".
  if (findings.empty() && notKept == 0) {
    return;
  }
  out << "\n" << CountText(findings.size() + notKept, one, many) << ":\n";
  for (const fv::Finding& finding : findings) {
    out << "  " << Printable(finding.location) << ": " << Printable(finding.message) << "\n";
  }
  if (notKept != 0) {
    out << "  and " << notKept << " more of this kind, counted but not kept\n";
  }
}

void WriteFindings(JsonStream& json, const char* key, const std::vector<fv::Finding>& findings) {
  json.OpenArray(key);
  for (const fv::Finding& finding : findings) {
    json.OpenObject();
    json.Member("location", finding.location);
    json.Member("message", finding.message);
    json.Member("volume", finding.volume);
    json.Member("file", finding.file);
    json.Close();
  }
  json.Close();
}

}  // namespace

// Prints a header line with the volume, defect and note counts, then the gaps that hold no volume,
// then each volume. The two FindingsByPlace indexes point into image.defects and image.notes,
// which both live inside the report.
void PrintFdList(std::ostream& out, const FdListReport& report) {
  const fv::FirmwareImage& image = report.image;
  out << Quoted(report.path) << ": " << report.file_size << " bytes, " << image.volumes.size()
      << (image.volumes.size() == 1 ? " volume" : " volumes");
  if (image.DefectCount() != 0) {
    out << ", " << CountText(image.DefectCount(), "defect", "defects");
  }
  if (!image.notes.empty()) {
    out << ", " << CountText(image.notes.size(), "note", "notes");
  }
  out << "\n";
  const FindingsByPlace defects(image.defects);
  const FindingsByPlace notes(image.notes);
  for (const fv::Gap& gap : image.gaps) {
    out << "no volume in " << Hex(gap.size) << " bytes at file offset " << Hex(gap.offset) << "\n";
  }
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const fv::Volume& volume = image.volumes[v];
    const std::string system = FileSystemName(volume.file_system);
    out << "\nvolume " << v << " " << VolumePlaceText(image, v) << "\n";
    out << "  " << Hex(volume.length) << " bytes, file system "
        << (system.empty() ? report.names.Text(volume.file_system) : system) << ", attributes "
        << Hex(volume.attributes, 8) << " (erase polarity " << (fv::ErasePolarityOne(volume.attributes) ? 1 : 0)
        << ", alignment " << fv::DeclaredAlignment(volume) << ")";
    if (volume.name) {
      out << ", name " << report.names.Text(*volume.name);
    }
    out << "\n";
    // A volume's own findings are printed before the checks below. So a volume with a damaged
    // header, or with a file system this tool does not read, still shows them.
    PrintFindings(out, "  ", defects, notes, v, std::nullopt);
    if (!volume.header_sound) {
      out << "  files: not read (its header is damaged)\n";
      continue;
    }
    if (!volume.files_read) {
      out << "  files: not read (not a file system this tool reads)\n";
      continue;
    }
    // The run base is inferred from this volume alone and reaches each image line through
    // PrintFiles.
    const fv::RunBase base = fv::InferRunBase(volume);
    out << "  runs at: " << RunBaseText(base) << "\n";
    out << "  free space: " << Hex(fv::FreeSize(volume)) << " bytes at " << Hex(volume.free_offset) << "\n";
    PrintFiles(out, image, v, base, report.names, defects, notes);
  }
  // Notes pass 0 as their not-kept count, since only the image's defects have a dropped count.
  PrintFindingList(out, image.defects, image.defects_not_kept, "defect", "defects");
  PrintFindingList(out, image.notes, 0, "note", "notes");
}

// Streams one JSON object. Unlike the text form, every volume gets every member: run_base_basis
// and free are null when its files were not read.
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
    WriteVolumePlace(json, report.image, v);
    json.Member("length", volume.length);
    json.Member("header_length", volume.header_length);
    json.Member("attributes", volume.attributes);
    json.Member("erase_polarity", fv::ErasePolarityOne(volume.attributes) ? 1 : 0);
    json.Member("alignment", fv::DeclaredAlignment(volume));
    json.Member("file_system", GuidText(volume.file_system));
    json.Member("file_system_name", system.empty() ? JsonScalar(nullptr) : JsonScalar(system));
    json.Member("file_system_user_name", report.names.UserName(volume.file_system));
    json.Member("name", volume.name ? JsonScalar(GuidText(*volume.name)) : JsonScalar(nullptr));
    json.Member("user_name", volume.name ? JsonScalar(report.names.UserName(*volume.name)) : JsonScalar(nullptr));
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
      WriteFile(json, file, base, report.names);
    }
    json.Close();
    json.Member("path", volume.path);
    json.Member("header_sound", volume.header_sound);
    json.Close();
  }
  json.Close();
  json.OpenArray("gaps");
  for (const fv::Gap& gap : report.image.gaps) {
    json.OpenObject();
    json.Member("offset", gap.offset);
    json.Member("size", gap.size);
    json.Close();
  }
  json.Close();
  // These arrays include findings with no volume, which the text form shows only in its final
  // lists.
  WriteFindings(json, "defects", report.image.defects);
  json.Member("defects_not_kept", report.image.defects_not_kept);
  WriteFindings(json, "notes", report.image.notes);
  json.Close();
}

}  // namespace peimrun
