#include "tools/display/sample_platform.h"

#include <cstring>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tools/display/table_changes.h"

namespace peimrun {

namespace {

// Table header fields beyond the ones the module reads; plausible values, fixed.
constexpr char kSignature[] = "$VBT SAMPLE BOARD   ";  // 20 bytes of text, space padded
constexpr size_t kSignatureSize = 20;
constexpr size_t kVersionOffset = 20;
constexpr size_t kHeaderSizeOffset = 22;
constexpr size_t kDataBlockOffsetOffset = 28;
constexpr uint16_t kHeaderSize = 48;
constexpr char kDataBlockSignature[] = "BIOS_DATA_BLOCK ";  // 16 bytes
constexpr size_t kDataBlockHeaderSize = 22;
constexpr size_t kRecordHandleOffset = 0;

// Device types and connections of the sample's records (the AUX field carries 0 where the
// connection has no AUX channel).
constexpr uint16_t kDeviceTypeEdp = 0x1806;
constexpr uint16_t kDeviceTypeHdmi = 0x60D2;

struct SampleRecord {
  uint16_t type;
  uint8_t port;
  uint8_t aux;
};

constexpr SampleRecord kRecords[kChildDeviceCount] = {
    {kDeviceTypeEdp, 10, 0x40},          // eDP panel on DP port A, AUX A
    {kDeviceTypeHdmi, 1, 0x00},          // HDMI port B
    {kDeviceTypeDisplayPort, 9, 0x30},   // DisplayPort port D, AUX D
    {kDeviceTypeDisplayPort, 7, 0x10},   // DisplayPort port B, AUX B
    {kDeviceTypeNone, 0, 0},
    {kDeviceTypeNone, 0, 0},
    {kDeviceTypeNone, 0, 0},
    {kDeviceTypeNone, 0, 0},
};

// The other fields of one eDP power sequence, in 0.1 ms, after the power-on delay.
constexpr uint16_t kBacklightOnDelay = 10;
constexpr uint16_t kBacklightOffDelay = 2000;
constexpr uint16_t kPowerOffDelay = 500;
constexpr uint16_t kPowerCycleDelay = 5000;

}  // namespace

std::vector<uint8_t> SampleDisplayTable() {
  std::vector<uint8_t> table(kSampleTableSize, 0);
  uint8_t* vbt = table.data();

  std::memcpy(vbt, kSignature, kSignatureSize);
  StoreLe16(vbt + kVersionOffset, 100);
  StoreLe16(vbt + kHeaderSizeOffset, kHeaderSize);
  StoreLe16(vbt + kVbtTableSizeOffset, kSampleTableSize);
  StoreLe32(vbt + kDataBlockOffsetOffset, kHeaderSize);
  std::memcpy(vbt + kHeaderSize, kDataBlockSignature, 16);
  StoreLe16(vbt + kHeaderSize + 16, 100);
  StoreLe16(vbt + kHeaderSize + 18, kDataBlockHeaderSize);
  StoreLe16(vbt + kHeaderSize + 20, static_cast<uint16_t>(kSampleTableSize - kHeaderSize));

  vbt[kChildDeviceStrideOffset] = kSampleRecordStride;
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    uint8_t* record = vbt + kChildDeviceArrayOffset + k * kSampleRecordStride;
    const SampleRecord& sample = kRecords[k];
    if (sample.type == kDeviceTypeNone) {
      continue;
    }
    StoreLe16(record + kRecordHandleOffset, static_cast<uint16_t>(1u << k));
    StoreLe16(record + kChildDeviceTypeOffset, sample.type);
    record[kChildDevicePortOffset] = sample.port;
    record[kChildDeviceAuxChannelOffset] = sample.aux;
  }

  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    uint8_t* sequence = vbt + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing;
    StoreLe16(sequence, kSampleTablePowerOnDelay);
    StoreLe16(sequence + 2, kBacklightOnDelay);
    StoreLe16(sequence + 4, kBacklightOffDelay);
    StoreLe16(sequence + 6, kPowerOffDelay);
    StoreLe16(sequence + 8, kPowerCycleDelay);
  }

  vbt[kVbtChecksumOffset] = static_cast<uint8_t>(0u - ByteSum(table, table.size()));
  return table;
}

}  // namespace peimrun
