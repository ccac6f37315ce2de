#include "tools/fd/fv_words.h"

#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"

namespace peimrun {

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

std::string NamedGuidText(const EFI_GUID& guid) {
  const std::string name = KnownGuidName(guid);
  return GuidText(guid) + (name.empty() ? "" : " (" + name + ")");
}

std::string DepexKindName(uint8_t sectionType) {
  switch (sectionType) {
    case fv::kSectionPeiDepex:
      return "PEI";
    case fv::kSectionDxeDepex:
      return "DXE";
    default:
      return "MM";
  }
}

std::string DepexOpcodeName(uint8_t opcode) {
  constexpr const char* kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  return opcode < std::size(kNames) ? kNames[opcode] : Hex(opcode, 2);
}

}  // namespace peimrun
