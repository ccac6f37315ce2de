/*
 * Builds the syntax of the four fd commands, binds parsed arguments to their option structs, and
 * runs them. The three edit commands share one path: CheckInOut and the other usage checks, the
 * GUID names loaded, the image read through InputEdit, one fv edit call, then WriteAndReport.
 * WriteAndReport draws any map before committing OUT, then writes the map and prints the report. A
 * refused edit throws before WriteAndReport, so OUT is not touched. fd list reads the whole image,
 * may write a map, prints the listing, and turns defects (or notes under --strict) into
 * kExitRuntimeError.
 */
#include "tools/fd/fd_command.h"

#include "tools/fd/fd_edit_report.h"
#include "tools/fd/fd_list_report.h"
#include "tools/fd/file_choice.h"
#include "tools/fd/flash_map.h"
#include "tools/fd/map_option.h"
#include "tools/fd/written_image.h"
#include "tools/fv/read_image.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/guid_names.h"
#include "tools/shared/input_edit.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/numbers.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

// FdListOptionsFrom reads this syntax's single positional FILE as positionals().at(0).
CommandSyntax FdListCommand() {
  return {"fd list",
          "Lists a firmware image's volumes (nested ones included), their files and images, and their free space.",
          "",
          {{"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"},
           {"--strict", ValueKind::Flag, "", 0,
            "exit 1 on notes too: what is irregular but reads all the same (defects always exit 1)"},
           ListMapOption(),
           NamesOption()},
          {"FILE"},
          {}};
}

FdListOptions FdListOptionsFrom(const ParsedArgs& args) {
  return {args.positionals().at(0), args.Has("--json"), args.Text("--map"), args.Has("--strict"),
          args.Texts("--names")};
}

