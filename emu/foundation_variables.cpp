/*
 * Keeps variables in a map keyed by UTF-16 name and raw GUID bytes, and answers GetVariable the
 * way the read-only variable PPI does. SetVariable replaces any earlier value under the same key,
 * and RemoveVariable erases it. Every GetVariable outcome is passed to Record with the GUID it was
 * asked for.
 */
#include "emu/foundation.h"

#include <cstring>
#include <tuple>

// The variables the read-only variable PPI serves.
namespace emu {

namespace {

// The GUID becomes its raw bytes, so keys compare byte by byte rather than field by field.
std::vector<uint8_t> GuidBytes(const EFI_GUID* guid) {
  const auto* p = reinterpret_cast<const uint8_t*>(guid);
  return std::vector<uint8_t>(p, p + sizeof(EFI_GUID));
}

}  // namespace

// Orders by name first and then by GUID bytes, so one name can hold a separate value for each
// GUID.
bool Foundation::VariableKey::operator<(const VariableKey& other) const {
  return std::tie(name, guid) < std::tie(other.name, other.guid);
}

void Foundation::SetVariable(const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> data) {
  variables_[{name, GuidBytes(&guid)}] = std::move(data);
}

void Foundation::RemoveVariable(const std::u16string& name, const EFI_GUID& guid) {
  variables_.erase({name, GuidBytes(&guid)});
}

EFI_STATUS Foundation::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                   VOID* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) {
    Record(Service::GetVariable, guid, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const auto it = variables_.find({std::u16string(name), GuidBytes(guid)});
  if (it == variables_.end()) {
    Record(Service::GetVariable, guid, EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  const std::vector<uint8_t>& value = it->second;
  // For example, a 598-byte value asked for with *size 100 sets *size to 598 and returns
  // EFI_BUFFER_TOO_SMALL, so the caller can retry with a larger buffer.
  if (*size < value.size()) {
    *size = value.size();
    Record(Service::GetVariable, guid, EFI_BUFFER_TOO_SMALL, value.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  // The size check runs first, so a zero-length value with null data succeeds and reports size 0.
  if (data == nullptr && !value.empty()) {
    Record(Service::GetVariable, guid, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (!value.empty()) {
    std::memcpy(data, value.data(), value.size());
  }
  *size = value.size();
  if (attributes != nullptr) {
    *attributes = 0x7;  // NV, BS, RT: a setup variable's usual attributes
  }
  Record(Service::GetVariable, guid, EFI_SUCCESS, value.size());
  return EFI_SUCCESS;
}

}  // namespace emu
