#include "hob/hob_list.h"

#include "hob/primitives.h"
#include "include/le_access.h"
#include "pei/pei_services_access.h"

namespace {

// The handoff HOB that heads a Foundation's list records where the list ends: one past its
// end-of-list HOB, or null when the list does not say. A walk bounded by it never leaves the
// list, whatever lengths the HOBs inside claim. An end that lies before the head, or beyond
// the address space, bounds the walk to nothing.
const uint8_t* ListEnd(const uint8_t* head) {
  const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(head);
  if (header->HobType != EFI_HOB_TYPE_HANDOFF || header->HobLength < kHandoffHobLength) {
    return nullptr;
  }
  const uint64_t endHob = LoadLe64(head + kHandoffEndOfHobListOffset);
  const uintptr_t endAddress = static_cast<uintptr_t>(endHob);
  if (endAddress != endHob || endAddress < reinterpret_cast<uintptr_t>(head) ||
      endAddress > UINTPTR_MAX - sizeof(EFI_HOB_GENERIC_HEADER)) {
    return head;
  }
  return reinterpret_cast<const uint8_t*>(endAddress) + sizeof(EFI_HOB_GENERIC_HEADER);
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

EFI_STATUS FindGuidHob(const EFI_GUID* name, const EFI_HOB_GUID_TYPE** hob) {
  *hob = nullptr;
  const EFI_PEI_SERVICES** services = GetPeiServices();
  VOID* head = nullptr;
  const EFI_STATUS status = (*services)->GetHobList(services, &head);
  if (head == nullptr) {
    return EFI_NOT_FOUND;
  }
  const uint8_t* end = ListEnd(static_cast<const uint8_t*>(head));
  for (const EFI_HOB_GUID_TYPE* h = NextGuidHob(head, end); h != nullptr;
       h = NextGuidHob(ByteAt(h, h->Header.HobLength), end)) {
    if (GuidEquals(&h->Name, name)) {
      *hob = h;
      return status;
    }
  }
  return EFI_NOT_FOUND;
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
