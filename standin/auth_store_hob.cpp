/*
 * Copies the used part of the authenticated variable store in flash into a new GUID HOB named
 * AuthVariableStoreGuid, with the copy's size field rewritten to the bytes copied.
 * CreateAuthStoreHob checks the flash header, measures the used length, makes the HOB through
 * CreateGuidHob and hands back the HOB's own start; on any failure `*hob` stays null.
 */
#include "standin/auth_store_hob.h"

#include "freestanding/used_variable_store.h"
#include "hob/hob_layout.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "standin/guid_hobs.h"
#include "variable/variable_store_layout.h"

// Only the walk's used length is kept; the callback it is given does nothing.
UINT32 UsedStoreLength(const UINT8* store, UINT32 declared) {
  return WalkUsedVariableStore(store, declared, [](const UINT8*) {}).used;
}

EFI_STATUS CreateAuthStoreHob(const EFI_PEI_SERVICES** services, const UINT8** hob) {
  *hob = nullptr;
  const auto* store = reinterpret_cast<const UINT8*>(kFlashStoreAddress);
  EFI_GUID signature;
  CopyBytes(&signature, store + kStoreSignatureOffset, sizeof(signature));
  const UINT32 declared = LoadLe32(store + kStoreSizeOffset);
  // A wrong signature, or a declared size smaller than the header, leaves nothing to walk.
  if (!GuidEquals(&signature, &AuthVariableStoreGuid) || declared < kStoreHeaderSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT32 used = UsedStoreLength(store, declared);
  UINT8* copy = nullptr;
  const EFI_STATUS status = CreateGuidHob(services, &AuthVariableStoreGuid, used, &copy);
  if (EFI_ERROR(status)) {
    return status;
  }
  CopyBytes(copy, store, used);
  // From here on the copy declares only its used bytes, not the whole flash region.
  StoreLe32(copy + kStoreSizeOffset, used);
  *hob = copy - sizeof(EFI_HOB_GUID_TYPE);
  return EFI_SUCCESS;
}
