#include "tools/fd/fd_command.h"

#include "tools/fd/fd_report.h"
#include "tools/shared/file_io.h"
#include "tools/fv/read_image.h"
#include "tools/shared/json_output.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

CommandSyntax FdListCommand() {
  return {"fd list",
          "Lists a firmware image's volumes (nested ones included), their files and images, and their free space.",
          "",
          {{"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}},
          {"FILE"},
          {}};
}

FdListOptions FdListOptionsFrom(const ParsedArgs& args) { return {args.positionals().at(0), args.Has("--json")}; }

CommandSyntax FdInsertCommand() {
  return {"fd insert",
          "Inserts FFS files into a firmware image's PEI volume, each image rebased to the address it will run at.",
          "",
          {{"--in", ValueKind::Text, "FD", 0, "the firmware image", true},
           {"--out", ValueKind::Text, "OUT", 0, "where the changed image goes (may be FD)", true},
           {"--ffs", ValueKind::Text, "FILE", 0, "an FFS file to insert, placed in the order given", true, true},
           {"--pei-base", ValueKind::Number, "ADDR", 0xFFFFFFFF,
            "the address the PEI volume runs at, when its images do not agree on one"},
           {"--force-pei-base", ValueKind::Flag, "", 0,
            "take --pei-base even where it contradicts the address the volume's images agree on"},
           {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}},
          {},
          {}};
}

FdInsertOptions FdInsertOptionsFrom(const ParsedArgs& args) {
  FdInsertOptions options;
  options.in = *args.Text("--in");
  options.out = *args.Text("--out");
  options.ffs = args.Texts("--ffs");
  if (const std::optional<uint32_t> base = args.Number("--pei-base")) {
    options.pei_base = *base;
  }
  options.force_pei_base = args.Has("--force-pei-base");
  options.json = args.Has("--json");
  return options;
}

int RunFdList(const FdListOptions& options, std::ostream& out, std::ostream& err) {
  if (options.file.empty()) {
    throw UsageError("give the firmware image FILE to list");
  }
  std::vector<uint8_t> file = ReadInputFile(options.file, "firmware image");
  const uint64_t fileSize = file.size();
  hostlib::Result<fv::FirmwareImage> image = fv::ListFirmwareImage(std::move(file));
  if (!image) {
    throw RuntimeError(Quoted(options.file) + " refused: " + image.error());
  }
  const FdListReport report{options.file, fileSize, std::move(*image)};
  if (options.json) {
    PrintFdListJson(out, report);
  } else {
    PrintFdList(out, report);
  }
  const size_t defects = report.image.defects.size();
  if (defects == 0) {
    return kExitDone;
  }
  // Everything readable is listed first: the defects are why one reaches for a listing.
  out.flush();
  err << "peim-run fd list: error: " << Printable(Quoted(options.file)) << " has " << defects
      << (defects == 1 ? " defect" : " defects") << ", each marked where it lies in the listing\n";
  return kExitRuntimeError;
}

int RunFdInsert(const FdInsertOptions& options, std::ostream& out, std::ostream& err) {
  if (options.in.empty() || options.out.empty()) {
    throw UsageError("give both --in FD and --out FD");
  }
  if (options.ffs.empty()) {
    throw UsageError("give at least one --ffs FILE to insert");
  }
  if (options.force_pei_base && !options.pei_base) {
    throw UsageError("--force-pei-base needs --pei-base ADDR");
  }
  std::ostream& reportStream = IsStandardOutput(options.out) ? err : out;
  const InputEdit edit(options.in, "firmware image");
  const std::vector<uint8_t>& image = edit.bytes();
  std::vector<std::vector<uint8_t>> contents;
  for (const std::string& path : options.ffs) {
    contents.push_back(ReadInputFile(path, "FFS file"));
  }
  std::vector<fv::NewFile> files;
  for (size_t i = 0; i < options.ffs.size(); ++i) {
    files.push_back(fv::NewFile{Quoted(options.ffs[i]), contents[i]});
  }
  fv::InsertOptions insert;
  insert.pei_base = options.pei_base;
  insert.force_pei_base = options.force_pei_base;
  hostlib::Result<fv::InsertResult> result = fv::InsertFiles(image, files, insert);
  if (!result) {
    throw RuntimeError("cannot insert into " + Quoted(options.in) + ": " + result.error() + "; nothing written");
  }
  edit.Commit(options.out, result->bytes);
  const FdInsertReport report{options.in, options.out, options.ffs, std::move(*result)};
  if (options.json) {
    PrintJson(reportStream, FdInsertJson(report));
  } else {
    PrintFdInsert(reportStream, report);
  }
  return kExitDone;
}

}  // namespace peimrun
