#include "hob/hob_list.h"

#include "hob/primitives.h"
#include "include/le_access.h"
#include "pei/pei_services_access.h"

namespace {

// The handoff HOB that heads a Foundation's list records where the list ends: one past its
// end-of-list HOB, or the top of the address space when the list does not say. A walk bounded
// by it never leaves the list, whatever lengths the HOBs inside claim. An end that lies before
// the head, or beyond the address space, bounds the walk to nothing.
uintptr_t ListEnd(const uint8_t* head) {
  const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(head);
  if (header->HobType != EFI_HOB_TYPE_HANDOFF || header->HobLength < kHandoffHobLength) {
    return UINTPTR_MAX;
  }
  const uint64_t endHob = LoadLe64(head + kHandoffEndOfHobListOffset);
  const uintptr_t endAddress = static_cast<uintptr_t>(endHob);
  const bool usable = endAddress == endHob && endAddress >= reinterpret_cast<uintptr_t>(head) &&
                      endAddress <= UINTPTR_MAX - sizeof(EFI_HOB_GENERIC_HEADER);
  return usable ? endAddress + sizeof(EFI_HOB_GENERIC_HEADER) : reinterpret_cast<uintptr_t>(head);
}

// The first GUID HOB at or after `start` that lies below `end` and that `wanted` accepts:
// NextGuidHob with its bound as an address, and the walk under both lookups. One pass over the
// list that keeps what is left of it, rather than a lookup that starts the walk again after each
// GUID HOB of another name and works out the room at every HOB: three instructions fewer a HOB
// and 2 bytes less flash (held by firmware/bench-ceilings.txt and text_and_rdata in
// firmware/budget-ceilings.txt).
template <class Wanted>
const EFI_HOB_GUID_TYPE* GuidHobBefore(const VOID* start, uintptr_t end, Wanted wanted) {
  // A HOB is walkable when it lies inside the list and its length covers its own header and
  // keeps the next one 8-byte aligned; anything else ends the walk, as the end-of-list HOB
  // does, so a malformed list can neither loop forever nor lead the walk outside it.
  const uint8_t* hob = static_cast<const uint8_t*>(start);
  if (reinterpret_cast<uintptr_t>(hob) >= end) {
    return nullptr;
  }
  // What is left of the list from `hob` on; each step takes out the length it has checked.
  for (UINTN room = end - reinterpret_cast<uintptr_t>(hob);;) {
    if (!FitsWithin(room, 0, sizeof(EFI_HOB_GENERIC_HEADER))) {
      return nullptr;
    }
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    const UINT16 length = header->HobLength;
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || length % 8 != 0 || !FitsWithin(room, 0, length)) {
      return nullptr;
    }
    // The least length covers the header of the HOB's type.
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (length < sizeof(EFI_HOB_GUID_TYPE)) {
        return nullptr;
      }
      const auto* guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
      if (wanted(guidHob)) {
        return guidHob;
      }
    } else if (length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    hob += length;
    room -= length;
  }
}

}  // namespace

const EFI_HOB_GUID_TYPE* NextGuidHob(const VOID* start, const VOID* listEnd) {
  return GuidHobBefore(start, listEnd != nullptr ? reinterpret_cast<uintptr_t>(listEnd) : UINTPTR_MAX,
                       [](const EFI_HOB_GUID_TYPE*) { return true; });
}

namespace {

// The first GUID HOB named `name`, or null, with the status GetHobList returned in
// `*listStatus` unless that is null.
const EFI_HOB_GUID_TYPE* FindNamedGuidHob(const EFI_GUID* name, EFI_STATUS* listStatus) {
  const EFI_PEI_SERVICES** services = GetPeiServices();
  VOID* head = nullptr;
  const EFI_STATUS status = (*services)->GetHobList(services, &head);
  if (listStatus != nullptr) {
    *listStatus = status;
  }
  if (head == nullptr) {
    return nullptr;
  }
  return GuidHobBefore(head, ListEnd(static_cast<const uint8_t*>(head)),
                       [name](const EFI_HOB_GUID_TYPE* h) { return GuidEquals(&h->Name, name); });
}

}  // namespace

EFI_STATUS FindGuidHobData(const EFI_GUID* name, const VOID** data) {
  EFI_STATUS status;
  const EFI_HOB_GUID_TYPE* hob = FindNamedGuidHob(name, &status);
  if (hob == nullptr) {
    *data = nullptr;
    return EFI_NOT_FOUND;
  }
  *data = GuidHobData(hob);
  return status;
}

const EFI_HOB_GUID_TYPE* FindFirstGuidHob(const EFI_GUID* name) {
  // No status to keep: 4 bytes less stack under the store conversion, and 2 less flash (held by
  // stack_ConvertVariableStore in firmware/budget-ceilings.txt).
  return FindNamedGuidHob(name, nullptr);
}

VOID* CreateGuidHobData(const EFI_GUID* name, UINT32 dataLength) {
  // A longer request would reach the Foundation truncated to 16 bits.
  if (dataLength > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE)) {
    return nullptr;
  }
  const EFI_PEI_SERVICES** services = GetPeiServices();
  // Written by a CreateHob that succeeds, and read only then.
  VOID* hob;
  const EFI_STATUS status = (*services)->CreateHob(services, EFI_HOB_TYPE_GUID_EXTENSION,
                                                   static_cast<UINT16>(dataLength + sizeof(EFI_HOB_GUID_TYPE)), &hob);
  if (EFI_ERROR(status)) {
    return nullptr;
  }
  GuidCopy(ByteAt(hob, kGuidHobNameOffset), name);
  return ByteAt(hob, sizeof(EFI_HOB_GUID_TYPE));
}
