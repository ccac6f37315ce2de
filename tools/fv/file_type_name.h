// Words for an FFS file type, the one naming every report and message uses.
#pragma once

#include <cstdint>
#include <string>

namespace fv {

// "PEIM", "volume image", ...; a type without a name by value ("0x42").
std::string FileTypeName(uint8_t type);

}  // namespace fv
