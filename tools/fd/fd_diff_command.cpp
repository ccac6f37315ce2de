/*
 * Runs fd diff. It reads both images, refusing one that cannot be read or has any defect, and
 * compares them with fv::CompareImages. It prints text or JSON and returns diff(1)'s 0 or 1. The
 * trouble status 2 is left to whoever catches the thrown errors.
 */
#include "tools/fd/fd_diff_command.h"

#include "tools/fd/fd_diff_report.h"
#include "tools/fv/image_diff.h"
#include "tools/fv/read_image.h"
#include "tools/shared/input_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// A damaged image would compare as whatever the damage left readable: refused instead.
fv::FirmwareImage ReadImage(const std::string& path) {
  // An image the library cannot list at all is refused with its own error.
  hostlib::Result<fv::FirmwareImage> image = fv::ListFirmwareImage(ReadInputFile(path, "firmware image"));
  if (!image) {
    throw RuntimeError(Quoted(path) + " refused: " + image.error());
  }
  // Only the first defect is quoted, together with the total count; fd list is named as the way to
  // see them all.
  if (image->DefectCount() != 0) {
    const fv::Defect& first = image->defects.front();
    throw RuntimeError(Quoted(path) + " has " + std::to_string(image->DefectCount()) +
                       (image->DefectCount() == 1 ? " defect" : " defects") +
                       " (fd list marks them), the first: " + first.location + ": " + first.message);
  }
  return std::move(*image);
}

}  // namespace

CommandSyntax FdDiffCommand() {
  CommandSyntax syntax{
      "fd diff",
      "Compares two firmware images volume by volume and file by file, compressed sections by their decoded content.",
      "",
      {{"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}, NamesOption()},
      {"A", "B"},
      {}};
  // Shown with the command's help; it spells out the matching rules and the exit statuses.
  syntax.notes =
      "Volumes are matched by place: one in the image file by its name (extended header), else by its order\n"
      "among the unnamed ones; a nested one by the file holding it. Files are matched by GUID, pad files apart\n"
      "by offset. A file whose bytes differ but whose sections decode to the same is \"the same content,\n"
      "encoded differently\", and counts as the same.\n"
      "Exit status, as diff's: 0 the same content, 1 they differ, 2 trouble (a usage error, an image that\n"
      "cannot be read or has a defect).\n";
  return syntax;
}

FdDiffOptions FdDiffOptionsFrom(const ParsedArgs& args) {
  return {args.positionals().at(0), args.positionals().at(1), args.Has("--json"), args.Texts("--names")};
}

int RunFdDiff(const FdDiffOptions& options, std::ostream& out, std::ostream& err) {
  GuidNames names = LoadGuidNames(options.names, err);
  // The GUID names are loaded first. A is read before B, so when both images are damaged only A's
  // error is reported.
  const fv::FirmwareImage a = ReadImage(options.a);
  const fv::FirmwareImage b = ReadImage(options.b);
  const FdDiffReport report{options.a, options.b, a, b, fv::CompareImages(a, b), std::move(names)};
  if (options.json) {
    PrintFdDiffJson(out, report);
  } else {
    PrintFdDiff(out, report);
  }
  // SameContent counts files encoded differently as the same, so such images exit 0.
  return report.difference.SameContent() ? kExitDiffSame : kExitDiffDiffers;
}

}  // namespace peimrun
