// The module's PI entry point.
#pragma once

#include "include/pei_services.h"

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
