#include "tools/pack/peim_pack.h"

#include <CLI/CLI.hpp>

#include "tools/file_io.h"
#include "tools/fv/peim_file.h"
#include "tools/numbers.h"
#include "tools/pack/guid_text.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/te_image.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace peimpack {
namespace {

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
  std::string depexPpi;
  std::optional<uint32_t> alignment;
};

EFI_GUID GuidOption(const std::string& option, const std::string& text) {
  const auto guid = ParseGuid(text);
  if (!guid) {
    throw UsageError(option + " '" + text + "' is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
  return *guid;
}

void Wrote(std::ostream& out, const std::string& path, size_t size) {
  out << "wrote " << Quoted(path) << " (" << size << " bytes)\n";
}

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

int RunFfs(const FfsOptions& options, std::ostream& out) {
  fv::PeimFileSpec spec;
  spec.name = GuidOption("--guid", options.guid);
  spec.depex = fv::DepexWaitingFor(GuidOption("--depex-ppi", options.depexPpi));
  spec.uiName = options.name;
  const std::vector<uint8_t> image = peimrun::ReadInputFile(options.image, "image");
  const auto info = pe::ReadImageInfo(image);
  if (!info) {
    throw RuntimeError(Quoted(options.image) + ": " + info.error());
  }
  const bool te = info->form == pe::ImageForm::Te;
  if (te && !options.alignment) {
    throw UsageError("a TE image does not record its section alignment: give --alignment");
  }
  spec.image = image;
  spec.imageSectionType = te ? fv::kSectionTe : fv::kSectionPe32;
  spec.imageAlignment = options.alignment.value_or(info->sectionAlignment);
  const auto file = fv::BuildPeimFile(spec);
  if (!file) {
    throw RuntimeError(Quoted(options.image) + ": " + file.error());
  }
  peimrun::WriteFileAtomically(options.out, *file);
  Wrote(out, options.out, file->size());
  return peimrun::kExitDone;
}

void PrintError(std::ostream& err, const std::string& command, const std::string& message) {
  err << command << ": error: " << peimrun::Printable(message) << "\n";
}

}  // namespace

int RunPeimPack(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app("Packs a PEI module's image: its TE form, and its FFS file.", "peim-pack");
  app.require_subcommand(1);
  app.footer("Exit codes: 0 done, 1 runtime error, 2 usage error.");

  TeOptions te;
  CLI::App* teCommand = app.add_subcommand("te", "write the TE image made from a PE32 image");
  teCommand->add_option("--in", te.in, "the PE32 image")->required()->type_name("PE32");
  teCommand->add_option("--out", te.out, "the TE image to write")->required()->type_name("OUT");

  FfsOptions ffs;
  CLI::App* ffsCommand = app.add_subcommand("ffs", "write a PEIM's FFS file holding a PE32 or TE image");
  ffsCommand->add_option("--image", ffs.image, "the PE32 or TE image")->required()->type_name("IMAGE");
  ffsCommand->add_option("--out", ffs.out, "the FFS file to write")->required()->type_name("OUT");
  ffsCommand->add_option("--guid", ffs.guid, "the file's name")->required()->type_name("GUID");
  ffsCommand->add_option("--name", ffs.name, "the user-interface name")->required()->type_name("NAME");
  ffsCommand->add_option("--depex-ppi", ffs.depexPpi, "the PPI the module waits for")->required()->type_name("GUID");
  peimrun::AddNumberOption(*ffsCommand, "--alignment", ffs.alignment, 65536,
                           "the image's section alignment (default: a PE32's own; required for TE)");

  std::string command = "peim-pack";
  try {
    app.parse(argc, argv);
    if (teCommand->parsed()) {
      command = "peim-pack te";
      return RunTe(te, out);
    }
    command = "peim-pack ffs";
    return RunFfs(ffs, out);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return peimrun::kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return peimrun::kExitDone;
  } catch (const CLI::ParseError& error) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string name = chosen.empty() ? "peim-pack" : "peim-pack " + chosen.front()->get_name();
    PrintError(err, name, std::string(error.what()) + " (see " + name + " --help)");
    return peimrun::kExitUsageError;
  } catch (const UsageError& error) {
    PrintError(err, command, std::string(error.what()) + " (see " + command + " --help)");
    return peimrun::kExitUsageError;
  } catch (const std::exception& error) {
    PrintError(err, command, error.what());
    return peimrun::kExitRuntimeError;
  }
}

}  // namespace peimpack
