/*
 * Implements fd extract. It parses the options, reads and lists a firmware image, and picks one
 * file by GUID or UI name. It then takes out the whole file, the body of one leaf section of a
 * chosen kind, or a volume nested in the file, writes those bytes to OUT, and reports what was
 * taken. RunFdExtract drives these steps in order, and every error is thrown before
 * WriteFileAtomically, so a failure leaves OUT unwritten. The Extracted record carries what the
 * Take functions found to the text or JSON report.
 */
#include "tools/fd/fd_extract_command.h"

#include <cstdint>
#include <span>
#include <vector>

#include "freestanding/image_layout.h"
#include "tools/fd/file_choice.h"
#include "tools/fd/fv_words.h"
#include "tools/fd/volume_place.h"
#include "tools/fv/leaf_sections.h"
#include "tools/fv/read_image.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// The --section kinds: the section types each takes, and the words for them.
struct SectionKind {
  const char* option;
  const char* words;
  // OfKind compares a type against all three slots. Kinds that take fewer section types repeat a
  // type to fill the unused slots.
  uint8_t types[3];
};

// depex is the only kind that matches three different types: the PEI, DXE and MM dependency
// expression sections. image matches both PE32 and TE.
constexpr SectionKind kSectionKinds[] = {
    {"pe32", "PE32", {fv::kSectionPe32, fv::kSectionPe32, fv::kSectionPe32}},
    {"te", "TE", {fv::kSectionTe, fv::kSectionTe, fv::kSectionTe}},
    {"image", "PE32 or TE", {fv::kSectionPe32, fv::kSectionTe, fv::kSectionTe}},
    {"raw", "raw", {fv::kSectionRaw, fv::kSectionRaw, fv::kSectionRaw}},
    {"ui", "user-interface", {fv::kSectionUserInterface, fv::kSectionUserInterface, fv::kSectionUserInterface}},
    {"depex", "dependency expression", {fv::kSectionPeiDepex, fv::kSectionDxeDepex, fv::kSectionMmDepex}},
};

// Joins the option words with commas, in table order. The result is used both in the --section
// help and in the error for an unknown kind.
std::string SectionKindList() {
  std::string list;
  for (const SectionKind& kind : kSectionKinds) {
    list += (list.empty() ? "" : ", ") + std::string(kind.option);
  }
  return list;
}

// Linear lookup of a --section word. An unknown word throws UsageError, and the message lists
// every accepted word.
const SectionKind& FindSectionKind(const std::string& option) {
  for (const SectionKind& kind : kSectionKinds) {
    if (option == kind.option) {
      return kind;
    }
  }
  throw UsageError("--section " + Quoted(option) + " is not one of " + SectionKindList());
}

bool OfKind(const SectionKind& kind, uint8_t type) {
  return type == kind.types[0] || type == kind.types[1] || type == kind.types[2];
}

// What was taken out, for the report.
struct Extracted {
  std::string what;  // "file", "section" or "volume"
  std::vector<uint8_t> bytes;
  // Set only when a section was taken.
  std::optional<fv::LeafSection> section;
  size_t of_kind = 0;            // the file's sections of the kind asked, or the volumes it holds
  std::optional<size_t> volume;  // the volume taken
};

// Lists the type of every leaf section of the file as two hex digits. It is used in the error
// raised when no section of the asked kind exists.
std::string SectionTypesText(const fv::FirmwareImage& image, const FileAt& at) {
  std::string types;
  for (const fv::LeafSection& leaf : fv::LeafSections(image, at.volume, at.file)) {
    types += (types.empty() ? "" : ", ") + Hex(leaf.section.type, 2);
  }
  return types.empty() ? "no sections" : "sections of types " + types;
}

std::string PastTheEnd(size_t index, size_t count, const std::string& what) {
  return "--index " + std::to_string(index) + " is past the " + std::to_string(count) + " " + what + " it has";
}

// Walks every leaf section of the file, counting those of the kind and keeping the one whose count
// equals index. The walk continues past that match, so of_kind ends up as the total. For --index 3
// in a file with two PE32 sections, of_kind is 2 and section stays empty, which gives "--index 3
// is past the 2 PE32 sections it has".
Extracted TakeSection(const fv::FirmwareImage& image, const FileAt& at, const SectionKind& kind, uint32_t index,
                      const std::string& path) {
  Extracted taken{"section", {}, std::nullopt, 0, std::nullopt};
  for (const fv::LeafSection& leaf : fv::LeafSections(image, at.volume, at.file)) {
    // && stops on a false left side, so ++of_kind runs only for matching types. This numbers the
    // matching sections from 1.
    if (OfKind(kind, leaf.section.type) && ++taken.of_kind == index) {
      taken.section = leaf;
    }
  }
  if (taken.of_kind == 0) {
    throw RuntimeError(FilePlaceText(image, at) + " of " + Quoted(path) + " has no " + kind.words +
                       " section (it has " + SectionTypesText(image, at) + ")");
  }
  if (!taken.section) {
    throw RuntimeError(FilePlaceText(image, at) + " of " + Quoted(path) + ": " +
                       PastTheEnd(index, taken.of_kind, std::string(kind.words) + " sections"));
  }
  // Copies the section's body as LeafBody returns it, not the whole section.
  const std::span<const uint8_t> body = fv::LeafBody(image, *taken.section);
  taken.bytes.assign(body.begin(), body.end());
  return taken;
}

