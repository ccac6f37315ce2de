/*
 * Turns the module's values into text for reports. StatusName scans a fixed table of status values
 * and falls back to eight hexadecimal digits. ParseGuid reads registry-form text into an EFI_GUID.
 * GuidName looks through the module's GUIDs, reached by pointer. KnownGuidName first searches the
 * tool's own table of GUID values and then falls back to GuidName, so a GUID found in both tables
 * takes the tool's name. Every lookup is a linear scan in which the first match wins.
 */
#include "tools/shared/efi_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "freestanding/image_layout.h"
#include "include/guids.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace peimrun {

namespace {

struct NamedStatus {
  EFI_STATUS value;
  const char* name;
};

// Some entries use the constants from efi_types.h and others the raw values; any status not listed
// here is printed in hexadecimal by StatusName.
constexpr NamedStatus kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {0x80000001u, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {0x80000006u, "EFI_NOT_READY"},
    {0x80000007u, "EFI_DEVICE_ERROR"},
    {0x80000008u, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {0x8000000Bu, "EFI_VOLUME_FULL"},
    {0x8000000Cu, "EFI_NO_MEDIA"},
    {0x8000000Du, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {0x8000000Fu, "EFI_ACCESS_DENIED"},
    {0x80000010u, "EFI_NO_RESPONSE"},
    {0x80000011u, "EFI_NO_MAPPING"},
    {0x80000012u, "EFI_TIMEOUT"},
    {0x80000013u, "EFI_NOT_STARTED"},
    {0x80000014u, "EFI_ALREADY_STARTED"},
    {0x80000015u, "EFI_ABORTED"},
};

struct NamedGuid {
  const EFI_GUID* guid;
  const char* name;
};

// Holds pointers to the module's GUID objects rather than copies, so these names follow whatever
// those definitions hold.
const NamedGuid kGuidNames[] = {
    {&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, "EFI_PEI_READ_ONLY_VARIABLE2_PPI"},
    {&SiliconPolicyPpiGuid, "SiliconPolicyPpi"},
    {&VariableStoreGuid, "VariableStore"},
    {&AuthVariableStoreGuid, "AuthVariableStore"},
    {&GraphicsConfigBlockGuid, "GraphicsConfigBlock"},
    {&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"},
    {&SaSetupGuid, "SaSetup"},
    {&BoardInfoHobGuid, "BoardInfoHob"},
};

struct KnownGuid {
  EFI_GUID guid;
  const char* name;
};

// Holds GUID values directly, and is searched before kGuidNames by KnownGuidName.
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

std::string StatusName(EFI_STATUS status) {
  for (const NamedStatus& named : kStatusNames) {
    if (named.value == status) {
      return named.name;
    }
  }
  // Holds "0x" plus eight digits plus the terminator, so a status missing from the table, such as
  // 0x80000016, prints as "0x80000016".
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(status));
  return text;
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // Braces are removed only as a matching pair; a single brace leaves 37 characters, which fails
  // the length check below.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  // Digit groups of 8-4-4-4-12: the dashes stand at these positions and nowhere else.
  constexpr size_t kDashes[] = {8, 13, 18, 23};
  constexpr size_t kRegistryLength = 36;
  // Checking the length first keeps the loop within bytes[16]: 36 characters minus 4 dashes leaves
  // 32 digits, which fill 16 bytes.
  if (text.size() != kRegistryLength) {
    return std::nullopt;
  }
  uint8_t bytes[16];  // the digits in writing order, two to a byte
  size_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes)) {
      if (c != '-') {
        return std::nullopt;
      }
      continue;
    }
    const std::optional<uint8_t> value = hostlib::HexDigitValue(c);
    if (!value) {
      return std::nullopt;
    }
    // An even digit count sets the high nibble and overwrites any stale value, and an odd count
    // ORs in the low nibble; for example, "7A" gives 0x70 and then 0x7A.
    bytes[digits / 2] = static_cast<uint8_t>(digits % 2 == 0 ? *value << 4 : bytes[digits / 2] | *value);
    ++digits;
  }
  // The first three groups are numbers (stored little-endian); the last two are bytes in order.
  EFI_GUID guid{};
  // The bytes are in the order they were written, so text starting "7A9354D9-" yields Data1 ==
  // 0x7A9354D9.
  guid.Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
               (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  // Data4 takes the eight bytes of the last two groups, unchanged and in the order written.
  std::copy(bytes + 8, bytes + 16, guid.Data4);
  return guid;
}

std::string GuidName(const EFI_GUID& guid) {
  for (const NamedGuid& named : kGuidNames) {
    if (hostlib::SameGuid(*named.guid, guid)) {
      return named.name;
    }
  }
  // Callers treat an empty result as "no name".
  return "";
}

std::string KnownGuidName(const EFI_GUID& guid) {
  for (const KnownGuid& known : kKnownGuids) {
    if (hostlib::SameGuid(known.guid, guid)) {
      return known.name;
    }
  }
  // The tool's own table is checked first; only if it has no match does the lookup fall back to
  // the module's names.
  return GuidName(guid);
}

}  // namespace peimrun
