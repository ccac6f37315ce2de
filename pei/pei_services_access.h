// Reaching the Foundation's services table. Every service call looks it up afresh; the
// module never keeps the pointer and never trusts the one passed to its entry points.
#pragma once

#include "include/pei_services.h"

// The Foundation keeps the address of its EFI_PEI_SERVICES* in the 4 bytes below the IDT base.
constexpr uintptr_t kPeiServicesPointerBelowIdt = 4;

const EFI_PEI_SERVICES** GetPeiServices();

// The interface of instance 0 of the PPI named `guid`, or null when LocatePpi fails.
VOID* LocatePpiInterface(const EFI_GUID* guid);
