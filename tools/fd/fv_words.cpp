/*
 * Maps firmware volume values to the fixed words the fd reports print: a file system GUID, an
 * image or section type, a pad change, a dependency opcode. Each function is a lookup with a
 * fallback for values it does not list, so every input gets some text.
 */
#include "tools/fd/fv_words.h"

#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"

namespace peimrun {

// Only the FFS2 and FFS3 GUIDs get a name; any other GUID gives the empty string, which
// PrintFdList takes as its cue to print the GUID itself.
std::string FileSystemName(const EFI_GUID& guid) {
  if (hostlib::SameGuid(guid, fv::kFfs2FileSystemGuid)) {
    return "FFS2";
  }
  if (hostlib::SameGuid(guid, fv::kFfs3FileSystemGuid)) {
    return "FFS3";
  }
  return "";
}

// Only kSectionTe gives "TE"; every other value, whatever it is, gives "PE32".
std::string ImageKindName(uint8_t sectionType) { return sectionType == fv::kSectionTe ? "TE" : "PE32"; }

// kFilled leaves the switch and reaches the return below it, as does a value outside the enum, so
// no path ends without a word.
const char* PadChangeName(fv::PadChangeKind kind) {
  switch (kind) {
    case fv::PadChangeKind::kCreated:
      return "created";
    case fv::PadChangeKind::kGrown:
      return "grown";
    case fv::PadChangeKind::kShrunk:
      return "shrunk";
    case fv::PadChangeKind::kMoved:
      return "moved";
    case fv::PadChangeKind::kFolded:
      return "folded";
    case fv::PadChangeKind::kFilled:
      break;
  }
  return "filled";
}

// kNone and any value outside the enum leave the switch and give the empty string.
const char* PadDestinationName(fv::PadDestination into) {
  switch (into) {
    case fv::PadDestination::kPadFile:
      return "pad file";
    case fv::PadDestination::kFreeSpace:
      return "free space";
    case fv::PadDestination::kFile:
      return "file";
    case fv::PadDestination::kNone:
      break;
  }
  return "";
}

// An unknown GUID gets an empty name from KnownGuidName and so prints bare, without the
// parenthesis.
std::string NamedGuidText(const EFI_GUID& guid) {
  const std::string name = KnownGuidName(guid);
  return GuidText(guid) + (name.empty() ? "" : " (" + name + ")");
}

// Only the PEI and DXE types are tested; every other type, not just MM depex, gives "MM".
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

std::string SectionTypeName(uint8_t type) {
  switch (type) {
    case fv::kSectionCompression:
      return "compression";
    case fv::kSectionGuidDefined:
      return "GUID-defined";
    case fv::kSectionPe32:
      return "PE32";
    case fv::kSectionPic:
      return "PIC";
    case fv::kSectionTe:
      return "TE";
    case fv::kSectionDxeDepex:
      return "DXE depex";
    case fv::kSectionVersion:
      return "version";
    case fv::kSectionUserInterface:
      return "UI";
    case fv::kSectionVolumeImage:
      return "volume image";
    case fv::kSectionFreeformSubtypeGuid:
      return "freeform subtype GUID";
    case fv::kSectionRaw:
      return "raw";
    case fv::kSectionPeiDepex:
      return "PEI depex";
    case fv::kSectionMmDepex:
      return "MM depex";
    default:
      return Hex(type, 2);
  }
}

// The table is indexed by the opcode, so its order is the opcode order: 0 gives "BEFORE", 8 gives
// "END", 9 gives "SOR", and 10 or more prints in hexadecimal.
std::string DepexOpcodeName(uint8_t opcode) {
  constexpr const char* kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  return opcode < std::size(kNames) ? kNames[opcode] : Hex(opcode, 2);
}

}  // namespace peimrun
