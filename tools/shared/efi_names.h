// Turning the module's values into words: status names and GUIDs in registry form. The
// module reports only values; these words exist only in the host tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "include/efi_types.h"
#include "tools/common/guid.h"

namespace peimrun {

// "EFI_NOT_FOUND", or the value in hexadecimal when the status has no name here.
std::string StatusName(EFI_STATUS status);

using hostlib::GuidText;

// The GUID written in registry form, 8-4-4-4-12 hexadecimal digits of either case, with or
// without the pair of braces; none for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

// The module's name for a GUID it knows ("SiliconPolicyPpi", "SaSetup", ...), or "".
std::string GuidName(const EFI_GUID& guid);

// The tool's own name for a GUID: a well-known firmware one (file systems, special files,
// section encodings) or one the module uses; "" for any other.
std::string KnownGuidName(const EFI_GUID& guid);

}  // namespace peimrun
