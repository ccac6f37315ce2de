// Words for the values of the child-device record fields the board table writes.
#pragma once

#include <cstdint>
#include <string>

namespace peimrun {

std::string DeviceTypeMeaning(uint16_t type);
std::string PortMeaning(uint8_t port);
std::string AuxChannelMeaning(uint8_t aux);
std::string LspconFlagsMeaning(uint8_t flags);  // the byte holding the LSPCON bit
std::string TypeCFlagsMeaning(uint8_t flags);   // the byte holding the USB Type-C bit

}  // namespace peimrun
