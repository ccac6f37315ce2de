// The board-information HOB that board code would make, with the identifiers the host gave
// in the board file.
#pragma once

#include "include/pei_services.h"

// Bytes of the HOB's data: the module reads BoardId and BoardSubId at its end.
constexpr UINT32 kStandInBoardInfoSize = 220;

EFI_STATUS CreateBoardInfoHob(const EFI_PEI_SERVICES** services);
