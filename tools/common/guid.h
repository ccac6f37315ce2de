// GUIDs on the host side (libraries, tool, emulated Foundation, tests): read from and written
// to bytes field by field (little-endian, any alignment), compared, and shown in registry form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "include/efi_types.h"
#include "include/le_access.h"

namespace hostlib {

inline EFI_GUID LoadGuid(const uint8_t* bytes) {
  EFI_GUID guid;
  guid.Data1 = LoadLe32(bytes);
  guid.Data2 = LoadLe16(bytes + 4);
  guid.Data3 = LoadLe16(bytes + 6);
  for (size_t i = 0; i < sizeof(guid.Data4); ++i) {
    guid.Data4[i] = bytes[8 + i];
  }
  return guid;
}

inline void StoreGuid(uint8_t* bytes, const EFI_GUID& guid) {
  StoreLe32(bytes, guid.Data1);
  StoreLe16(bytes + 4, guid.Data2);
  StoreLe16(bytes + 6, guid.Data3);
  for (size_t i = 0; i < sizeof(guid.Data4); ++i) {
    bytes[8 + i] = guid.Data4[i];
  }
}

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
    return false;
  }
  for (size_t i = 0; i < sizeof(a.Data4); ++i) {
    if (a.Data4[i] != b.Data4[i]) {
      return false;
    }
  }
  return true;
}

// Whether the 16 bytes at `bytes` are `guid` in its wire form.
inline bool SameGuid(const uint8_t* bytes, const EFI_GUID& guid) { return SameGuid(LoadGuid(bytes), guid); }

// {8-4-4-4-12}, upper-case hexadecimal.
inline std::string GuidText(const EFI_GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace hostlib
