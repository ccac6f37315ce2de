// PatchBoardPorts against the board table's row text: every row and sub-id variant, the ids
// that select nothing, OR versus store on the flag bytes, and idempotence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/board_ports.h"
#include "emu/guarded_buffer.h"
#include "tests/display/board_reference.h"

namespace {

using displaytest::Change;
using displaytest::ExpectedChanges;

constexpr size_t kSlotBytes = 40;  // a record plus a gap that must stay as it is
constexpr size_t kSlots = 8;
// Records sit out of order in the buffer, so only the references handed over locate them.
constexpr size_t kSlotOfRecord[8] = {3, 0, 7, 1, 5, 2, 6, 4};

constexpr uint16_t kSubIds[] = {0, 96, 97, 102, 103, 104, 105, 0x0160, 0x0166, 0xFFFF};

// Eight records in guarded memory with recognisable bytes: device types, ports and AUX
// channels the table never writes, and flag bytes chosen so that a store and an OR differ.
class RecordSet {
 public:
  explicit RecordSet(uint8_t flagBytes) : memory_(kSlots * kSlotBytes, 1) {
    for (size_t i = 0; i < memory_.size(); ++i) {
      memory_.data()[i] = static_cast<uint8_t>(0x11 * (i / kSlotBytes) + 0x3B * (i % kSlotBytes) + 5);
    }
    for (size_t k = 0; k < 8; ++k) {
      records_[k] = memory_.data() + kSlotOfRecord[k] * kSlotBytes;
      const uint16_t type = static_cast<uint16_t>(0x1200 + 0x11 * k);
      records_[k][displaytest::kTypeAt] = static_cast<uint8_t>(type);
      records_[k][displaytest::kTypeAt + 1] = static_cast<uint8_t>(type >> 8);
      records_[k][displaytest::kPortAt] = 0x03;
      records_[k][displaytest::kAuxAt] = static_cast<uint8_t>(0x41 + k);
      records_[k][displaytest::kLspconAt] = flagBytes;
      records_[k][displaytest::kTypeCAt] = flagBytes;
    }
  }

  UINT8* const (&records() const)[8] { return records_; }
  std::vector<uint8_t> Bytes() const { return {memory_.data(), memory_.data() + memory_.size()}; }
  size_t OffsetOf(size_t record) const { return kSlotOfRecord[record] * kSlotBytes; }

 private:
  emu::GuardedBuffer memory_;
  UINT8* records_[8];
};

// Board information exactly as long as the fields read, so any read past them faults.
class BoardInfo {
 public:
  BoardInfo(uint16_t boardId, uint16_t subId) : memory_(220, 1) {
    for (size_t i = 0; i < memory_.size(); ++i) {
      memory_.data()[i] = static_cast<uint8_t>(0xB0 + i);
    }
    memory_.data()[216] = static_cast<uint8_t>(boardId);
    memory_.data()[217] = static_cast<uint8_t>(boardId >> 8);
    memory_.data()[218] = static_cast<uint8_t>(subId);
    memory_.data()[219] = static_cast<uint8_t>(subId >> 8);
  }
  const VOID* data() const { return memory_.data(); }

 private:
  emu::GuardedBuffer memory_;
};

// `before` with `changes` applied, as bytes laid out like the record set.
std::vector<uint8_t> Applied(const RecordSet& set, std::vector<uint8_t> before, const std::vector<Change>& changes) {
  uint8_t* records[8];
  for (size_t k = 0; k < 8; ++k) {
    records[k] = before.data() + set.OffsetOf(k);
  }
  displaytest::ApplyChanges(records, changes);
  return before;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Field by field first, so a failure names the record and field, then every other byte.
void ExpectRecordsEqual(const RecordSet& set, const std::vector<uint8_t>& actual,
                        const std::vector<uint8_t>& expected) {
  for (size_t k = 0; k < 8; ++k) {
    const uint8_t* a = actual.data() + set.OffsetOf(k);
    const uint8_t* e = expected.data() + set.OffsetOf(k);
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_EQ(Le16(a + displaytest::kTypeAt), Le16(e + displaytest::kTypeAt)) << "device type";
    EXPECT_EQ(a[displaytest::kPortAt], e[displaytest::kPortAt]) << "port";
    EXPECT_EQ(a[displaytest::kLspconAt], e[displaytest::kLspconAt]) << "LSPCON flag byte";
    EXPECT_EQ(a[displaytest::kAuxAt], e[displaytest::kAuxAt]) << "AUX channel";
    EXPECT_EQ(a[displaytest::kTypeCAt], e[displaytest::kTypeCAt]) << "Type-C flag byte";
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i], expected[i]) << "byte " << i << " (slot " << i / kSlotBytes << ", offset " << i % kSlotBytes
                                      << ")";
  }
}

std::vector<uint16_t> AllBoardIds() {
  std::vector<uint16_t> ids = displaytest::ListedBoardIds();
  const std::vector<uint16_t> unlisted = displaytest::UnlistedBoardIds();
  ids.insert(ids.end(), unlisted.begin(), unlisted.end());
  return ids;
}

// Every sub-id and both flag-byte starting values (0xA2 has bits 0 and 2 clear, 0x5D has both
// set: OR keeps the other bits either way) for one board id.
constexpr uint8_t kFlagStarts[] = {0xA2, 0x5D};

