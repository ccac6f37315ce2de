/*
 * Turns raw field values of the display table into words for reports. Small tables pair each known
 * value with a name, Find scans one linearly, and Lookup substitutes a fallback text when there is
 * no match. A device type that matches no named value is described bit by bit instead, and the two
 * flag fields are read from a single bit each.
 */
#include "tools/display/field_words.h"

#include <iterator>

#include "display/vbt_layout.h"

namespace peimrun {

namespace {

// One entry of a lookup table; several entries may share a name, as the two eDP panel types do.
template <typename T>
struct Named {
  T value;
  const char* name;
};

// Returns the name of the first entry equal to `value`, or nullptr when none matches.
template <typename T, size_t N>
const char* Find(const Named<T> (&names)[N], T value) {
  for (const Named<T>& named : names) {
    if (named.value == value) {
      return named.name;
    }
  }
  return nullptr;
}

template <typename T, size_t N>
std::string Lookup(const Named<T> (&names)[N], T value, const std::string& otherwise) {
  const char* name = Find(names, value);
  return name != nullptr ? name : otherwise;
}

constexpr Named<uint16_t> kDeviceTypes[] = {
    {kDeviceTypeNone, "no device"},
    {kDeviceTypeDisplayPortDualMode, "DisplayPort dual mode (DP++)"},
    {kDeviceTypeDisplayPort, "DisplayPort"},
    {0x60D2, "HDMI"},
    {0x1806, "eDP panel"},
    {0x78C6, "eDP panel"},
};

// Bit n of a device type the table names none of its values for.
constexpr const char* kDeviceTypeBits[] = {
    "analog output",       "digital output",      "DisplayPort output", "video signalling",
    "TMDS/DVI signalling", "LVDS signalling",     "high-speed link",    "content protection",
    "dual channel",        "composite output",    "MIPI output",        "not HDMI",
    "internal connector",  "hot-plug signalling", "power management",   "class extension",
};

constexpr Named<uint8_t> kPorts[] = {
    {0, "HDMI port A"},
    {1, "HDMI port B"},
    {2, "HDMI port C"},
    {3, "HDMI port D"},
    {4, "LVDS port"},
    {5, "TV port"},
    {6, "CRT port"},
    {7, "DisplayPort port B"},
    {kPortDisplayPortC, "DisplayPort port C"},
    {9, "DisplayPort port D"},
    {10, "DisplayPort port A"},
    {11, "DisplayPort port E"},
    {12, "HDMI port E"},
    {13, "DisplayPort port F"},
    {14, "HDMI port F"},
    {15, "DisplayPort port G"},
    {16, "HDMI port G"},
    {17, "DisplayPort port H"},
    {18, "HDMI port H"},
    {19, "DisplayPort port I"},
    {20, "HDMI port I"},
    {21, "MIPI port A"},
    {22, "MIPI port B"},
    {23, "MIPI port C"},
    {24, "MIPI port D"},
};

// The channel is the byte's high nibble; the low nibble does not choose it.
constexpr uint8_t kAuxChannelShift = 4;

// Keys are the high nibble of the AUX byte, so entries are not in nibble order; for example, 0x40
// gives nibble 0x4, "AUX channel A".
constexpr Named<uint8_t> kAuxChannels[] = {
    {0x0, "no AUX channel"}, {0x4, "AUX channel A"},
    {0x1, "AUX channel B"},  {kAuxChannelC >> kAuxChannelShift, "AUX channel C"},
    {0x3, "AUX channel D"},  {0x5, "AUX channel E"},
    {0x6, "AUX channel F"},  {0x7, "AUX channel G"},
    {0x8, "AUX channel H"},  {0x9, "AUX channel I"},
};

// Only `bit` is tested; every other bit of `flags` is ignored.
std::string FlagMeaning(uint8_t flags, uint8_t bit, const std::string& set, const std::string& clear) {
  return (flags & bit) != 0 ? set : clear;
}

}  // namespace

std::string DeviceTypeMeaning(uint16_t type) {
  if (const char* name = Find(kDeviceTypes, type); name != nullptr) {
    return name;
  }
  // Only bits 0 to 15 have names. For an unnamed type with bits 0 and 1 set, the result is "analog
  // output, digital output"; an unnamed type with no bits set gives an empty text.
  std::string bits;
  for (size_t bit = 0; bit < std::size(kDeviceTypeBits); ++bit) {
    if (((type >> bit) & 1U) != 0) {
      bits += (bits.empty() ? "" : ", ") + std::string(kDeviceTypeBits[bit]);
    }
  }
  return bits;
}

std::string PortMeaning(uint8_t port) { return Lookup(kPorts, port, "other port"); }

// The low nibble is discarded by the shift, so 0x4F reads as "AUX channel A", just as 0x40 does.
std::string AuxChannelMeaning(uint8_t aux) {
  return Lookup(kAuxChannels, static_cast<uint8_t>(aux >> kAuxChannelShift), "other AUX channel");
}

std::string LspconFlagsMeaning(uint8_t flags) {
  return FlagMeaning(flags, kLspconPresentBit, "LSPCON present", "no LSPCON");
}

std::string TypeCFlagsMeaning(uint8_t flags) {
  return FlagMeaning(flags, kUsbTypeCBit, "USB Type-C port", "not a USB Type-C port");
}

}  // namespace peimrun
