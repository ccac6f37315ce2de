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

bool IsAdded(const UINT8* h) { return h[kAuthStateOffset] == kVariableStateAdded; }

// Bytes of a variable's name and data by its header's raw sizes, summed as addresses are.
UINTN RawBodySize(const UINT8* h) {
  return UINTN{LoadLe32(h + kAuthNameSizeOffset)} + LoadLe32(h + kAuthDataSizeOffset);
}

// Walks the source and returns where the output ends. `out` is where the output store
// starts, and each added variable goes to the next multiple of 4 after the previous one.
// With a null `out` nothing is written, and the result is the size the output needs: the
// same walk sizes the output and then fills it.
uintptr_t CarryAddedVariables(const VariableWalk& walk, UINT8* out) {
  uintptr_t cursor = reinterpret_cast<uintptr_t>(out) + kStoreHeaderSize;
  for (const UINT8* h = walk.start; VisitsVariable(h, walk); h = NextVariable(h)) {
    if (!IsAdded(h)) {
      continue;
    }
    const uintptr_t d = Align4(cursor);
    const UINTN body = RawBodySize(h);
    if (out != nullptr) {
      UINT8* header = reinterpret_cast<UINT8*>(d);
      CopyBytes(header, h, kLeadingFieldsSize);
      CopyBytes(header + kNameSizeOffset, h + kAuthNameSizeOffset, kHeaderSize - kNameSizeOffset + body);
    }
    cursor = d + kHeaderSize + body;
  }
  return cursor;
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
  // The walk steps over a body by the guarded sizes and copies an added variable's by its raw
  // sizes, so a header with unset fields has a body only when it is added.
  const bool hasBody = IsAdded(h) || !HasUnsetFields(h);
  return !hasBody || FitsWithin(room - kAuthHeaderSize, LoadLe32(h + kAuthNameSizeOffset),
                                LoadLe32(h + kAuthDataSizeOffset));
}

const UINT8* NextVariable(const UINT8* h) {
  if (!IsValidVariable(h)) {
    return nullptr;
  }
  const UINTN body = HasUnsetFields(h) ? 0 : RawBodySize(h);
  return reinterpret_cast<const UINT8*>(Align4(reinterpret_cast<uintptr_t>(h) + kAuthHeaderSize + body));
}

extern "C" EFI_STATUS EFIAPI ConvertVariableStore(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  // The conversion reads the store whatever status came with the list.
  const EFI_HOB_GUID_TYPE* source;
  FindGuidHob(&AuthVariableStoreGuid, &source);
  if (source == nullptr || !GuidHobDataHolds(source, kStoreHeaderSize)) {
    return EFI_NOT_FOUND;
  }
  const UINT8* store = GuidHobData(source);
  const VariableWalk walk = BeginVariableWalk(store, store + GuidHobDataSize(source));

  // Room for aligning the first header to an absolute address, whatever the HOB's placement.
  const UINT32 request = static_cast<UINT32>(CarryAddedVariables(walk, nullptr)) + (kVariableAlignment - 1);
  auto* out = static_cast<UINT8*>(CreateGuidHobData(&VariableStoreGuid, request));
  if (out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Reserved fields and alignment gaps read as zero rather than whatever the HOB held.
  ZeroBytes(out, request);
  GuidCopy(out + kStoreSignatureOffset, &VariableStoreGuid);
  out[kStoreFormatOffset] = store[kStoreFormatOffset];
  out[kStoreStateOffset] = store[kStoreStateOffset];
  const uintptr_t end = CarryAddedVariables(walk, out);
  StoreLe32(out + kStoreSizeOffset, static_cast<UINT32>(end - reinterpret_cast<uintptr_t>(out)));
  return EFI_SUCCESS;
}
