// Looking up a configuration block by GUID in a table laid down byte by byte, each table
// held in guarded memory that ends exactly where its bytes end.
#include "policy/config_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "emu/guarded_buffer.h"
#include "include/guids.h"
#include "include/le_access.h"

namespace {

constexpr EFI_GUID kWanted = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}};
constexpr EFI_GUID kOther = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};
VOID* const kUntouched = reinterpret_cast<VOID*>(uintptr_t{0x7E57B10C});

// The table's layout, written out here rather than taken from the module's layout header,
// so that a wrong constant there cannot pass.
constexpr size_t kTableSizeAt = 2;    // u16: bytes of the whole table
constexpr size_t kBlockCountAt = 30;  // u16
constexpr size_t kFirstBlockAt = 36;  // the table header's size
constexpr size_t kBlockSizeAt = 2;    // u16, from the block's start: bytes of the block
constexpr size_t kBlockGuidAt = 8;    // the block's name
constexpr size_t kBlockHeaderBytes = 24;

// A table whose size and count fields say what the blocks make them, unless a case
// overrides one; each block's size field may likewise claim other than its bytes.
class TableBuilder {
 public:
  TableBuilder& Block(const EFI_GUID& guid, size_t contentSize = 8, std::optional<uint16_t> claimedSize = {}) {
    const size_t at = bytes_.size();
    offsets_.push_back(at - kFirstBlockAt);
    bytes_.resize(at + kBlockHeaderBytes + contentSize, 0x3C);
    std::memset(bytes_.data() + at, 0, kBlockHeaderBytes);
    StoreLe16(bytes_.data() + at + kBlockSizeAt,
              claimedSize.value_or(static_cast<uint16_t>(kBlockHeaderBytes + contentSize)));
    std::memcpy(bytes_.data() + at + kBlockGuidAt, &guid, sizeof(EFI_GUID));
    return *this;
  }
  // Bytes after the blocks that no block claims.
  TableBuilder& Tail(size_t size) {
    bytes_.resize(bytes_.size() + size, 0x77);
    return *this;
  }
  TableBuilder& Count(uint16_t count) {
    count_ = count;
    return *this;
  }
  TableBuilder& TotalSize(uint16_t total) {
    total_ = total;
    return *this;
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes = bytes_;
    StoreLe16(bytes.data() + kTableSizeAt, total_.value_or(static_cast<uint16_t>(bytes.size())));
    StoreLe16(bytes.data() + kBlockCountAt, count_.value_or(static_cast<uint16_t>(offsets_.size())));
    return bytes;
  }
  // Where the index-th block starts, counted from the first block.
  size_t OffsetOf(size_t index) const { return offsets_.at(index); }

 private:
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kFirstBlockAt, 0);
  std::vector<size_t> offsets_;
  std::optional<uint16_t> count_;
  std::optional<uint16_t> total_;
};

struct LookupCase {
  const char* name;
  TableBuilder table;
  std::optional<size_t> found;  // the index of the block found; none: EFI_NOT_FOUND
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class FindConfigBlockTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindConfigBlockTest, FindsTheFirstBlockThatFitsOrNothing) {
  const LookupCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.table.Bytes();
  emu::GuardedBuffer table(bytes.size(), 1);
  std::memcpy(table.data(), bytes.data(), bytes.size());

  VOID* block = kUntouched;
  const EFI_STATUS status = FindConfigBlock(table.data(), &kWanted, &block);

  if (c.found) {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(block, table.data() + kFirstBlockAt + c.table.OffsetOf(*c.found));
  } else {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(block, kUntouched);
  }
  EXPECT_EQ(std::vector<uint8_t>(table.data(), table.data() + table.size()), bytes) << "the table is read only";
}

