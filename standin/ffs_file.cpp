/*
 * Asks for volumes by instance, from 0 upward, and returns the first file of the name. The first
 * failing FfsFindNextVolume ends the search.
 */
#include "standin/ffs_file.h"

EFI_STATUS FindFfsFile(const EFI_PEI_SERVICES** services, const EFI_GUID* name, EFI_PEI_FILE_HANDLE* file) {
  for (UINTN instance = 0;; ++instance) {
    EFI_PEI_FV_HANDLE volume = nullptr;
    if (EFI_ERROR((*services)->FfsFindNextVolume(services, instance, &volume))) {
      return EFI_NOT_FOUND;
    }
    if ((*services)->FfsFindFileByName(name, volume, file) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }
}
