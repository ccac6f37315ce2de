#include "tools/display/sample_platform.h"

#include <cstring>
#include <iterator>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tools/display/table_changes.h"

namespace peimrun {

namespace {

// Table header fields beyond the ones the module reads; plausible values, fixed.
constexpr char kSignature[] = "$VBT SAMPLE BOARD   ";  // 20 bytes of text, space padded
constexpr size_t kSignatureSize = 20;
constexpr size_t kVersionOffset = 20;  // u16: the table header's own version
constexpr uint16_t kHeaderVersion = 100;
constexpr size_t kHeaderSizeOffset = 22;
constexpr size_t kDataBlockOffsetOffset = 28;
constexpr uint16_t kHeaderSize = 48;

// The data area after the table header: its own header, then blocks (u8 identifier, u16 size
// of what follows), back to back up to the table's end, so that a reader walking the blocks
// meets the child-device records and the eDP power sequences where the module writes them.
constexpr char kDataBlockSignature[] = "BIOS_DATA_BLOCK ";  // 16 bytes
constexpr size_t kDataBlockSignatureSize = 16;
// u16 fields of the data area's header, after its signature.
constexpr size_t kDataBlockVersionOffset = 16;
constexpr size_t kDataBlockHeaderSizeOffset = 18;
constexpr size_t kDataBlockAreaSizeOffset = 20;
constexpr size_t kDataBlockHeaderSize = 22;
// Readers of display tables choose the child-device record layout by this version. At 228 the
// records are 38 bytes long and bytes 23, 25 and 33 mean what the board rows write there, so
// such a reader names the changed fields as the patch report does; an older version would
// have it read them by an older layout.
constexpr uint16_t kDataBlockVersion = 228;
constexpr size_t kBlockHeaderSize = 3;

struct SampleBlock {
  uint8_t id;
  size_t start;  // of the block's header
};

// Block 2 holds the stride four bytes into its data, then the records; block 27 starts with
// the power sequences. The blocks between hold only zeros in the sample.
constexpr SampleBlock kBlocks[] = {
    {1, kHeaderSize + kDataBlockHeaderSize},                                 // general features
    {2, kChildDeviceStrideOffset - 4 - kBlockHeaderSize},                    // general definitions, child devices
    {40, kChildDeviceArrayOffset + kChildDeviceCount* kSampleRecordStride},  // panel options
    {27, kEdpPowerOnDelayOffset - kBlockHeaderSize},                         // eDP
};
static_assert(kBlocks[2].start > kBlocks[1].start && kBlocks[3].start > kBlocks[2].start);

// Device types, handles and connections of the sample's records (the AUX field carries 0
// where the connection has no AUX channel).
constexpr uint16_t kDeviceTypeEdp = 0x1806;
constexpr uint16_t kDeviceTypeHdmi = 0x60D2;
constexpr size_t kRecordHandleOffset = 0;
constexpr uint16_t kHandlePanel = 0x0008;
constexpr uint16_t kHandleExternal1 = 0x0004;
constexpr uint16_t kHandleExternal2 = 0x0040;
constexpr uint16_t kHandleExternal3 = 0x0020;

struct SampleRecord {
  uint16_t handle;
  uint16_t type;
  uint8_t port;
  uint8_t aux;
};

constexpr SampleRecord kRecords[kChildDeviceCount] = {
    {kHandlePanel, kDeviceTypeEdp, 10, 0x40},             // eDP panel on DP port A, AUX A
    {kHandleExternal1, kDeviceTypeHdmi, 1, 0x00},         // HDMI port B
    {kHandleExternal2, kDeviceTypeDisplayPort, 9, 0x30},  // DisplayPort port D, AUX D
    {kHandleExternal3, kDeviceTypeDisplayPort, 7, 0x10},  // DisplayPort port B, AUX B
    {0, kDeviceTypeNone, 0, 0},
    {0, kDeviceTypeNone, 0, 0},
    {0, kDeviceTypeNone, 0, 0},
    {0, kDeviceTypeNone, 0, 0},
};

// One eDP power sequence, in 0.1 ms: the upper limits the eDP standard sets and a panel's
// datasheet stays within, as a table made for a panel not yet measured carries them. The
// power-on delay is T1+T3 (10 ms + 200 ms).
constexpr uint16_t kBacklightOnDelay = 500;   // T8
constexpr uint16_t kBacklightOffDelay = 500;  // T9
constexpr uint16_t kPowerOffDelay = 5000;     // T10
constexpr uint16_t kPowerCycleDelay = 6100;   // T11+T12

}  // namespace

std::vector<uint8_t> SampleDisplayTable() {
  std::vector<uint8_t> table(kSampleTableSize, 0);
  uint8_t* vbt = table.data();

  std::memcpy(vbt, kSignature, kSignatureSize);
  StoreLe16(vbt + kVersionOffset, kHeaderVersion);
  StoreLe16(vbt + kHeaderSizeOffset, kHeaderSize);
  StoreLe16(vbt + kVbtTableSizeOffset, kSampleTableSize);
  StoreLe32(vbt + kDataBlockOffsetOffset, kHeaderSize);
  std::memcpy(vbt + kHeaderSize, kDataBlockSignature, kDataBlockSignatureSize);
  StoreLe16(vbt + kHeaderSize + kDataBlockVersionOffset, kDataBlockVersion);
  StoreLe16(vbt + kHeaderSize + kDataBlockHeaderSizeOffset, kDataBlockHeaderSize);
  StoreLe16(vbt + kHeaderSize + kDataBlockAreaSizeOffset, static_cast<uint16_t>(kSampleTableSize - kHeaderSize));

  for (size_t k = 0; k < std::size(kBlocks); ++k) {
    const size_t end = k + 1 < std::size(kBlocks) ? kBlocks[k + 1].start : kSampleTableSize;
    vbt[kBlocks[k].start] = kBlocks[k].id;
    StoreLe16(vbt + kBlocks[k].start + 1, static_cast<uint16_t>(end - kBlocks[k].start - kBlockHeaderSize));
  }

  vbt[kChildDeviceStrideOffset] = kSampleRecordStride;
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    uint8_t* record = vbt + kChildDeviceArrayOffset + k * kSampleRecordStride;
    const SampleRecord& sample = kRecords[k];
    StoreLe16(record + kRecordHandleOffset, sample.handle);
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
