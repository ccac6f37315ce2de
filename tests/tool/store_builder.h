// Authenticated variable stores for the convert tests, the firmware volume that can hold
// one, and the normal-format store the conversion should make of one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "include/guids.h"
#include "include/le_access.h"
#include "variable/variable_store_layout.h"

namespace tooltest {

constexpr EFI_GUID kVendorA = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kVendorB = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

struct Variable {
  uint8_t state;
  std::u16string name;  // stored with its terminator
  std::vector<uint8_t> data;
  uint32_t attributes = 0x07;
  EFI_GUID vendor = kVendorA;
};

inline std::vector<uint8_t> NameBytes(const std::u16string& name) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : name) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline void PadTo4(std::vector<uint8_t>& bytes, uint8_t fill) {
  while (bytes.size() % 4 != 0) {
    bytes.push_back(fill);
  }
}

inline void PutGuid(std::vector<uint8_t>& bytes, size_t offset, const EFI_GUID& guid) {
  std::memcpy(bytes.data() + offset, &guid, sizeof(guid));
}

struct StoreShape {
  std::vector<Variable> variables = {};
  size_t free_tail = 0;            // 0xFF bytes after the last variable, inside the store
  EFI_GUID signature = AuthVariableStoreGuid;
  int64_t size_adjust = 0;         // added to the true size in the size field
  uint8_t format = 0x5A;
  uint8_t state = 0xFE;
};

inline std::vector<uint8_t> BuildAuthStore(const StoreShape& shape) {
  std::vector<uint8_t> store(kStoreHeaderSize, 0);
  PutGuid(store, kStoreSignatureOffset, shape.signature);
  store[kStoreFormatOffset] = shape.format;
  store[kStoreStateOffset] = shape.state;
  for (const Variable& v : shape.variables) {
    PadTo4(store, 0xFF);
    const std::vector<uint8_t> name = NameBytes(v.name);
    const size_t h = store.size();
    store.resize(h + kAuthHeaderSize, 0);
    StoreLe16(store.data() + h + kAuthStartMarkerOffset, kVariableStartMarker);
    store[h + kAuthStateOffset] = v.state;
    StoreLe32(store.data() + h + kAuthAttributesOffset, v.attributes);
    StoreLe64(store.data() + h + 8, 0x1122334455667788ull);  // monotonic count, dropped
    StoreLe32(store.data() + h + kAuthNameSizeOffset, static_cast<uint32_t>(name.size()));
    StoreLe32(store.data() + h + kAuthDataSizeOffset, static_cast<uint32_t>(v.data.size()));
    PutGuid(store, h + kAuthVendorGuidOffset, v.vendor);
    store.insert(store.end(), name.begin(), name.end());
    store.insert(store.end(), v.data.begin(), v.data.end());
  }
  PadTo4(store, 0xFF);
  store.insert(store.end(), shape.free_tail, 0xFF);
  StoreLe32(store.data() + kStoreSizeOffset, static_cast<uint32_t>(static_cast<int64_t>(store.size()) + shape.size_adjust));
  return store;
}

// What the conversion makes of the added variables: zeroed reserved fields and gaps.
inline std::vector<uint8_t> ExpectedNormalStore(const StoreShape& shape) {
  std::vector<uint8_t> store(kStoreHeaderSize, 0);
  PutGuid(store, kStoreSignatureOffset, VariableStoreGuid);
  store[kStoreFormatOffset] = shape.format;
  store[kStoreStateOffset] = shape.state;
  for (const Variable& v : shape.variables) {
    if (v.state != VariableStateAdded) {
      continue;
    }
    PadTo4(store, 0x00);
    const std::vector<uint8_t> name = NameBytes(v.name);
    const size_t d = store.size();
    store.resize(d + kHeaderSize, 0);
    StoreLe16(store.data() + d + kStartMarkerOffset, kVariableStartMarker);
    store[d + kStateOffset] = v.state;
    StoreLe32(store.data() + d + kAttributesOffset, v.attributes);
    StoreLe32(store.data() + d + kNameSizeOffset, static_cast<uint32_t>(name.size()));
    StoreLe32(store.data() + d + kDataSizeOffset, static_cast<uint32_t>(v.data.size()));
    PutGuid(store, d + kVendorGuidOffset, v.vendor);
    store.insert(store.end(), name.begin(), name.end());
    store.insert(store.end(), v.data.begin(), v.data.end());
  }
  StoreLe32(store.data() + kStoreSizeOffset, static_cast<uint32_t>(store.size()));
  return store;
}

// A firmware volume whose header is `headerLength` bytes, with `body` behind it.
inline std::vector<uint8_t> BuildVolume(const std::vector<uint8_t>& body, uint16_t headerLength = 72) {
  std::vector<uint8_t> volume(headerLength, 0);
  StoreLe64(volume.data() + 32, headerLength + body.size());
  std::memcpy(volume.data() + 40, "_FVH", 4);
  StoreLe16(volume.data() + 48, headerLength);
  volume.insert(volume.end(), body.begin(), body.end());
  return volume;
}

}  // namespace tooltest
