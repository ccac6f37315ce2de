#include "tools/fd/fv_words.h"

#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"
#include "tools/shared/text.h"

namespace peimrun {

std::string FileTypeName(uint8_t type) {
  switch (type) {
    case fv::kFileTypeRaw:
      return "raw";
    case fv::kFileTypeFreeform:
      return "freeform";
    case fv::kFileTypeSecurityCore:
      return "security core";
    case fv::kFileTypePeiCore:
      return "PEI Foundation";
    case fv::kFileTypeDxeCore:
      return "DXE core";
    case fv::kFileTypePeim:
      return "PEIM";
    case fv::kFileTypeDriver:
      return "driver";
    case fv::kFileTypeApplication:
      return "application";
    case fv::kFileTypeSmm:
      return "SMM driver";
    case fv::kFileTypeVolumeImage:
      return "volume image";
    case fv::kFileTypeSmmCore:
      return "SMM core";
    case fv::kFileTypePad:
      return "pad";
    default:
      return Hex(type, 2);
  }
}

std::string FileSystemName(const EFI_GUID& guid) {
  if (hostlib::SameGuid(guid, fv::kFfs2FileSystemGuid)) {
    return "FFS2";
  }
  if (hostlib::SameGuid(guid, fv::kFfs3FileSystemGuid)) {
    return "FFS3";
  }
  return "";
}

std::string ImageKindName(uint8_t sectionType) { return sectionType == fv::kSectionTe ? "TE" : "PE32"; }

}  // namespace peimrun
