#include "tools/fd/fv_words.h"

#include "freestanding/image_layout.h"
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

namespace {

struct KnownGuid {
  EFI_GUID guid;
  const char* name;
};

constexpr KnownGuid kKnownGuids[] = {
    {{0x7A9354D9, 0x0468, 0x444A, {0x81, 0xCE, 0x0B, 0xF6, 0x17, 0xD8, 0x90, 0xDF}}, "FFS1"},
    {fv::kFfs2FileSystemGuid, "FFS2"},
    {fv::kFfs3FileSystemGuid, "FFS3"},
    {{0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}}, "NVRAM volume"},
    {{0x1B45CC0A, 0x156A, 0x428A, {0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}}, "PEI a-priori file"},
    {{0xFC510EE7, 0xFFDC, 0x11D4, {0xBD, 0x41, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}, "DXE a-priori file"},
    {fv::kVolumeTopFileName, "volume top file"},
    {fv::kLzmaSectionGuid, "LZMA"},
    {fv::kLzmaX86SectionGuid, "LZMA over x86 code"},
    {fv::kCrc32SectionGuid, "CRC32"},
    {{0x3D532050, 0x5CDA, 0x4FD0, {0x87, 0x9E, 0x0F, 0x7F, 0x63, 0x0D, 0x5A, 0xFB}}, "Brotli"},
    {{0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}}, "EFI_PEI_END_OF_PEI_PHASE_PPI"},
};

}  // namespace

std::string KnownGuidName(const EFI_GUID& guid) {
  for (const KnownGuid& known : kKnownGuids) {
    if (hostlib::SameGuid(known.guid, guid)) {
      return known.name;
    }
  }
  return GuidName(guid);
}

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