std::vector<LookupCase> LookupCases() {
  return {
      {"AtOffsetZero", TableBuilder().Block(kWanted).Block(kOther), 0},
      {"AfterOthers", TableBuilder().Block(kOther, 20).Block(kOther, 0).Block(kWanted, 44), 2},
      {"LastByteOfTable", TableBuilder().Block(kOther, 3).Block(kWanted, 0), 1},
      {"DuplicateFirstWins", TableBuilder().Block(kOther).Block(kWanted, 4).Block(kWanted, 4), 1},
      {"Absent", TableBuilder().Block(kOther).Block(kOther), std::nullopt},
      // A count of 0 reads no block: the table is nothing but its 36-byte header.
      {"CountZero", TableBuilder().TotalSize(0x100), std::nullopt},
      {"CountZeroWithBlocks", TableBuilder().Block(kWanted).Count(0), std::nullopt},
      {"CountBelowBlocks", TableBuilder().Block(kOther).Block(kWanted).Count(1), std::nullopt},
      // More blocks counted than the table holds: the walk stops where the table ends.
      {"CountBeyondBlocks", TableBuilder().Block(kOther).Block(kOther).Count(5), std::nullopt},
      {"CountMaximal", TableBuilder().Block(kOther).Count(0xFFFF), std::nullopt},
      // The size field ends the table before a block that is physically there.
      {"BlockBeyondTotal", TableBuilder().Block(kOther).Block(kWanted).TotalSize(kFirstBlockAt + kBlockHeaderBytes + 8),
       std::nullopt},
      // A block whose header would cross the table's end is not read, not even its GUID.
      {"HeaderCrossesTotal", TableBuilder().Block(kOther, 0).Tail(kBlockHeaderBytes - 1).Count(2), std::nullopt},
      {"HeaderCrossesByOneByte",
       TableBuilder().Block(kOther).Block(kWanted, 0).TotalSize(kFirstBlockAt + 2 * kBlockHeaderBytes + 8 - 1),
       std::nullopt},
      {"HeaderFillsTableExactly", TableBuilder().Block(kOther).Block(kWanted, 0), 1},
      {"TotalBelowHeader", TableBuilder().Block(kWanted).TotalSize(0), std::nullopt},
      {"TotalIsHeaderOnly", TableBuilder().Block(kWanted).TotalSize(kFirstBlockAt), std::nullopt},
      // A block claiming no bytes is read again and again; the 16-bit count still ends it.
      {"ZeroSizeBlockMaximalCount", TableBuilder().Block(kOther, 8, 0).Count(0xFFFF), std::nullopt},
      {"ZeroSizeBlockHidesLater", TableBuilder().Block(kOther, 8, 0).Block(kWanted).Count(0xFFFF), std::nullopt},
      // A block claiming the largest size throws the next start far beyond the table.
      {"HugeBlockSize", TableBuilder().Block(kOther, 8, 0xFFFF).Block(kWanted).Count(2), std::nullopt},
      // A block size shorter than its header still steps to where the size says.
      {"ShortBlockSize", TableBuilder().Block(kOther, 0, 8).Tail(16).Block(kWanted).Count(2), std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Tables, FindConfigBlockTest, ::testing::ValuesIn(LookupCases()),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(FindConfigBlock, FindsEachBlockOfAFullTable) {
  const EFI_GUID names[] = {kOther, kWanted, GraphicsConfigBlockGuid, SiliconPolicyPpiGuid};
  TableBuilder builder;
  for (size_t i = 0; i < 4; ++i) {
    builder.Block(names[i], 4 + 12 * i);
  }
  const std::vector<uint8_t> bytes = builder.Bytes();
  emu::GuardedBuffer table(bytes.size(), 1);
  std::memcpy(table.data(), bytes.data(), bytes.size());

  for (size_t i = 0; i < 4; ++i) {
    VOID* block = kUntouched;
    ASSERT_EQ(FindConfigBlock(table.data(), &names[i], &block), EFI_SUCCESS) << i;
    EXPECT_EQ(block, table.data() + kFirstBlockAt + builder.OffsetOf(i)) << i;
  }
}

TEST(FindConfigBlock, UnalignedTable) {
  const std::vector<uint8_t> bytes = TableBuilder().Block(kOther, 5).Block(kWanted, 3).Bytes();
  for (size_t shift = 1; shift < 4; ++shift) {
    emu::GuardedBuffer table(bytes.size() + shift, 1);
    std::memcpy(table.data() + shift, bytes.data(), bytes.size());
    VOID* block = kUntouched;
    ASSERT_EQ(FindConfigBlock(table.data() + shift, &kWanted, &block), EFI_SUCCESS) << shift;
    EXPECT_EQ(block, table.data() + shift + kFirstBlockAt + kBlockHeaderBytes + 5) << shift;
  }
}

}  // namespace
