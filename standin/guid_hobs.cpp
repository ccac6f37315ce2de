/*
 * Creates GUID HOBs through the Foundation's CreateHob and walks a HOB list for one by name,
 * reading types and lengths little-endian from raw bytes. Data pointers lie just past the
 * EFI_HOB_GUID_TYPE header, whose size GuidHobDataLength takes off the HOB's 16-bit length.
 */
#include "standin/guid_hobs.h"

#include "hob/hob_layout.h"
#include "hob/primitives.h"
#include "include/le_access.h"

EFI_STATUS CreateGuidHob(const EFI_PEI_SERVICES** services, const EFI_GUID* name, UINT32 dataLength, UINT8** data) {
  *data = nullptr;
  // This check comes before header plus data is narrowed to UINT16 for CreateHob.
  if (dataLength > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  VOID* hob = nullptr;
  const EFI_STATUS status = (*services)->CreateHob(services, EFI_HOB_TYPE_GUID_EXTENSION,
                                                   static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + dataLength), &hob);
  if (EFI_ERROR(status)) {
    return status;
  }
  GuidCopy(&static_cast<EFI_HOB_GUID_TYPE*>(hob)->Name, name);
  *data = ByteAt(hob, sizeof(EFI_HOB_GUID_TYPE));
  return status;
}

const UINT8* FindGuidHobFrom(const UINT8* hob, const EFI_GUID* name) {
  for (;;) {
    const UINT16 type = LoadLe16(hob + kHobTypeOffset);
    const UINT16 length = LoadLe16(hob + kHobLengthOffset);
    // A length below the generic header could never advance the walk, so it ends the search as the
    // end-of-list HOB does.
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (type == EFI_HOB_TYPE_GUID_EXTENSION && length >= sizeof(EFI_HOB_GUID_TYPE) &&
        GuidEquals(reinterpret_cast<const EFI_GUID*>(hob + kGuidHobNameOffset), name)) {
      return hob;
    }
    hob += length;
  }
}

const UINT8* GuidHobData(const UINT8* hob) { return hob + sizeof(EFI_HOB_GUID_TYPE); }

UINT32 GuidHobDataLength(const UINT8* hob) {
  return static_cast<UINT32>(LoadLe16(hob + kHobLengthOffset) - sizeof(EFI_HOB_GUID_TYPE));
}
