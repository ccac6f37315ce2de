// The stand-in's own HOB handling, apart from the module's, so that what the stand-in reports
// about the module's HOBs does not rest on the module's walk.
#pragma once

#include "include/pei_services.h"

// Appends a GUID HOB named `name` with `dataLength` bytes of data (not cleared) and stores the
// data's address in `*data`; the Foundation's status, or EFI_BAD_BUFFER_SIZE when the length
// cannot be a HOB's.
EFI_STATUS CreateGuidHob(const EFI_PEI_SERVICES** services, const EFI_GUID* name, UINT32 dataLength, UINT8** data);

// The first GUID HOB named `name` at or after the HOB at `hob`, or null when the end of the
// list, or a HOB whose length does not cover its header, comes first.
const UINT8* FindGuidHobFrom(const UINT8* hob, const EFI_GUID* name);

// The data of a GUID HOB and how many bytes it holds.
const UINT8* GuidHobData(const UINT8* hob);
UINT32 GuidHobDataLength(const UINT8* hob);
