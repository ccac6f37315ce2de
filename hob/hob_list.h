// Reading the HOB list and adding one GUID HOB to it.
#pragma once

#include "hob/hob_layout.h"

// Finds the first GUID HOB named `name`. When found, `*hob` is set and the status is the one
// GetHobList returned; otherwise `*hob` is null and the status EFI_NOT_FOUND.
EFI_STATUS FindGuidHob(const EFI_GUID* name, const EFI_HOB_GUID_TYPE** hob);

// A GUID HOB's data, and how many bytes of it the HOB's length covers.
inline const UINT8* GuidHobData(const EFI_HOB_GUID_TYPE* hob) {
  return reinterpret_cast<const UINT8*>(hob) + sizeof(EFI_HOB_GUID_TYPE);
}
inline UINTN GuidHobDataSize(const EFI_HOB_GUID_TYPE* hob) {
  return hob->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
}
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
