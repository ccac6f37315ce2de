// Turning the module's values into words: status names and GUIDs in registry form. The
// module reports only values; these words exist only in the host tool.
#pragma once

#include <string>

#include "include/efi_types.h"
#include "tools/common/guid.h"

namespace peimrun {

// "EFI_NOT_FOUND", or the value in hexadecimal when the status has no name here.
std::string StatusName(EFI_STATUS status);

using hostlib::GuidText;

// The module's name for a GUID it knows ("SiliconPolicyPpi", "SaSetup", ...), or "".
std::string GuidName(const EFI_GUID& guid);

}  // namespace peimrun