// Uses the same counting as TakeSection, applied to the image's volumes whose parent is this file,
// in volume index order. The bytes copied are the whole nested volume, as VolumeBytes returns it.
Extracted TakeVolume(const fv::FirmwareImage& image, const FileAt& at, uint32_t index, const std::string& path) {
  Extracted taken{"volume", {}, std::nullopt, 0, std::nullopt};
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const std::optional<fv::VolumeParent>& parent = image.volumes[v].parent;
    if (parent && parent->volume == at.volume && parent->file == at.file && ++taken.of_kind == index) {
      taken.volume = v;
    }
  }
  if (taken.of_kind == 0) {
    throw RuntimeError(FilePlaceText(image, at) + " of " + Quoted(path) + " holds no volume");
  }
  if (!taken.volume) {
    throw RuntimeError(FilePlaceText(image, at) + " of " + Quoted(path) + ": " +
                       PastTheEnd(index, taken.of_kind, "volumes"));
  }
  const std::span<const uint8_t> bytes = image.VolumeBytes(*taken.volume);
  taken.bytes.assign(bytes.begin(), bytes.end());
  return taken;
}

Extracted TakeFile(const fv::FirmwareImage& image, const FileAt& at) {
  const fv::File& file = image.volumes[at.volume].files[at.file];
  // The file's bytes are cut from its volume's bytes at file.offset for file.size, so the file
  // header is included.
  const std::span<const uint8_t> bytes = image.VolumeBytes(at.volume).subspan(file.offset, file.size);
  return Extracted{"file", {bytes.begin(), bytes.end()}, std::nullopt, 0, std::nullopt};
}

// A section is counted as coming from decoded data when its space has an origin. Both reports mark
// such sections.
bool InDecodedData(const fv::FirmwareImage& image, size_t space) { return image.spaces[space].origin.has_value(); }

// Text report. It prints the file, then one line for the section, the volume or the whole file,
// whichever Extracted holds. "number N of M" appears only when the file has more than one item of
// that kind. Defects elsewhere in the image are only counted here.
void PrintReport(std::ostream& out, const FdExtractOptions& options, const fv::FirmwareImage& image, const FileAt& at,
                 const Extracted& taken, const GuidNames& names) {
  out << "from " << Quoted(options.image) << ": " << FilePlaceText(image, at, names) << ", "
      << FileTypeName(image.volumes[at.volume].files[at.file].type) << "\n";
  if (taken.section) {
    // FindSectionKind cannot throw at this point, because RunFdExtract already resolved the same
    // option.
    out << "  its " << FindSectionKind(*options.section).words << " section's body (type "
        << Hex(taken.section->section.type, 2) << ")";
    if (taken.of_kind > 1) {
      out << ", number " << options.index << " of " << taken.of_kind;
    }
    out << (InDecodedData(image, taken.section->space) ? ", from decoded data" : "") << "\n";
  } else if (taken.volume) {
    out << "  the volume it holds"
        << (taken.of_kind > 1 ? ", number " + std::to_string(options.index) + " of " + std::to_string(taken.of_kind)
                              : "")
        << ": volume " << *taken.volume << " " << VolumePlaceText(image, *taken.volume) << "\n";
  } else {
    out << "  the whole file, header included\n";
  }
  out << Hex(taken.bytes.size()) << " bytes written to " << Quoted(options.out) << "\n";
  if (image.DefectCount() != 0) {
    out << "note: " << Quoted(options.image) << " has " << image.DefectCount()
        << " defects elsewhere (fd list marks them)\n";
  }
}

// JSON report. section and volume are null unless that kind of thing was taken, so what, section
// and volume together tell the three cases apart.
void PrintJsonReport(std::ostream& out, const FdExtractOptions& options, const fv::FirmwareImage& image,
                     const FileAt& at, const Extracted& taken, const GuidNames& names) {
  const fv::File& file = image.volumes[at.volume].files[at.file];
  nlohmann::ordered_json json;
  json["command"] = "fd extract";
  json["input"] = options.image;
  json["output"] = options.out;
  json["what"] = taken.what;
  json["size"] = taken.bytes.size();
  json["file"] = {{"name", GuidText(file.name)},
                  {"name_known", KnownGuidName(file.name)},
                  {"user_name", names.UserNameJson(file.name)},
                  {"ui_name", file.ui_name},
                  {"type", file.type},
                  {"type_name", FileTypeName(file.type)},
                  {"volume", at.volume},
                  {"offset", file.offset},
                  {"size", file.size}};
  if (taken.section) {
    json["section"] = {{"type", taken.section->section.type},
                       {"kind", *options.section},
                       {"index", options.index},
                       {"of_kind", taken.of_kind},
                       {"decoded", InDecodedData(image, taken.section->space)}};
  } else {
    json["section"] = nullptr;
  }
  if (taken.volume) {
    const fv::Volume& volume = image.volumes[*taken.volume];
    json["volume"] = {{"index", *taken.volume},
                      {"of_file", options.index},
                      {"in_file", taken.of_kind},
                      {"length", volume.length},
                      {"location", VolumePlaceJson(image, *taken.volume)},
                      {"path", volume.path}};
  } else {
    json["volume"] = nullptr;
  }
  json["defects"] = image.DefectCount();
  PrintJson(out, json);
}

}  // namespace

