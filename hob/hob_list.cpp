#include "hob/hob_list.h"

#include "hob/primitives.h"
#include "include/le_access.h"
#include "pei/pei_services_access.h"

namespace {

struct HobList {
  EFI_STATUS status;
  const uint8_t* head;  // null when the Foundation gave no list
  const uint8_t* end;   // one past the end-of-list HOB; null when the list does not say
};

// The handoff HOB that heads a Foundation's list records where the list ends; a walk that
// knows it can never leave the list, whatever lengths the HOBs inside claim.
HobList GetBoundedHobList() {
  const EFI_PEI_SERVICES** services = GetPeiServices();
  VOID* head = nullptr;
  HobList list = {(*services)->GetHobList(services, &head), static_cast<const uint8_t*>(head), nullptr};
  if (list.head == nullptr) {
    return list;
  }
  const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(list.head);
  if (header->HobType == EFI_HOB_TYPE_HANDOFF && header->HobLength >= kHandoffHobLength) {
    const uint64_t endHob = LoadLe64(list.head + kHandoffEndOfHobListOffset);
    const uint64_t head64 = reinterpret_cast<uintptr_t>(list.head);
    // An end that lies before the head, or beyond the address space, bounds nothing usable.
    if (endHob >= head64 && endHob <= UINTPTR_MAX - sizeof(EFI_HOB_GENERIC_HEADER)) {
      list.end = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(endHob)) +
                 sizeof(EFI_HOB_GENERIC_HEADER);
    } else {
      list.end = list.head;
    }
  }
  return list;
}

// Length of the HOB at `hob` when it is walkable: it lies inside the list and its length
// covers its own header. Zero ends the walk, as the end-of-list HOB does, so a malformed
// list can neither loop forever nor lead the walk outside it.
UINT16 WalkableLength(const uint8_t* hob, const uint8_t* end) {
  if (end != nullptr && (hob >= end || static_cast<uintptr_t>(end - hob) < sizeof(EFI_HOB_GENERIC_HEADER))) {
    return 0;
  }
  const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
  if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    return 0;
  }
  const UINT16 length = header->HobLength;
  const UINT16 least = header->HobType == EFI_HOB_TYPE_GUID_EXTENSION ? sizeof(EFI_HOB_GUID_TYPE)
                                                                       : sizeof(EFI_HOB_GENERIC_HEADER);
  // Lengths are multiples of 8 in every list a Foundation builds, which keeps each header aligned.
  if (length < least || length % 8 != 0 ||
      (end != nullptr && length > static_cast<uintptr_t>(end - hob))) {
    return 0;
  }
  return length;
}

}  // namespace

const EFI_HOB_GUID_TYPE* NextGuidHob(const VOID* start, const VOID* listEnd) {
  const uint8_t* hob = static_cast<const uint8_t*>(start);
  const uint8_t* end = static_cast<const uint8_t*>(listEnd);
  for (UINT16 length = WalkableLength(hob, end); length != 0; length = WalkableLength(hob, end)) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      return reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
    }
    hob += length;
  }
  return nullptr;
}

EFI_STATUS FindGuidHobData(const EFI_GUID* name, VOID** data) {
  *data = nullptr;
  const HobList list = GetBoundedHobList();
  if (list.head == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const EFI_HOB_GUID_TYPE* hob = NextGuidHob(list.head, list.end); hob != nullptr;
       hob = NextGuidHob(ByteAt(hob, hob->Header.HobLength), list.end)) {
    if (GuidEquals(&hob->Name, name)) {
      *data = const_cast<uint8_t*>(ByteAt(hob, sizeof(EFI_HOB_GUID_TYPE)));
      return list.status;
    }
  }
  return EFI_NOT_FOUND;
}

const EFI_HOB_GUID_TYPE* FindFirstGuidHob(const EFI_GUID* name) {
  const HobList list = GetBoundedHobList();
  if (list.head == nullptr) {
    return nullptr;
  }
  for (const EFI_HOB_GUID_TYPE* hob = NextGuidHob(list.head, list.end); hob != nullptr;
       hob = NextGuidHob(ByteAt(hob, hob->Header.HobLength), list.end)) {
    if (GuidEquals(name, &hob->Name)) {
      return hob;
    }
  }
  return nullptr;
}

VOID* CreateGuidHobData(const EFI_GUID* name, UINT32 dataLength) {
  // A longer request would reach the Foundation truncated to 16 bits.
  if (dataLength > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE)) {
    return nullptr;
  }
  const EFI_PEI_SERVICES** services = GetPeiServices();
  VOID* hob = nullptr;
  const EFI_STATUS status = (*services)->CreateHob(
      services, EFI_HOB_TYPE_GUID_EXTENSION,
      static_cast<UINT16>(dataLength + sizeof(EFI_HOB_GUID_TYPE)), &hob);
  if (EFI_ERROR(status)) {
    return nullptr;
  }
  auto* guidHob = static_cast<EFI_HOB_GUID_TYPE*>(hob);
  GuidCopy(&guidHob->Name, name);
  return ByteAt(hob, sizeof(EFI_HOB_GUID_TYPE));
}
