// `fd`'s --name: the file a command acts on, named by its GUID or by the text of its
// user-interface section. The one place every fd command turns a --name into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/fv/firmware_image.h"
#include "tools/shared/guid_names.h"

namespace peimrun {

struct FileAt {
  size_t volume = 0;
  size_t file = 0;  // its index in the volume's files
};

// The files `name` names: every file of that GUID when it reads as one in registry form,
// else every file whose UI name it is exactly. Pad files are never named.
std::vector<FileAt> FilesNamed(const fv::FirmwareImage& image, const std::string& name);

// The one file `name` names in the image read from `path`. Throws RuntimeError when none
// does, or when more than one does, listing each: its GUID, UI name and where it lies.
FileAt ChooseFile(const fv::FirmwareImage& image, const std::string& name, const std::string& path);

// The GUID of the one file `name` names in the image file `bytes` read from `path`, for the
// edits that take a GUID: a GUID is taken as it is (the edit checks it names one file), a UI
// name only when one file has it, the image then read to find it.
EFI_GUID ChooseFileName(std::span<const uint8_t> bytes, const std::string& name, const std::string& path);

// "{GUID} "UI name" in volume 2 at 0x78": a file and where it lies, for messages.
std::string FilePlaceText(const fv::FirmwareImage& image, const FileAt& at, const GuidNames& names = GuidNames());

}  // namespace peimrun