namespace {

// Shared by fd insert and fd replace; EditOptionsFrom reads its value back as a uint32_t.
OptionSyntax PeiBaseOption() {
  return {"--pei-base", ValueKind::Number, "ADDR", 0xFFFFFFFF,
          "the address the volume runs at, instead of the one its images agree on"};
}

OptionSyntax ForcePeiBaseOption() {
  return {"--force-pei-base", ValueKind::Flag, "", 0,
          "take --pei-base even where it contradicts the address the volume's images agree on"};
}

// Taken as Text rather than Number because Number values come back as uint32_t (see
// EditOptionsFrom), while the end may be 0x100000000 itself; LibraryOptions parses the text
// against kHighestFlashEnd.
OptionSyntax FlashEndOption() {
  return {"--flash-end", ValueKind::Text, "ADDR", 0,
          "where the image ends in the address space, when its images agree on no base (default: 4 GiB, for an "
          "image ending with a volume top file)"};
}

OptionSyntax JsonOption() {
  return {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"};
}

// Binds both fd insert and fd replace. --in and --out are dereferenced without a check, so they
// must be required by the syntax. pei_base stays empty unless --pei-base was given, which lets
// LibraryOptions tell an absent base from any given value.
FdInsertOptions EditOptionsFrom(const ParsedArgs& args) {
  FdInsertOptions options;
  options.in = *args.Text("--in");
  options.out = *args.Text("--out");
  options.ffs = args.Texts("--ffs");
  if (const std::optional<uint32_t> base = args.Number("--pei-base")) {
    options.pei_base = *base;
  }
  options.force_pei_base = args.Has("--force-pei-base");
  options.any_type = args.Has("--any-type");
  options.flash_end = args.Text("--flash-end");
  options.json = args.Has("--json");
  options.map = args.Text("--map");
  options.names = args.Texts("--names");
  return options;
}

// 4 GiB itself is where most images end.
constexpr uint64_t kHighestFlashEnd = uint64_t{1} << 32;

// Translates the command's options into the library's and refuses the combinations the parser
// cannot see. --force-pei-base without --pei-base is refused. A --flash-end text for which
// ParseWideNumber yields none, against the 2^32 limit, is also refused. Both refusals happen
// before any file is read.
fv::EditOptions LibraryOptions(const FdInsertOptions& options) {
  fv::EditOptions library;
  library.pei_base = options.pei_base;
  library.force_pei_base = options.force_pei_base;
  library.any_type = options.any_type;
  if (options.force_pei_base && !options.pei_base) {
    throw UsageError("--force-pei-base needs --pei-base ADDR");
  }
  if (options.flash_end) {
    library.flash_end = ParseWideNumber(*options.flash_end, kHighestFlashEnd);
    if (!library.flash_end) {
      throw UsageError("--flash-end " + Quoted(*options.flash_end) + " is not an address up to 0x100000000");
    }
  }
  return library;
}

// Both paths are refused when empty, before InputEdit opens anything.
void CheckInOut(const std::string& in, const std::string& out) {
  if (in.empty() || out.empty()) {
    throw UsageError("give both --in FD and --out FD");
  }
}

// The map of what an edit wrote, its changes marked; drawn before OUT is written, so that a
// map that cannot be drawn leaves OUT as it was.
std::optional<std::string> EditMap(const FdInsertOptions& options, const fv::EditResult& result,
                                   const WrittenImage& written, const GuidNames& names) {
  // Without --map nothing is checked or drawn.
  if (!options.map) {
    return std::nullopt;
  }
  // CheckMapPath gets every path the edit reads or writes: IN, OUT and each FFS file. When OUT is
  // standard output, it also gets the words naming what already takes that stream.
  std::vector<std::string> files = {options.in, options.out};
  files.insert(files.end(), options.ffs.begin(), options.ffs.end());
  CheckMapPath(*options.map, files, IsStandardOutput(options.out) ? "the image" : "");
  // The map is titled with OUT's path, except when OUT is "-"; then IN's path labels it.
  return FlashMapSvg(options.out == "-" ? options.in : options.out, result.bytes.size(), written.image,
                     EditChanges(result, written, names), names);
}

// Writes the result and its map, then reports it: nothing is written when the edit was
// refused. The report goes to standard error when the image or the map goes to standard output.
int WriteAndReport(const InputEdit& edit, const std::string& command, const FdInsertOptions& options,
                   const GuidNames& names, fv::EditResult result, std::ostream& out, std::ostream& err) {
  WrittenImage written = ReadWrittenImage(result);
  const std::optional<std::string> map = EditMap(options, result, written, names);
  // From here OUT holds the result. A map write that fails after this point can no longer leave
  // OUT unchanged.
  edit.Commit(options.out, result.bytes);
  if (map) {
    try {
      WriteMap(*options.map, *map);
    } catch (const RuntimeError& error) {
      // The rethrown error says OUT was written, so the user knows only the map is missing.
      throw RuntimeError(Quoted(options.out) + " written, but not the map: " + error.what());
    }
  }
  // The report yields standard output to whatever data is written there. For example, with --out -
  // or --map - the report goes to err; with both written to files it goes to out.
  const bool mapOnStdout = options.map && IsStandardOutput(*options.map);
  std::ostream& reportStream = IsStandardOutput(options.out) || mapOnStdout ? err : out;
  // result and written.pads are moved into the report, so neither is read after this line;
  // written.image was only needed for the map above.
  const FdEditReport report{
      command, options.in, options.out, options.ffs, std::move(result), names, std::move(written.pads)};
  if (options.json) {
    PrintJson(reportStream, FdInsertJson(report));
  } else {
    PrintFdInsert(reportStream, report);
  }
  return kExitDone;
}

}  // namespace

// --ffs may be repeated, and its files are placed in the order given; RunFdInsert refuses an empty
// list.
CommandSyntax FdInsertCommand() {
  return {"fd insert",
          "Inserts FFS files into a firmware image's PEI volume, each image rebased to the address it will run at.",
          "",
          {{"--in", ValueKind::Text, "FD", 0, "the firmware image", true},
           {"--out", ValueKind::Text, "OUT", 0, "where the changed image goes (may be FD)", true},
           {"--ffs", ValueKind::Text, "FILE", 0, "an FFS file to insert, placed in the order given", true, true},
           PeiBaseOption(),
           ForcePeiBaseOption(),
           FlashEndOption(),
           JsonOption(),
           EditMapOption(),
           NamesOption()},
          {},
          {},
          "--in"};
}

// fd insert and fd replace share one binding. fd replace narrows it to exactly one --ffs in
// RunFdReplace.
FdInsertOptions FdInsertOptionsFrom(const ParsedArgs& args) { return EditOptionsFrom(args); }

// Unlike fd insert, fd replace also offers --any-type, which is passed through to the library by
// LibraryOptions.
CommandSyntax FdReplaceCommand() {
  return {"fd replace",
          "Replaces the file of an FFS file's name, in its place when it fits, its image rebased to where it runs.",
          "",
          {{"--in", ValueKind::Text, "FD", 0, "the firmware image", true},
           {"--out", ValueKind::Text, "OUT", 0, "where the changed image goes (may be FD)", true},
           {"--ffs", ValueKind::Text, "FILE", 0, "the new FFS file, named as the file it replaces", true},
           {"--any-type", ValueKind::Flag, "", 0,
            "take a new file of another type than the old one's (never for the security core or a Foundation)"},
           PeiBaseOption(),
           ForcePeiBaseOption(),
           FlashEndOption(),
           JsonOption(),
           EditMapOption(),
           NamesOption()},
          {},
          {},
          "--in"};
}

FdInsertOptions FdReplaceOptionsFrom(const ParsedArgs& args) { return EditOptionsFrom(args); }

// fd remove offers no --pei-base, --force-pei-base or --flash-end; RunFdRemove calls the library
// with default EditOptions.
CommandSyntax FdRemoveCommand() {
  return {"fd remove",
          "Removes a file from a firmware image: a pad file, or free space at a volume's end, takes its place.",
          "",
          {{"--in", ValueKind::Text, "FD", 0, "the firmware image", true},
           {"--out", ValueKind::Text, "OUT", 0, "where the changed image goes (may be FD)", true},
           {"--name", ValueKind::Text, "NAME", 0, "the file: its GUID, or its UI name when no other file has it", true},
           JsonOption(),
           EditMapOption(),
           NamesOption()},
          {},
          {},
          "--in"};
}

// The braces fill FdRemoveOptions in declaration order: in, out, name, json, map, names.
FdRemoveOptions FdRemoveOptionsFrom(const ParsedArgs& args) {
  return {*args.Text("--in"), *args.Text("--out"), *args.Text("--name"),
          args.Has("--json"), args.Text("--map"),  args.Texts("--names")};
}

// The map path is checked before the image is read, so a bad --map fails before any work is done.
// The listing and the map are produced before the exit status is decided.
int RunFdList(const FdListOptions& options, std::ostream& out, std::ostream& err) {
  if (options.file.empty()) {
    throw UsageError("give the firmware image FILE to list");
  }
  if (options.map) {
    CheckMapPath(*options.map, {options.file}, "the listing");
  }
  const GuidNames names = LoadGuidNames(options.names, err);
  std::vector<uint8_t> file = ReadInputFile(options.file, "firmware image");
  // The size is taken here because the bytes are moved into ListFirmwareImage on the next line.
  const uint64_t fileSize = file.size();
  hostlib::Result<fv::FirmwareImage> image = fv::ListFirmwareImage(std::move(file));
  if (!image) {
    throw RuntimeError(Quoted(options.file) + " refused: " + image.error());
  }
  const FdListReport report{options.file, fileSize, std::move(*image), names};
  if (options.map) {
    // The empty change list draws the map with nothing marked, since a listing changes nothing.
    WriteMap(*options.map, FlashMapSvg(options.file, fileSize, report.image, {}, names));
  }
  if (options.json) {
    PrintFdListJson(out, report);
  } else {
    PrintFdList(out, report);
  }
  const uint64_t defects = report.image.DefectCount();
  const size_t notes = report.image.notes.size();
  // Defects always fail the listing; notes fail it only with --strict. For example, 0 defects and
  // 2 notes return kExitDone, but with --strict they end in "has 2 notes (--strict)".
  if (defects == 0 && (notes == 0 || !options.strict)) {
    return kExitDone;
  }
  // Everything readable is listed first: the defects are why one reaches for a listing.
  out.flush();
  err << "peim-run fd list: error: " << Printable(Quoted(options.file)) << " has ";
  // When there are defects the message counts only them; notes are counted only when no defect
  // exists.
  if (defects != 0) {
    err << defects << (defects == 1 ? " defect" : " defects");
  } else {
    err << notes << (notes == 1 ? " note (--strict)" : " notes (--strict)");
  }
  err << ", each marked where it lies in the listing\n";
  return kExitRuntimeError;
}

// All usage checks run before any file is read. Every FFS file is then read in full before the
// library is called, so an unreadable FFS path fails before the edit begins.
int RunFdInsert(const FdInsertOptions& options, std::ostream& out, std::ostream& err) {
  CheckInOut(options.in, options.out);
  if (options.ffs.empty()) {
    throw UsageError("give at least one --ffs FILE to insert");
  }
  const fv::EditOptions library = LibraryOptions(options);
  const GuidNames names = LoadGuidNames(options.names, err);
  const InputEdit edit(options.in, "firmware image", options.out);
  const std::vector<uint8_t>& image = edit.bytes();
  std::vector<std::vector<uint8_t>> contents;
  for (const std::string& path : options.ffs) {
    contents.push_back(ReadInputFile(path, "FFS file"));
  }
  std::vector<fv::NewFile> files;
  // Each NewFile pairs the quoted path, as its label, with the contents read at the same index.
  for (size_t i = 0; i < options.ffs.size(); ++i) {
    files.push_back(fv::NewFile{Quoted(options.ffs[i]), contents[i]});
  }
  hostlib::Result<fv::EditResult> result = fv::InsertFiles(image, files, library);
  if (!result) {
    throw RuntimeError("cannot insert into " + Quoted(options.in) + ": " + result.error() + "; nothing written");
  }
  return WriteAndReport(edit, "fd insert", options, names, std::move(*result), out, err);
}

// Same sequence as RunFdInsert. The difference is that exactly one --ffs is required; the library
// finds the old file by the new one's name.
int RunFdReplace(const FdInsertOptions& options, std::ostream& out, std::ostream& err) {
  CheckInOut(options.in, options.out);
  if (options.ffs.size() != 1) {
    throw UsageError("give one --ffs FILE to replace the file of its name");
  }
  const fv::EditOptions library = LibraryOptions(options);
  const GuidNames names = LoadGuidNames(options.names, err);
  const InputEdit edit(options.in, "firmware image", options.out);
  const std::vector<uint8_t>& image = edit.bytes();
  const std::vector<uint8_t> content = ReadInputFile(options.ffs[0], "FFS file");
  hostlib::Result<fv::EditResult> result =
      fv::ReplaceFile(image, fv::NewFile{Quoted(options.ffs[0]), content}, library);
  if (!result) {
    throw RuntimeError("cannot replace in " + Quoted(options.in) + ": " + result.error() + "; nothing written");
  }
  return WriteAndReport(edit, "fd replace", options, names, std::move(*result), out, err);
}

int RunFdRemove(const FdRemoveOptions& options, std::ostream& out, std::ostream& err) {
  CheckInOut(options.in, options.out);
  if (options.name.empty()) {
    throw UsageError("--name is empty: give the file's GUID or UI name");
  }
  const GuidNames names = LoadGuidNames(options.names, err);
  const InputEdit edit(options.in, "firmware image", options.out);
  const std::vector<uint8_t>& image = edit.bytes();
  // ChooseFileName resolves --name, either a GUID or a UI name, against the image's files before
  // the removal.
  const EFI_GUID name = ChooseFileName(image, options.name, options.in);
  // Removal takes none of the base or flash-end settings, so default EditOptions are passed.
  hostlib::Result<fv::EditResult> result = fv::RemoveFile(image, name, fv::EditOptions{});
  if (!result) {
    throw RuntimeError("cannot remove from " + Quoted(options.in) + ": " + result.error() + "; nothing written");
  }
  // WriteAndReport takes FdInsertOptions. Only the fields it reads are copied. ffs stays empty, so
  // the map's path check and the report list no FFS files. The names are passed separately.
  FdInsertOptions written;
  written.in = options.in;
  written.out = options.out;
  written.json = options.json;
  written.map = options.map;
  return WriteAndReport(edit, "fd remove", written, names, std::move(*result), out, err);
}

}  // namespace peimrun
