/*
 * Turns an FFS file type byte into the word every report and message uses; a type with no case of
 * its own falls to its value in two-digit hex, so 0x42 reads as "0x42".
 */
#include "tools/fv/file_type_name.h"

#include "freestanding/image_layout.h"
#include "tools/common/hex_text.h"

namespace fv {

std::string FileTypeName(uint8_t type) {
  switch (type) {
    case kFileTypeRaw:
      return "raw";
    case kFileTypeFreeform:
      return "freeform";
    case kFileTypeSecurityCore:
      return "security core";
    case kFileTypePeiCore:
      return "PEI Foundation";
    case kFileTypeDxeCore:
      return "DXE core";
    case kFileTypePeim:
      return "PEIM";
    case kFileTypeDriver:
      return "driver";
    case kFileTypeApplication:
      return "application";
    case kFileTypeSmm:
      return "SMM driver";
    case kFileTypeVolumeImage:
      return "volume image";
    case kFileTypeSmmCore:
      return "SMM core";
    case kFileTypePad:
      return "pad";
    default:
      return hostlib::Hex(type, 2);
  }
}

}  // namespace fv