class BoardRowTest : public testing::TestWithParam<uint16_t> {};

// One pass over every sub-id and flag start: the row's changes exactly, then the same records
// again after a second application.
TEST_P(BoardRowTest, ChangesExactlyTheRowFieldsAndAgainNothing) {
  const uint16_t boardId = GetParam();
  for (uint16_t subId : kSubIds) {
    for (uint8_t flags : kFlagStarts) {
      SCOPED_TRACE("sub-id " + std::to_string(subId) + ", flag bytes " + std::to_string(flags));
      RecordSet set(flags);
      const BoardInfo info(boardId, subId);
      const std::vector<uint8_t> before = set.Bytes();

      PatchBoardPorts(set.records(), info.data());

      const std::vector<uint8_t> once = set.Bytes();
      ExpectRecordsEqual(set, once, Applied(set, before, ExpectedChanges(boardId, subId)));
      for (size_t k : {0u, 5u, 6u, 7u}) {
        EXPECT_EQ(0, std::memcmp(once.data() + set.OffsetOf(k), before.data() + set.OffsetOf(k), kSlotBytes))
            << "record " << k << " is never written";
      }

      PatchBoardPorts(set.records(), info.data());
      SCOPED_TRACE("applied twice");
      ExpectRecordsEqual(set, set.Bytes(), once);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBoardId, BoardRowTest, testing::ValuesIn(AllBoardIds()),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                           return "Board" + std::to_string(info.param);
                         });

// The documented edge cases, with their changes written out by hand. They pin the data-driven
// reference above as much as the module.
struct SpelledOutCase {
  const char* name;
  uint16_t boardId;
  uint16_t subId;
  std::vector<Change> changes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SpelledOutCase& c, std::ostream* os) { *os << c.name; }

class SpelledOutTest : public testing::TestWithParam<SpelledOutCase> {};

TEST_P(SpelledOutTest, MatchesTheHandWrittenChanges) {
  const SpelledOutCase& c = GetParam();
  RecordSet set(0xA2);
  const BoardInfo info(c.boardId, c.subId);
  const std::vector<uint8_t> before = set.Bytes();
  const std::vector<uint8_t> expected = Applied(set, before, c.changes);
  ASSERT_EQ(Applied(set, before, ExpectedChanges(c.boardId, c.subId)), expected) << "reference disagrees";

  PatchBoardPorts(set.records(), info.data());

  ExpectRecordsEqual(set, set.Bytes(), expected);
}

using displaytest::AuxC;
using displaytest::Lspcon;
using displaytest::PortC;
using displaytest::Type;
using displaytest::TypeC;

INSTANTIATE_TEST_SUITE_P(
    DocumentedEdges, SpelledOutTest,
    testing::Values(
        SpelledOutCase{
            "Board66Sub103ChangesRecords123", 66, 103, {Lspcon(1), Type(2, 0x60D6), AuxC(2), PortC(2), TypeC(3)}},
        SpelledOutCase{"Board66Sub102", 66, 102, {Lspcon(1), Type(2, 0x60D6), AuxC(2), PortC(2), TypeC(3)}},
        SpelledOutCase{"Board66Sub105", 66, 105, {Lspcon(1), Type(2, 0x60D6), AuxC(2), PortC(2), TypeC(3)}},
        SpelledOutCase{"Board66Sub104ChangesNothing", 66, 104, {}},
        SpelledOutCase{"Board66Sub101ChangesNothing", 66, 101, {}},
        SpelledOutCase{"Board66SubHighByteSetChangesNothing", 66, 0x0167, {}},
        SpelledOutCase{"Board4Sub96SetsTypeC", 4, 96, {Type(2, 0x60D6), AuxC(2), PortC(2), TypeC(2), Type(3, 0)}},
        SpelledOutCase{"Board4Sub97NoTypeC", 4, 97, {Type(2, 0x60D6), AuxC(2), PortC(2), Type(3, 0)}},
        SpelledOutCase{"Board19SubHighByte96NoTypeC", 19, 0x0160, {Type(2, 0x60D6), AuxC(2), PortC(2), Type(3, 0)}},
        SpelledOutCase{"Board32KeepsPort", 32, 96, {Type(2, 0x60D6), AuxC(2), Type(3, 0)}},
        SpelledOutCase{"Board67", 67, 0, {Type(2, 0x60D6), AuxC(2), Lspcon(2)}},
        SpelledOutCase{"Board81", 81, 103, {Type(2, 0x60D6), AuxC(2), Lspcon(2)}},
        SpelledOutCase{"Board68", 68, 0, {Type(4, 0x68C6)}}, SpelledOutCase{"Board72", 72, 96, {TypeC(1)}},
        SpelledOutCase{"Board97", 97, 0, {TypeC(1), Type(2, 0x60D6), AuxC(2), Type(3, 0)}},
        SpelledOutCase{"Board98", 98, 103, {TypeC(1), Type(2, 0x60D6), AuxC(2), Type(3, 0)}},
        SpelledOutCase{"Board12InsideThreeToNineteenButUnlisted", 12, 96, {}},
        SpelledOutCase{"Board0xFFFF", 0xFFFF, 0xFFFF, {}}, SpelledOutCase{"Board0x0103LowByteOnly", 0x0103, 96, {}}),
    [](const testing::TestParamInfo<SpelledOutCase>& info) { return std::string(info.param.name); });

}  // namespace
