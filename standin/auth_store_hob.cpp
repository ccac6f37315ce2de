#include "standin/auth_store_hob.h"

#include "hob/hob_layout.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "standin/guid_hobs.h"
#include "variable/variable_store_layout.h"

UINT32 UsedStoreLength(const UINT8* store, UINT32 declared) {
  UINT32 used = static_cast<UINT32>(Align4(kStoreHeaderSize));
  while (used <= declared && declared - used >= kAuthHeaderSize) {
    const UINT8* record = store + used;
    if (LoadLe16(record + kAuthStartMarkerOffset) != kVariableStartMarker) {
      break;
    }
    // Each size is checked against what remains before it is added, so nothing wraps.
    const UINT32 room = declared - used - static_cast<UINT32>(kAuthHeaderSize);
    const UINT32 nameSize = LoadLe32(record + kAuthNameSizeOffset);
    const UINT32 dataSize = LoadLe32(record + kAuthDataSizeOffset);
    if (nameSize > room || dataSize > room - nameSize) {
      break;
    }
    used = static_cast<UINT32>(Align4(used + kAuthHeaderSize + nameSize + dataSize));
  }
  return used < declared ? used : declared;
}

EFI_STATUS CreateAuthStoreHob(const EFI_PEI_SERVICES** services, const UINT8** hob) {
  *hob = nullptr;
  const auto* store = reinterpret_cast<const UINT8*>(kFlashStoreAddress);
  EFI_GUID signature;
  CopyBytes(&signature, store + kStoreSignatureOffset, sizeof(signature));
  const UINT32 declared = LoadLe32(store + kStoreSizeOffset);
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
  StoreLe32(copy + kStoreSizeOffset, used);
  *hob = copy - sizeof(EFI_HOB_GUID_TYPE);
  return EFI_SUCCESS;
}
