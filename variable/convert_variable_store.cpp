#include "variable/convert_variable_store.h"

#include "hob/hob_list.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "variable/variable_store_layout.h"

bool IsValidVariable(const UINT8* h) {
  return h != nullptr && LoadLe16(h + kAuthStartMarkerOffset) == kVariableStartMarker;
}

namespace {

// Headers of never-written flash read as all ones; their sizes mean nothing.
bool HasUnsetFields(const UINT8* h) {
  return h[kAuthStateOffset] == kVariableStateUnset ||
         LoadLe32(h + kAuthDataSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kAuthNameSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kAuthAttributesOffset) == kVariableFieldUnset;
}

bool IsAdded(const UINT8* h) { return h[kAuthStateOffset] == VariableStateAdded; }

void CopyVariable(UINT8* d, const UINT8* h) {
  const UINT32 nameSize = LoadLe32(h + kAuthNameSizeOffset);
  const UINT32 dataSize = LoadLe32(h + kAuthDataSizeOffset);
  StoreLe16(d + kStartMarkerOffset, LoadLe16(h + kAuthStartMarkerOffset));
  d[kStateOffset] = h[kAuthStateOffset];
  d[kReservedOffset] = h[kAuthReservedOffset];
  StoreLe32(d + kAttributesOffset, LoadLe32(h + kAuthAttributesOffset));
  StoreLe32(d + kNameSizeOffset, nameSize);
  StoreLe32(d + kDataSizeOffset, dataSize);
  CopyBytes(d + kVendorGuidOffset, h + kAuthVendorGuidOffset, sizeof(EFI_GUID));
  CopyBytes(d + kHeaderSize, h + kAuthHeaderSize, nameSize);
  CopyBytes(d + kHeaderSize + nameSize, h + kAuthHeaderSize + nameSize, dataSize);
}

}  // namespace

UINT32 VariableNameSize(const UINT8* h) {
  return HasUnsetFields(h) ? 0 : LoadLe32(h + kAuthNameSizeOffset);
}

UINT32 VariableDataSize(const UINT8* h) {
  return HasUnsetFields(h) ? 0 : LoadLe32(h + kAuthDataSizeOffset);
}

VariableWalk BeginVariableWalk(const UINT8* store, const UINT8* limit) {
  const UINT32 size = LoadLe32(store + kStoreSizeOffset);
  const UINTN room = static_cast<UINTN>(limit - store);
  // The HOB's length is a multiple of 8, so aligning a size inside it cannot pass its end.
  const UINT8* end =
      size >= room ? limit : reinterpret_cast<const UINT8*>(Align4(reinterpret_cast<uintptr_t>(store) + size));
  return {reinterpret_cast<const UINT8*>(Align4(reinterpret_cast<uintptr_t>(store) + kStoreHeaderSize)), end, limit};
}

// A header, or a body the walk would step over or copy, that crosses the end of the source
// HOB ends both passes, as an invalid start marker does.
bool VisitsVariable(const UINT8* h, const VariableWalk& walk) {
  if (h == nullptr || h >= walk.end) {
    return false;
  }
  const UINTN room = static_cast<UINTN>(walk.limit - h);
  if (!FitsWithin(room, 0, kAuthHeaderSize) || !IsValidVariable(h)) {
    return false;
  }
  const UINTN bodyRoom = room - kAuthHeaderSize;
  if (!FitsWithin(bodyRoom, VariableNameSize(h), VariableDataSize(h))) {
    return false;
  }
  return !IsAdded(h) || FitsWithin(bodyRoom, LoadLe32(h + kAuthNameSizeOffset), LoadLe32(h + kAuthDataSizeOffset));
}

const UINT8* NextVariable(const UINT8* h) {
  if (!IsValidVariable(h)) {
    return nullptr;
  }
  return reinterpret_cast<const UINT8*>(
      Align4(reinterpret_cast<uintptr_t>(h) + kAuthHeaderSize + VariableNameSize(h) + VariableDataSize(h)));
}

extern "C" EFI_STATUS EFIAPI ConvertVariableStore(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  // The conversion reads the store whatever status came with the list.
  const EFI_HOB_GUID_TYPE* source = nullptr;
  FindGuidHob(&AuthVariableStoreGuid, &source);
  if (source == nullptr || GuidHobDataSize(source) < kStoreHeaderSize) {
    return EFI_NOT_FOUND;
  }
  const UINT8* store = GuidHobData(source);
  const VariableWalk walk = BeginVariableWalk(store, store + GuidHobDataSize(source));

  UINT32 need = kStoreHeaderSize;
  for (const UINT8* h = walk.start; VisitsVariable(h, walk); h = NextVariable(h)) {
    if (IsAdded(h)) {
      need = static_cast<UINT32>(Align4(need)) + kHeaderSize + LoadLe32(h + kAuthNameSizeOffset) +
             LoadLe32(h + kAuthDataSizeOffset);
    }
  }

  // Room for aligning the first header to an absolute address, whatever the HOB's placement.
  const UINT32 request = need + (kVariableAlignment - 1);
  auto* out = static_cast<UINT8*>(CreateGuidHobData(&VariableStoreGuid, request));
  if (out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Reserved fields and alignment gaps read as zero rather than whatever the HOB held.
  ZeroBytes(out, request);
  GuidCopy(reinterpret_cast<EFI_GUID*>(out + kStoreSignatureOffset), &VariableStoreGuid);
  out[kStoreFormatOffset] = store[kStoreFormatOffset];
  out[kStoreStateOffset] = store[kStoreStateOffset];

  UINT8* cursor = out + kStoreHeaderSize;
  for (const UINT8* h = walk.start; VisitsVariable(h, walk); h = NextVariable(h)) {
    if (IsAdded(h)) {
      UINT8* d = reinterpret_cast<UINT8*>(Align4(reinterpret_cast<uintptr_t>(cursor)));
      CopyVariable(d, h);
      cursor = d + kHeaderSize + LoadLe32(h + kAuthNameSizeOffset) + LoadLe32(h + kAuthDataSizeOffset);
    }
  }
  StoreLe32(out + kStoreSizeOffset, static_cast<UINT32>(cursor - out));
  return EFI_SUCCESS;
}
