/*
 * Resolves a --name to files of a firmware image. FilesNamed scans the non-pad files of every
 * volume and matches by GUID when the name parses as one, else by exact UI name. ChooseFile
 * accepts exactly one match; otherwise it throws a message that describes each candidate through
 * FilePlaceText. ChooseFileName returns a GUID name without reading the image, and lists the image
 * only to turn a UI name into its file's GUID.
 */
#include "tools/fd/file_choice.h"

#include <optional>

#include "tools/common/guid.h"
#include "tools/fd/fv_words.h"
#include "tools/fv/read_image.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

std::vector<FileAt> FilesNamed(const fv::FirmwareImage& image, const std::string& name) {
  // Parsed once so each file costs a single comparison; a name that parses as a GUID is never
  // compared with UI names, even if some file's UI name is that same text.
  const std::optional<EFI_GUID> guid = ParseGuid(name);
  std::vector<FileAt> found;
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const std::vector<fv::File>& files = image.volumes[v].files;
    for (size_t f = 0; f < files.size(); ++f) {
      if (fv::IsPadFile(files[f])) {
        continue;
      }
      // The GUID form and the UI-name form are exclusive: one name selects only one way of
      // matching for the whole scan.
      if (guid ? hostlib::SameGuid(files[f].name, *guid) : files[f].ui_name == name) {
        found.push_back(FileAt{v, f});
      }
    }
  }
  return found;
}

std::string FilePlaceText(const fv::FirmwareImage& image, const FileAt& at, const GuidNames& names) {
  const fv::File& file = image.volumes[at.volume].files[at.file];
  std::string text = names.Text(file.name);
  if (!file.ui_name.empty()) {
    text += " \"" + Printable(file.ui_name) + "\"";
  }
  // The volume is given by index and the offset is the file's offset, so a duplicate's candidates
  // can be told apart.
  return text + " in volume " + std::to_string(at.volume) + " at " + Hex(file.offset);
}

FileAt ChooseFile(const fv::FirmwareImage& image, const std::string& name, const std::string& path) {
  const std::vector<FileAt> found = FilesNamed(image, name);
  // Parsed again only to choose the wording of the messages below.
  const bool guid = ParseGuid(name).has_value();
  if (found.empty()) {
    throw RuntimeError("no file in " + Quoted(path) + (guid ? " is named " : " has the UI name ") + Quoted(name));
  }
  if (found.size() > 1) {
    std::string candidates;
    for (const FileAt& at : found) {
      candidates += (candidates.empty() ? "" : "; ") + FilePlaceText(image, at);
    }
    // The hint to give a GUID is left out when the duplicates already share a GUID, since a GUID
    // cannot tell them apart.
    throw RuntimeError(std::to_string(found.size()) + " files in " + Quoted(path) +
                       (guid ? " are named " : " have the UI name ") + Quoted(name) + ": " + candidates +
                       (guid ? "" : "; give one's GUID"));
  }
  return found.front();
}

EFI_GUID ChooseFileName(std::span<const uint8_t> bytes, const std::string& name, const std::string& path) {
  // A GUID is returned without reading the image, leaving the edit to check that exactly one file
  // has it.
  if (const std::optional<EFI_GUID> guid = ParseGuid(name)) {
    return *guid;
  }
  const hostlib::Result<fv::FirmwareImage> image = fv::ListFirmwareImage(bytes);
  if (!image) {
    throw RuntimeError(Quoted(path) + " refused: " + image.error());
  }
  const FileAt at = ChooseFile(*image, name, path);
  return image->volumes[at.volume].files[at.file].name;
}

}  // namespace peimrun
