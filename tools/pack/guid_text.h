// GUIDs on the packer's command line, in registry form.
#pragma once

#include <optional>
#include <string_view>

#include "include/efi_types.h"

namespace peimpack {

// 8-4-4-4-12 hexadecimal digits, in braces or without; none for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

}  // namespace peimpack
