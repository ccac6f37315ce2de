// Reading the HOB list and adding one GUID HOB to it.
#pragma once

#include "hob/hob_layout.h"

// Both lookups below are one walk: from the head GetHobList gives, through the GUID HOBs, to
// the first one named `name`, never past the end the handoff HOB records.

// The data of the first GUID HOB named `name`. When found, `*data` is set and the status is the
// one GetHobList returned; otherwise `*data` is null and the status EFI_NOT_FOUND.
EFI_STATUS FindGuidHobData(const EFI_GUID* name, const VOID** data);

// The first GUID HOB named `name` (its header, not its data), or null. GetHobList's status is
// not examined.
const EFI_HOB_GUID_TYPE* FindFirstGuidHob(const EFI_GUID* name);

// A GUID HOB's data, and how many bytes of it the HOB's length covers.
inline const UINT8* GuidHobData(const EFI_HOB_GUID_TYPE* hob) {
  return reinterpret_cast<const UINT8*>(hob) + sizeof(EFI_HOB_GUID_TYPE);
}
// The GUID HOB whose data starts at `data`, as FindGuidHobData finds it.
inline const EFI_HOB_GUID_TYPE* GuidHobOfData(const VOID* data) {
  return reinterpret_cast<const EFI_HOB_GUID_TYPE*>(static_cast<const UINT8*>(data) - sizeof(EFI_HOB_GUID_TYPE));
}
inline UINTN GuidHobDataSize(const EFI_HOB_GUID_TYPE* hob) { return hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE); }
// Whether a GUID HOB's data holds `size` bytes. The walks return only GUID HOBs whose length
// covers their header, so the length alone decides.
inline bool GuidHobDataHolds(const EFI_HOB_GUID_TYPE* hob, UINTN size) {
  return hob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) + size;
}

// The first GUID HOB at or after `start`, or null when the end of the list comes first.
// `listEnd` (one past the end-of-list HOB, or null when unknown) bounds the walk.
const EFI_HOB_GUID_TYPE* NextGuidHob(const VOID* start, const VOID* listEnd);

// Appends a GUID HOB named `name` with `dataLength` bytes for the caller and returns its data,
// or null when the Foundation cannot create it or the length does not fit a HOB.
VOID* CreateGuidHobData(const EFI_GUID* name, UINT32 dataLength);
