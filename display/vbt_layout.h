// Fixed byte offsets of the display table (VBT) that the module reads and writes, and of
// the graphics configuration block that references it. The table's block structure is
// never walked.
#pragma once

#include <stdint.h>

// GraphicsConfig: the graphics configuration block, counted from the start of its header.
constexpr uintptr_t kGraphicsVbtPointerOffset = 40;  // u32: address of the VBT
constexpr uintptr_t kGraphicsLeastSize = kGraphicsVbtPointerOffset + 4;

// Vbt: the display table (VBT) itself.
constexpr uintptr_t kVbtTableSizeOffset = 24;        // u16: bytes covered by the checksum
constexpr uintptr_t kVbtChecksumOffset = 26;         // u8: all covered bytes sum to 0
constexpr uintptr_t kChildDeviceStrideOffset = 375;  // u8: bytes of one child-device record
constexpr uintptr_t kChildDeviceArrayOffset = 376;   // record 0 starts here
constexpr uintptr_t kChildDeviceCount = 8;

constexpr uintptr_t kEdpPowerOnDelayOffset = 1531;  // u16: T1+T3 of eDP power sequence 0
constexpr uintptr_t kEdpPowerSequenceSpacing = 10;  // entries are this many bytes apart
constexpr uintptr_t kEdpPowerSequenceCount = 16;
constexpr uint16_t kEdpDelayUnitsPerMs = 10;  // the field counts 100 µs units

// ChildDevice: the child-device record fields that the board table writes.
constexpr uintptr_t kChildDeviceTypeOffset = 2;         // u16
constexpr uintptr_t kChildDevicePortOffset = 16;        // u8
constexpr uintptr_t kChildDeviceLspconOffset = 23;      // u8 flags
constexpr uintptr_t kChildDeviceAuxChannelOffset = 25;  // u8
constexpr uintptr_t kChildDeviceTypeCOffset = 33;       // u8 flags
// A record shorter than this cannot hold every field above; its writes would land in the
// next record.
constexpr uintptr_t kChildDeviceLeastStride = kChildDeviceTypeCOffset + 1;

constexpr uint16_t kDeviceTypeNone = 0x0000;
constexpr uint16_t kDeviceTypeDisplayPortDualMode = 0x60D6;  // DP++: also drives HDMI/DVI
constexpr uint16_t kDeviceTypeDisplayPort = 0x68C6;
constexpr uint8_t kPortDisplayPortC = 8;
constexpr uint8_t kAuxChannelC = 0x20;
constexpr uint8_t kLspconPresentBit = 0x04;
constexpr uint8_t kUsbTypeCBit = 0x01;

// The board rows write records 1 to 4 only.
constexpr uintptr_t kLastPatchedRecord = 4;

// The last byte a patch may touch for a given stride, plus one: what a table must hold.
constexpr uintptr_t kEdpDelayEnd = kEdpPowerOnDelayOffset + (kEdpPowerSequenceCount - 1) * kEdpPowerSequenceSpacing + 2;
constexpr uintptr_t PatchedRecordsEnd(uintptr_t stride) {
  return kChildDeviceArrayOffset + kLastPatchedRecord * stride + kChildDeviceTypeCOffset + 1;
}
