#include "standin/module_image.h"

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "module_symbols.h"
#include "standin/standin_contract.h"

namespace {

EFI_STATUS FindModuleFile(const EFI_PEI_SERVICES** services, EFI_PEI_FILE_HANDLE* file) {
  for (UINTN instance = 0;; ++instance) {
    EFI_PEI_FV_HANDLE volume = nullptr;
    if (EFI_ERROR((*services)->FfsFindNextVolume(services, instance, &volume))) {
      return EFI_NOT_FOUND;
    }
    if ((*services)->FfsFindFileByName(&kModuleFileGuid, volume, file) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
}

// The base a PE32 image at `image` was linked for, or 0 when it is not a PE32 image.
uint64_t Pe32LinkedBase(const UINT8* image) {
  if (LoadLe16(image) != pe::kDosSignature) {
    return 0;
  }
  const UINT8* headers = image + LoadLe32(image + pe::kDosLfanewOffset);
  const UINT8* optional = headers + pe::kPeSignatureSize + pe::kCoffHeaderSize;
  if (LoadLe32(headers) != pe::kPeSignature ||
      LoadLe16(optional + pe::kOptionalMagicOffset) != pe::kOptionalMagicPe32) {
    return 0;
  }
  return LoadLe32(optional + pe::kOptionalImageBaseOffset);
}

// The module's image base: the image section's data for PE32, the TE header's address less
// what TE stripped for TE. Refused unless the image was rebased to run just there: its
// descriptors hold absolute addresses that are right only at the base it was linked for.
EFI_STATUS FindImageBase(const EFI_PEI_SERVICES** services, EFI_PEI_FILE_HANDLE file, uintptr_t* base) {
  VOID* section = nullptr;
  uint64_t linked = 0;
  if ((*services)->FfsFindSectionData(services, fv::kSectionPe32, file, &section) == EFI_SUCCESS) {
    *base = reinterpret_cast<uintptr_t>(section);
    linked = Pe32LinkedBase(static_cast<const UINT8*>(section));
  } else if ((*services)->FfsFindSectionData(services, fv::kSectionTe, file, &section) == EFI_SUCCESS) {
    const auto* te = static_cast<const UINT8*>(section);
    if (LoadLe16(te + pe::kTeSignatureOffset) != pe::kTeSignature) {
      return EFI_UNSUPPORTED;
    }
    *base = reinterpret_cast<uintptr_t>(te) + pe::kTeHeaderSize - LoadLe16(te + pe::kTeStrippedSizeOffset);
    linked = LoadLe64(te + pe::kTeImageBaseOffset);
  } else {
    return EFI_NOT_FOUND;
  }
  return linked == *base ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS FindModuleVariableStoreNotify(const EFI_PEI_SERVICES** services,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR** descriptor) {
  *descriptor = nullptr;
  EFI_PEI_FILE_HANDLE file = nullptr;
  const EFI_STATUS found = FindModuleFile(services, &file);
  if (EFI_ERROR(found)) {
    return found;
  }
  uintptr_t base = 0;
  const EFI_STATUS placed = FindImageBase(services, file, &base);
  if (EFI_ERROR(placed)) {
    return placed;
  }
  *descriptor = reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR*>(base + kModuleVariableStoreNotifyRva);
  return EFI_SUCCESS;
}
