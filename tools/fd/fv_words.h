// Words for firmware volume values in the fd reports: file types, file systems, image kinds.
#pragma once

#include <cstdint>
#include <string>

#include "include/efi_types.h"

namespace peimrun {

// "PEIM", "volume image", ...; a type without a name by value ("0x42").
std::string FileTypeName(uint8_t type);

// "FFS2", "FFS3", or "" for a file system whose files are not read.
std::string FileSystemName(const EFI_GUID& guid);

// "PE32" for section 0x10, "TE" for 0x12.
std::string ImageKindName(uint8_t sectionType);

}  // namespace peimrun
