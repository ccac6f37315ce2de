#include "tools/display/field_words.h"

#include "display/vbt_layout.h"

namespace peimrun {

namespace {

template <typename T>
struct Named {
  T value;
  const char* name;
};

template <typename T, size_t N>
std::string Lookup(const Named<T> (&names)[N], T value, const std::string& otherwise) {
  for (const Named<T>& named : names) {
    if (named.value == value) {
      return named.name;
    }
  }
  return otherwise;
}

constexpr Named<uint16_t> kDeviceTypes[] = {
    {kDeviceTypeNone, "no device"},
    {kDeviceTypeDisplayPortDualMode, "DisplayPort dual mode (DP++)"},
    {kDeviceTypeDisplayPort, "DisplayPort"},
    {0x60D2, "HDMI"},
    {0x1806, "eDP panel"},
};

constexpr Named<uint8_t> kPorts[] = {
    {1, "HDMI port B"},
    {2, "HDMI port C"},
    {3, "HDMI port D"},
    {7, "DisplayPort port B"},
    {kPortDisplayPortC, "DisplayPort port C"},
    {9, "DisplayPort port D"},
    {10, "DisplayPort port A"},
};

constexpr Named<uint8_t> kAuxChannels[] = {
    {0x00, "no AUX channel"},        {0x40, "AUX channel A"}, {0x10, "AUX channel B"},
    {kAuxChannelC, "AUX channel C"}, {0x30, "AUX channel D"},
};

std::string FlagMeaning(uint8_t flags, uint8_t bit, const std::string& set, const std::string& clear) {
  return (flags & bit) != 0 ? set : clear;
}

}  // namespace

std::string DeviceTypeMeaning(uint16_t type) { return Lookup(kDeviceTypes, type, "other device type"); }

std::string PortMeaning(uint8_t port) { return Lookup(kPorts, port, "other port"); }

std::string AuxChannelMeaning(uint8_t aux) { return Lookup(kAuxChannels, aux, "other AUX channel"); }

std::string LspconFlagsMeaning(uint8_t flags) {
  return FlagMeaning(flags, kLspconPresentBit, "LSPCON present", "no LSPCON");
}

std::string TypeCFlagsMeaning(uint8_t flags) {
  return FlagMeaning(flags, kUsbTypeCBit, "USB Type-C port", "not a USB Type-C port");
}

}  // namespace peimrun
