// Building a normal-format variable store HOB from the authenticated-format one.
#pragma once

#include "include/pei_services.h"

// The walk primitives over authenticated variable headers.
bool IsValidVariable(const UINT8* h);
UINT32 VariableNameSize(const UINT8* h);
UINT32 VariableDataSize(const UINT8* h);
const UINT8* NextVariable(const UINT8* h);

// EFI_SUCCESS, EFI_OUT_OF_RESOURCES when the output HOB cannot be created (or would not fit
// a HOB), or EFI_NOT_FOUND when there is no source store.
extern "C" EFI_STATUS EFIAPI ConvertVariableStore(EFI_PEI_SERVICES** PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                  VOID* Ppi);
