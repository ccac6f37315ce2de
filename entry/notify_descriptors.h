// The module's two notifications, each a one-entry list in constant data.
#pragma once

#include "include/pei_services.h"

extern "C" {
// Runs when the silicon policy PPI is installed; registered by PeimEntry when setup allows.
extern const EFI_PEI_NOTIFY_DESCRIPTOR DisplayPatchNotify;
// Runs when permanent memory is installed; nothing in the module registers it.
extern const EFI_PEI_NOTIFY_DESCRIPTOR VariableStoreNotify;
}

constexpr UINTN kNotifyDescriptorFlags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
static_assert(kNotifyDescriptorFlags == 0x80000020, "callback notification, one-entry list");
