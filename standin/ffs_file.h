// Finding a file by its name in the volumes the Foundation knows, as platform code would.
#pragma once

#include "include/pei_services.h"

// The first volume's file of that name; EFI_NOT_FOUND when no volume holds one.
EFI_STATUS FindFfsFile(const EFI_PEI_SERVICES** services, const EFI_GUID* name, EFI_PEI_FILE_HANDLE* file);
