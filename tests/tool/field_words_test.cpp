// The words `show`, `patch` and `firmware` give the child-device fields' values: the names the
// table format defines, and a device type it names no value for spelled out by its bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/display/field_words.h"

namespace peimrun {
namespace {

// One port byte paired with the exact words PortMeaning must return for it.
struct PortCase {
  uint8_t port;
  const char* words;
};

// Bytes 0 through 24 each carry their own name. The test checks 25 and 0xFF, both past the last
// named value, and expects the shared fallback "other port" for each.
TEST(FieldWords, EveryPortTheFormatDefines) {
  const PortCase cases[] = {
      {0, "HDMI port A"},
      {1, "HDMI port B"},
      {2, "HDMI port C"},
      {3, "HDMI port D"},
      {4, "LVDS port"},
      {5, "TV port"},
      {6, "CRT port"},
      {7, "DisplayPort port B"},
      {8, "DisplayPort port C"},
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
      {25, "other port"},
      {0xFF, "other port"},
  };
  for (const PortCase& c : cases) {
    // The port is widened to int so that the uint8_t streams as a number rather than a character.
    EXPECT_EQ(PortMeaning(c.port), c.words) << "port " << int{c.port};
  }
}

struct AuxCase {
  uint8_t aux;
  const char* words;
};

// The channel is the high nibble: bits in the low one change nothing.
TEST(FieldWords, AuxChannelFromTheHighNibble) {
  const AuxCase cases[] = {
      {0x00, "no AUX channel"}, {0x40, "AUX channel A"},     {0x41, "AUX channel A"},     {0x4F, "AUX channel A"},
      {0x10, "AUX channel B"},  {0x20, "AUX channel C"},     {0x30, "AUX channel D"},     {0x50, "AUX channel E"},
      {0x60, "AUX channel F"},  {0x70, "AUX channel G"},     {0x83, "AUX channel H"},     {0x90, "AUX channel I"},
      {0x0C, "no AUX channel"}, {0xA0, "other AUX channel"}, {0xF1, "other AUX channel"},
  };
  for (const AuxCase& c : cases) {
    EXPECT_EQ(AuxChannelMeaning(c.aux), c.words) << "AUX byte 0x" << std::hex << int{c.aux};
  }
}

struct DeviceTypeCase {
  uint16_t type;
  const char* words;
};

TEST(FieldWords, DeviceTypesNamedOrSpelledByBits) {
  // Five values are named whole, and two different values both read "eDP panel". Any other value
  // is spelled bit by bit from bit 0 upward, joined by ", ", as 0xFFFF lists. For example, 0x0112
  // has bits 1, 4 and 8 set, which gives digital output, TMDS/DVI signalling and dual channel.
  const DeviceTypeCase cases[] = {
      {0x0000, "no device"},
      {0x60D6, "DisplayPort dual mode (DP++)"},
      {0x68C6, "DisplayPort"},
      {0x60D2, "HDMI"},
      {0x1806, "eDP panel"},
      {0x78C6, "eDP panel"},
      {0x0001, "analog output"},
      {0x8000, "class extension"},
      {0x0112, "digital output, TMDS/DVI signalling, dual channel"},
      {0xFFFF,
       "analog output, digital output, DisplayPort output, video signalling, TMDS/DVI signalling, "
       "LVDS signalling, high-speed link, content protection, dual channel, composite output, MIPI output, "
       "not HDMI, internal connector, hot-plug signalling, power management, class extension"},
  };
  for (const DeviceTypeCase& c : cases) {
    EXPECT_EQ(DeviceTypeMeaning(c.type), c.words) << "device type 0x" << std::hex << c.type;
  }
}

}  // namespace
}  // namespace peimrun