CommandSyntax FdExtractCommand() {
  CommandSyntax syntax{
      "fd extract",
      "Takes a file, a section's body or the volume a file holds (decoded) out of a firmware image.",
      "IMAGE --name NAME [--section KIND | --volume] [--index N] --out OUT [--json]   (IMAGE or --in FD)",
      {{"--name", ValueKind::Text, "NAME", 0, "the file: its GUID, or its UI name when no other file has it", true},
       {"--section", ValueKind::Text, "KIND", 0,
        "the body of a section of KIND in the file (the first, or --index N), found through compressed sections: " +
            SectionKindList()},
       {"--volume", ValueKind::Flag, "", 0,
        "the volume the file holds, as decoded from its compressed sections: an image fd list reads"},
       {"--index", ValueKind::Number, "N", 0xFFFF,
        "with --section or --volume: the N-th of them in the file, from 1 (default: 1)", false, false, 1},
       {"--out", ValueKind::Text, "OUT", 0, "where it goes ('-': standard output, the report then on standard error)",
        true},
       {"--in", ValueKind::Text, "FD", 0, "the firmware image, when not given as IMAGE"},
       {"--json", ValueKind::Flag, "", 0, "print the report as one JSON document"},
       NamesOption()},
      {},
      {{"--section", "--volume"}}};
  // IMAGE is an optional positional because --in can give the image instead. FdExtractOptionsFrom
  // refuses a command line that gives both.
  syntax.optional_positionals = {"IMAGE"};
  return syntax;
}

FdExtractOptions FdExtractOptionsFrom(const ParsedArgs& args) {
  const std::optional<std::string> in = args.Text("--in");
  if (in && !args.positionals().empty()) {
    throw UsageError("give the firmware image once: as IMAGE or as --in FD");
  }
  FdExtractOptions options;
  // The image comes from --in, otherwise from the first positional. If neither is given it stays
  // empty, and RunFdExtract refuses it.
  options.image = in ? *in : args.positionals().empty() ? "" : args.positionals().front();
  options.out = *args.Text("--out");
  options.name = *args.Text("--name");
  options.section = args.Text("--section");
  options.volume = args.Has("--volume");
  options.index = args.Number("--index").value_or(1);
  // This test uses Has because value_or(1) hides whether --index was given. Without --section or
  // --volume the index would choose nothing, so it is refused.
  if (args.Has("--index") && !options.section && !options.volume) {
    throw UsageError("--index needs --section KIND or --volume");
  }
  options.json = args.Has("--json");
  options.names = args.Texts("--names");
  return options;
}

int RunFdExtract(const FdExtractOptions& options, std::ostream& out, std::ostream& err) {
  // Empty paths are refused first, and the section kind is resolved before anything is read. As a
  // result, a bad --section fails without touching the image file.
  if (options.image.empty()) {
    throw UsageError("give the firmware image IMAGE to extract from");
  }
  if (options.out.empty()) {
    throw UsageError("give --out OUT");
  }
  const SectionKind* kind = options.section ? &FindSectionKind(*options.section) : nullptr;
  const GuidNames names = LoadGuidNames(options.names, err);
  hostlib::Result<fv::FirmwareImage> image = fv::ListFirmwareImage(ReadInputFile(options.image, "firmware image"));
  // When the reader refuses the image, its message is passed on inside a RuntimeError.
  if (!image) {
    throw RuntimeError(Quoted(options.image) + " refused: " + image.error());
  }
  const FileAt at = ChooseFile(*image, options.name, options.image);
  // --section takes priority over --volume. With neither set, the whole file is taken.
  const Extracted taken = kind             ? TakeSection(*image, at, *kind, options.index, options.image)
                          : options.volume ? TakeVolume(*image, at, options.index, options.image)
                                           : TakeFile(*image, at);
  // The write happens only after every lookup has succeeded, and the report follows it.
  WriteFileAtomically(options.out, taken.bytes);
  // When OUT is standard output, the report goes to err so it is not mixed into the extracted
  // bytes.
  std::ostream& report = IsStandardOutput(options.out) ? err : out;
  if (options.json) {
    PrintJsonReport(report, options, *image, at, taken, names);
  } else {
    PrintReport(report, options, *image, at, taken, names);
  }
  return kExitDone;
}

}  // namespace peimrun
