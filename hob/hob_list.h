// Reading the HOB list and adding one GUID HOB to it.
#pragma once

#include "hob/hob_layout.h"

// Finds the data of the first GUID HOB named `name`. `*data` is null unless it is found; when
// found, the status is the one GetHobList returned.
EFI_STATUS FindGuidHobData(const EFI_GUID* name, VOID** data);

// The first GUID HOB at or after `start`, or null when the end of the list comes first.
// `listEnd` (one past the end-of-list HOB, or null when unknown) bounds the walk.
const EFI_HOB_GUID_TYPE* NextGuidHob(const VOID* start, const VOID* listEnd);

// The first GUID HOB named `name` (its header, not its data), or null.
const EFI_HOB_GUID_TYPE* FindFirstGuidHob(const EFI_GUID* name);

// Appends a GUID HOB named `name` with `dataLength` bytes for the caller and returns its data,
// or null when the Foundation cannot create it or the length does not fit a HOB.
VOID* CreateGuidHobData(const EFI_GUID* name, UINT32 dataLength);
