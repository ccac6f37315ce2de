// Reading a named file from QEMU's firmware configuration device.
#pragma once

#include "include/efi_types.h"

struct FwCfgFile {
  UINT16 selector;
  UINT32 size;
};

// EFI_UNSUPPORTED when no device answers with its signature, EFI_NOT_FOUND when the
// directory has no file of that name.
EFI_STATUS FindFwCfgFile(const char* name, FwCfgFile* file);

// The file's first `length` bytes (at most its size) into `buffer`.
void ReadFwCfgFile(const FwCfgFile& file, UINT8* buffer, UINT32 length);
