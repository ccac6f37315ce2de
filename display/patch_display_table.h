// The callback that patches the display table when the silicon policy PPI is installed.
#pragma once

#include "include/pei_services.h"

extern "C" EFI_STATUS EFIAPI PatchDisplayTable(EFI_PEI_SERVICES** PeiServices,
                                               EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);
