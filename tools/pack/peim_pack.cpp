/*
 * Defines peim-pack's two commands, te and ffs, and runs them through the shared program runner.
 * te reads a PE32 image and writes its TE form. ffs reads a PE32 or TE image and writes a PEIM's
 * FFS file with a name GUID, a user-interface name, a dependency expression and a section
 * alignment. Each command's syntax table drives parsing, and a lambda copies the parsed values
 * into an options struct for RunTe or RunFfs. Problems are thrown as UsageError or RuntimeError,
 * and output is written with WriteFileAtomically followed by one line giving the path and size.
 */
#include "tools/pack/peim_pack.h"

#include "tools/fv/peim_file.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/te_image.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/input_file.h"
#include "tools/shared/output_file.h"
#include "tools/shared/program.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimpack {
namespace {

using peimrun::CommandSyntax;
using peimrun::ParsedArgs;
using peimrun::Quoted;
using peimrun::RuntimeError;
using peimrun::UsageError;

struct TeOptions {
  std::string in;
  std::string out;
};

struct FfsOptions {
  std::string image;
  std::string out;
  std::string guid;
  std::string name;
  std::optional<std::string> depexPpi;  // none: the expression is TRUE
  // None means the alignment comes from the image, which RunFfs allows only for PE32.
  std::optional<uint32_t> alignment;
};

// Turns a failed parse into a usage error that names the option and quotes its text.
EFI_GUID GuidOption(const std::string& option, const std::string& text) {
  const auto guid = peimrun::ParseGuid(text);
  if (!guid) {
    throw UsageError(option + " " + Quoted(text) + " is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
  return *guid;
}

void Wrote(std::ostream& out, const std::string& path, size_t size) {
  out << "wrote " << Quoted(path) << " (" << size << " bytes)\n";
}

// The PE32 conversion failing is a runtime error prefixed with the input path. The TE bytes are
// written only after the conversion succeeds.
int RunTe(const TeOptions& options, std::ostream& out) {
  const std::vector<uint8_t> pe32 = peimrun::ReadInputFile(options.in, "image");
  const auto te = pe::MakeTeImage(pe32);
  if (!te) {
    throw RuntimeError(Quoted(options.in) + ": " + te.error());
  }
  peimrun::WriteFileAtomically(options.out, *te);
  Wrote(out, options.out, te->size());
  return peimrun::kExitDone;
}

// Both GUID options are parsed before the image is read, so a malformed GUID is a usage error even
// when the image path is bad.
int RunFfs(const FfsOptions& options, std::ostream& out) {
  fv::PeimFileParts parts;
  parts.name = GuidOption("--guid", options.guid);
  // Without --depex-ppi the dependency expression is the always-true one. The caller has already
  // required --depex-true in that case.
  parts.depex =
      options.depexPpi ? fv::DepexWaitingFor(GuidOption("--depex-ppi", *options.depexPpi)) : fv::DepexAlwaysTrue();
  parts.uiName = options.name;
  const std::vector<uint8_t> image = peimrun::ReadInputFile(options.image, "image");
  const auto info = pe::ReadImageInfo(image);
  if (!info) {
    throw RuntimeError(Quoted(options.image) + ": " + info.error());
  }
  const bool te = info->form == pe::ImageForm::Te;
  // The image is read and its form found before this check, so the missing-alignment error only
  // arises for an image that is actually TE.
  if (te && !options.alignment) {
    throw UsageError("a TE image does not record its section alignment: give --alignment");
  }
  parts.image = image;
  parts.imageSectionType = te ? fv::kSectionTe : fv::kSectionPe32;
  // An explicit --alignment overrides even a PE32's own value. For a PE32 with section alignment
  // 0x1000 and no option, 0x1000 is used; with --alignment 32, 32 is used.
  parts.imageAlignment = options.alignment.value_or(info->sectionAlignment);
  const auto file = fv::BuildPeimFile(parts);
  if (!file) {
    throw RuntimeError(Quoted(options.image) + ": " + file.error());
  }
  peimrun::WriteFileAtomically(options.out, *file);
  Wrote(out, options.out, file->size());
  return peimrun::kExitDone;
}

// Both options are marked required, and the usage string is left empty.
CommandSyntax TeCommand() {
  return {"te",
          "Writes the TE image made from a PE32 image.",
          "",
          {{"--in", peimrun::ValueKind::Text, "PE32", 0, "the PE32 image", true},
           {"--out", peimrun::ValueKind::Text, "OUT", 0, "the TE image to write", true}},
          {},
          {}};
}

// The Number entry caps --alignment at 65536. Neither depex option is marked required, and the two
// are listed together in the last group.
CommandSyntax FfsCommand() {
  return {"ffs",
          "Writes a PEIM's FFS file holding a PE32 or TE image.",
          "--image IMAGE --out OUT --guid GUID --name NAME (--depex-ppi GUID | --depex-true) [--alignment N]",
          {{"--image", peimrun::ValueKind::Text, "IMAGE", 0, "the PE32 or TE image", true},
           {"--out", peimrun::ValueKind::Text, "OUT", 0, "the FFS file to write", true},
           {"--guid", peimrun::ValueKind::Text, "GUID", 0, "the file's name", true},
           {"--name", peimrun::ValueKind::Text, "NAME", 0, "the user-interface name", true},
           {"--depex-ppi", peimrun::ValueKind::Text, "GUID", 0, "the PPI the module waits for"},
           {"--depex-true", peimrun::ValueKind::Flag, "", 0,
            "the module waits for nothing: the Foundation dispatches it as soon as it can"},
           {"--alignment", peimrun::ValueKind::Number, "N", 65536,
            "the image's section alignment (default: a PE32's own; required for TE)"}},
          {},
          {{"--depex-ppi", "--depex-true"}}};
}

peimrun::Program PeimPack(std::string_view version) {
  return {"peim-pack",
          "Packs a PEI module's image: its TE form, and its FFS file.\n",
          {{TeCommand(),
            [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
              // --in and --out are marked required in TeCommand, so their values are dereferenced
              // without a check.
              return RunTe({*args.Text("--in"), *args.Text("--out")}, out);
            }},
           {FfsCommand(),
            [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
              // Neither depex option is required on its own, so having at least one of them is
              // checked here.
              if (!args.Has("--depex-ppi") && !args.Has("--depex-true")) {
                throw UsageError("give --depex-ppi GUID or --depex-true");
              }
              // The optional values go through unchanged: an absent --depex-ppi or --alignment
              // reaches RunFfs as none.
              return RunFfs({*args.Text("--image"), *args.Text("--out"), *args.Text("--guid"), *args.Text("--name"),
                             args.Text("--depex-ppi"), args.Number("--alignment")},
                            out);
            }}},
          "",
          std::string(version)};
}

}  // namespace

// Builds the program table with the given version and leaves parsing, dispatch and the mapping of
// exceptions to exit codes to RunProgram.
int RunPeimPack(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::string_view version) {
  return peimrun::RunProgram(PeimPack(version), argc, argv, out, err);
}

}  // namespace peimpack
