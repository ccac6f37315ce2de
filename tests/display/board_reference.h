// The board table restated as data, straight from its row text, and a byte-level applier of
// its changes. The expected records of every case are built from this, never from the
// module's own helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace displaytest {

// Child-device record bytes the board table may touch.
constexpr size_t kTypeAt = 2;        // u16, stored whole
constexpr size_t kPortAt = 16;       // u8, stored whole
constexpr size_t kLspconAt = 23;     // u8 flags, bit 2 ORed in
constexpr size_t kAuxAt = 25;        // u8, stored whole
constexpr size_t kTypeCAt = 33;      // u8 flags, bit 0 ORed in
constexpr size_t kRecordBytes = 34;  // the least record that holds every field above

enum class Field { DeviceType, Port, Aux, Lspcon, TypeC };

struct Change {
  int record;
  Field field;
  uint16_t type = 0;  // DeviceType only

  bool operator==(const Change&) const = default;
};

inline Change Type(int record, uint16_t value) { return {record, Field::DeviceType, value}; }
inline Change PortC(int record) { return {record, Field::Port}; }
inline Change AuxC(int record) { return {record, Field::Aux}; }
inline Change Lspcon(int record) { return {record, Field::Lspcon}; }
inline Change TypeC(int record) { return {record, Field::TypeC}; }

// One change of a row, applied only for the listed sub-ids when there are any.
struct Step {
  Change change;
  std::vector<uint16_t> onlyForSubIds;
};

struct BoardRow {
  std::vector<uint16_t> boardIds;
  std::vector<Step> steps;
};

// "DP++ on record n": device type 0x60D6, then AUX channel C.
inline std::vector<Step> DualMode(int record, std::vector<uint16_t> only = {}) {
  return {{Type(record, 0x60D6), only}, {AuxC(record), only}};
}

inline std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

inline const std::vector<BoardRow>& BoardRows() {
  static const std::vector<uint16_t> kRow66SubIds = {102, 103, 105};
  static const std::vector<BoardRow> rows = {
      {{3, 4, 5, 7, 11, 19}, Join({DualMode(2), {{PortC(2), {}}, {TypeC(2), {96}}, {Type(3, 0x0000), {}}}})},
      {{32}, Join({DualMode(2), {{Type(3, 0x0000), {}}}})},
      {{66},
       Join({{{Lspcon(1), kRow66SubIds}},
             DualMode(2, kRow66SubIds),
             {{PortC(2), kRow66SubIds}, {TypeC(3), kRow66SubIds}}})},
      {{67, 81}, Join({DualMode(2), {{Lspcon(2), {}}}})},
      {{68}, {{Type(4, 0x68C6), {}}}},
      {{72}, {{TypeC(1), {}}}},
      {{97, 98}, Join({{{TypeC(1), {}}}, DualMode(2), {{Type(3, 0x0000), {}}}})},
  };
  return rows;
}

inline std::vector<uint16_t> ListedBoardIds() {
  std::vector<uint16_t> ids;
  for (const BoardRow& row : BoardRows()) {
    ids.insert(ids.end(), row.boardIds.begin(), row.boardIds.end());
  }
  return ids;
}

// Ids that select no row: the documented ones, the gaps inside 3..19 that the row text's
// "3-19" might suggest, and ids whose low byte alone would match a row.
inline std::vector<uint16_t> UnlistedBoardIds() {
  return {0,  1,  2,  6,  8,  9,  10, 12, 13,     14,     15,     16,     17,     18,    20,
          31, 33, 65, 69, 71, 73, 96, 99, 0x0103, 0x0142, 0x0161, 0x4200, 0xFF04, 0xFFFF};
}

inline std::vector<Change> ExpectedChanges(uint16_t boardId, uint16_t subId) {
  for (const BoardRow& row : BoardRows()) {
    for (uint16_t id : row.boardIds) {
      if (id != boardId) {
        continue;
      }
      std::vector<Change> changes;
      for (const Step& step : row.steps) {
        bool applies = step.onlyForSubIds.empty();
        for (uint16_t only : step.onlyForSubIds) {
          applies |= only == subId;
        }
        if (applies) {
          changes.push_back(step.change);
        }
      }
      return changes;
    }
  }
  return {};
}

inline void ApplyChange(uint8_t* const records[8], const Change& change) {
  uint8_t* r = records[change.record];
  switch (change.field) {
    case Field::DeviceType:
      r[kTypeAt] = static_cast<uint8_t>(change.type & 0xFF);
      r[kTypeAt + 1] = static_cast<uint8_t>(change.type >> 8);
      break;
    case Field::Port:
      r[kPortAt] = 8;
      break;
    case Field::Aux:
      r[kAuxAt] = 0x20;
      break;
    case Field::Lspcon:
      r[kLspconAt] |= 0x04;
      break;
    case Field::TypeC:
      r[kTypeCAt] |= 0x01;
      break;
  }
}

inline void ApplyChanges(uint8_t* const records[8], const std::vector<Change>& changes) {
  for (const Change& change : changes) {
    ApplyChange(records, change);
  }
}

}  // namespace displaytest
