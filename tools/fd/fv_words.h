// Words for firmware volume values in the fd reports: file types, file systems, image kinds,
// what an edit did to a pad file. The tool's own GUID names (KnownGuidName) are in efi_names.h,
// shared with the other reports.
#pragma once

#include <cstdint>
#include <string>

#include "include/efi_types.h"
#include "tools/fv/file_type_name.h"
#include "tools/fv/pad_changes.h"
#include "tools/pe/machine_name.h"
#include "tools/shared/efi_names.h"

namespace peimrun {

using fv::FileTypeName;

// "FFS2", "FFS3", or "" for a file system whose files are not read.
std::string FileSystemName(const EFI_GUID& guid);

// "PE32" for section 0x10, "TE" for 0x12.
std::string ImageKindName(uint8_t sectionType);

// "created", "grown", "shrunk", "moved", "folded", "filled".
const char* PadChangeName(fv::PadChangeKind kind);
// "pad file", "free space", "file"; "" for none.
const char* PadDestinationName(fv::PadDestination into);

using pe::MachineName;

// "{GUID}", followed by " (name)" when it is a known one.
std::string NamedGuidText(const EFI_GUID& guid);

// "PEI", "DXE" or "MM", for the dependency expression section types.
std::string DepexKindName(uint8_t sectionType);

// "PE32", "TE", "UI", "raw", "PEI depex", ...; the type in hexadecimal for any other.
std::string SectionTypeName(uint8_t type);

// "PUSH", "AND", ... "SOR".
std::string DepexOpcodeName(uint8_t opcode);

}  // namespace peimrun
