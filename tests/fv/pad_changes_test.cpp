// What an edit did to a volume's pad files, told from the volume before and after: each case
// one edit's shape, the volumes written out as their files' places.
#include "tools/fv/pad_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fv/fv_fixture.h"
#include "tools/common/hex_text.h"

namespace fvtest {
namespace {

struct Placed {
  uint64_t offset;
  uint64_t size;
  bool pad;
};

constexpr uint64_t kLength = 0x1000;

fv::Volume VolumeOf(const std::vector<Placed>& files, uint64_t freeOffset) {
  fv::Volume volume;
  volume.length = kLength;
  volume.free_offset = freeOffset;
  for (const Placed& placed : files) {
    fv::File file;
    file.offset = placed.offset;
    file.size = placed.size;
    file.type = placed.pad ? fv::kFileTypePad : fv::kFileTypePeim;
    volume.files.push_back(file);
  }
  return volume;
}

const char* KindWord(fv::PadChangeKind kind) {
  switch (kind) {
    case fv::PadChangeKind::kCreated:
      return "created";
    case fv::PadChangeKind::kGrown:
      return "grown";
    case fv::PadChangeKind::kShrunk:
      return "shrunk";
    case fv::PadChangeKind::kMoved:
      return "moved";
    case fv::PadChangeKind::kFolded:
      return "folded";
    case fv::PadChangeKind::kFilled:
      break;
  }
  return "filled";
}

std::string SpanText(const std::optional<fv::PadSpan>& span) {
  return span ? hostlib::Hex(span->size) + "@" + hostlib::Hex(span->offset) : "-";
}

// "grown 0x18@0x100 -> 0x700@0x100", "folded 0x500@0x300 -> pad 0x100".
std::string Text(const fv::PadChange& change) {
  std::string text = std::string(KindWord(change.kind)) + " " + SpanText(change.before) + " -> ";
  switch (change.into) {
    case fv::PadDestination::kNone:
      return text + SpanText(change.after);
    case fv::PadDestination::kPadFile:
      return text + "pad " + hostlib::Hex(change.into_offset);
    case fv::PadDestination::kFile:
      return text + "file " + hostlib::Hex(change.into_offset);
    case fv::PadDestination::kFreeSpace:
      break;
  }
  return text + "free";
}

struct PadCase {
  std::string name;
  std::vector<Placed> before;
  uint64_t free_before;
  std::vector<Placed> after;
  uint64_t free_after;
  std::vector<std::string> changes;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

class PadChangesTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadChangesTest, NamesEachPadFileTheEditMoved) {
  const PadCase& c = GetParam();
  std::vector<std::string> got;
  for (const fv::PadChange& change :
       fv::PadChanges(VolumeOf(c.before, c.free_before), VolumeOf(c.after, c.free_after))) {
    got.push_back(Text(change));
  }
  EXPECT_EQ(got, c.changes);
}

// A volume with a file at 0x0; "top" a file ending the volume, as a volume top file does.
constexpr Placed kFirst = {0x0, 0x100, false};
constexpr Placed kTop = {0x800, 0x800, false};

INSTANTIATE_TEST_SUITE_P(
    Edits, PadChangesTest,
    ::testing::Values(PadCase{"NothingMoved",
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {}},
                      // An insertion into free space whose alignment leaves a gap before the file.
                      PadCase{"GapBeforeAFileInFreeSpace",
                              {kFirst},
                              0x100,
                              {kFirst, {0x100, 0x68, true}, {0x168, 0x98, false}},
                              0x200,
                              {"created - -> 0x68@0x100"}},
                      // An insertion into a pad file's space: a gap pad file at its start, the rest after the file.
                      PadCase{"SplitAroundAFile",
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x18, true}, {0x118, 0x1E8, false}, {0x300, 0x500, true}, kTop},
                              kLength,
                              {"shrunk 0x700@0x100 -> 0x18@0x100", "created - -> 0x500@0x300"}},
                      PadCase{"ShrunkFromTheFront",
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x200, false}, {0x300, 0x500, true}, kTop},
                              kLength,
                              {"shrunk 0x700@0x100 -> 0x500@0x300"}},
                      PadCase{"FilledByAFile",
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x700, false}, kTop},
                              kLength,
                              {"filled 0x700@0x100 -> file 0x100"}},
                      // A removal between pad files: the one before takes the file's space and the one after.
                      PadCase{"RemovalFoldsBothNeighbours",
                              {kFirst, {0x100, 0x18, true}, {0x118, 0x1E8, false}, {0x300, 0x500, true}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {"grown 0x18@0x100 -> 0x700@0x100", "folded 0x500@0x300 -> pad 0x100"}},
                      // A removal of the last file: its gap pad file goes back to the free space.
                      PadCase{"RemovalGivesTheGapBackToTheFreeSpace",
                              {kFirst, {0x100, 0x68, true}, {0x168, 0x98, false}},
                              0x200,
                              {kFirst},
                              0x100,
                              {"folded 0x68@0x100 -> free"}},
                      PadCase{"RemovedFileBecomesAPadFile",
                              {kFirst, {0x100, 0x100, false}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {"created - -> 0x700@0x100"}},
                      // A file removed after a pad file, with none after it: the pad file grows over it.
                      PadCase{"PadFileGrowsOverTheFileAfterIt",
                              {kFirst, {0x100, 0x100, true}, {0x200, 0x600, false}, kTop},
                              kLength,
                              {kFirst, {0x100, 0x700, true}, kTop},
                              kLength,
                              {"grown 0x100@0x100 -> 0x700@0x100"}}),
    CaseName<PadCase>);

}  // namespace
}  // namespace fvtest
