#include "entry/notify_descriptors.h"

#include "display/patch_display_table.h"
#include "include/guids.h"
#include "variable/convert_variable_store.h"

extern "C" {
const EFI_PEI_NOTIFY_DESCRIPTOR DisplayPatchNotify = {kNotifyDescriptorFlags, &SiliconPolicyPpiGuid, PatchDisplayTable};
// Nothing in the image refers to it: the platform registers it by its address, so the link
// must keep it (and its callback) even so.
[[gnu::used]] const EFI_PEI_NOTIFY_DESCRIPTOR VariableStoreNotify = {
    kNotifyDescriptorFlags, &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, ConvertVariableStore};
}
