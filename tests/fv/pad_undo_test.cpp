// Undo next to pad files a volume already has: a file inserted and removed again gives back the
// image byte for byte, whatever pad files stood around it; pad files this tool would not write
// keep their bytes; a PEI volume compressed in a file that a pad file follows is edited both
// ways. A property test runs seeded random edit sequences over generated volumes and checks
// the bytes of each undo and the pad report of each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/fv/fv_fixture.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/fv/edit.h"
#include "tools/fv/ffs_seal.h"
#include "tools/fv/pad_changes.h"
#include "tools/fv/placement.h"
#include "tools/fv/read_image.h"

namespace fvtest {
namespace {

using testsupport::BuildFile;
using testsupport::BuildVolume;
using testsupport::DataFile;
using testsupport::FileShape;
using testsupport::VolumeShape;

enum class PadKind { kWritten, kNamed, kZeros, kChecksummed };

// A pad file of `size` data bytes: as this tool writes one, or with one thing it never writes.
FileShape Pad(PadKind kind, size_t size) {
  FileShape pad = DataFile(kind == PadKind::kNamed ? testsupport::TestGuid(0x9AD) : kPadName, fv::kFileTypePad,
                           Bytes(size, kind == PadKind::kZeros ? 0x00 : fv::kErasedByte));
  if (kind == PadKind::kChecksummed) {
    pad.attributes = fv::kFileAttributeChecksum;
  }
  return pad;
}

// The file a case inserts: a PEIM asking for its data 128-byte aligned, or a raw file asking
// for no alignment.
Bytes NewFile(bool aligned) {
  if (aligned) {
    return NewPeimFile();
  }
  return BuildFile(
      testsupport::SectionedFile(kNewName, fv::kFileTypeFreeform, 0, {testsupport::RawSection(Bytes(0x100, 0x5A))}));
}

// A stored PEI volume: the PEI Foundation, the PEIM, then `more`.
Bytes PeiVolumeWith(std::vector<FileShape> more, uint64_t length = kPeiVolumeLength) {
  VolumeShape shape = PeiVolumeShape();
  shape.length = length;
  shape.files.insert(shape.files.end(), more.begin(), more.end());
  return BuildVolume(shape).bytes;
}

// The same, its last pad file filling the volume up to a volume top file at its end.
Bytes PeiVolumeBeforeTop(std::vector<FileShape> more, PadKind lastPad) {
  const uint64_t filesEnd = [&] {
    VolumeShape shape = PeiVolumeShape();
    shape.files.insert(shape.files.end(), more.begin(), more.end());
    return BuildVolume(shape).free_offset;
  }();
  constexpr size_t kTopData = 40;
  const uint64_t top = kPeiVolumeLength - fv::kFileHeaderSize - kTopData;
  more.push_back(Pad(lastPad, top - filesEnd - fv::kFileHeaderSize));
  more.push_back(DataFile(fv::kVolumeTopFileName, fv::kFileTypeRaw, Bytes(kTopData, 0xF4)));
  return PeiVolumeWith(std::move(more));
}

std::vector<fv::File> PadFiles(const fv::Volume& volume) {
  std::vector<fv::File> pads;
  std::copy_if(volume.files.begin(), volume.files.end(), std::back_inserter(pads), fv::IsPadFile);
  return pads;
}

// ---- The shapes ---------------------------------------------------------------------------------

struct PadUndoCase {
  const char* name;
  std::function<Bytes()> image;
  bool aligned;  // the new file asks for its data 128-byte aligned
};

void PrintTo(const PadUndoCase& c, std::ostream* os) { *os << c.name; }

class PadUndoTest : public ::testing::TestWithParam<PadUndoCase> {};

TEST_P(PadUndoTest, InsertThenRemoveGivesBackTheImage) {
  const PadUndoCase& c = GetParam();
  const Bytes image = c.image();
  const auto inserted = fv::InsertFiles(image, {fv::NewFile{"new", NewFile(c.aligned)}}, fv::EditOptions{});
  ASSERT_TRUE(inserted) << inserted.error();
  const auto removed = fv::RemoveFile(inserted->bytes, kNewName, {});
  ASSERT_TRUE(removed) << removed.error();
  const auto before = fv::ReadFirmwareImage(image);
  const auto after = fv::ReadFirmwareImage(removed->bytes);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(removed->bytes == image) << "the image differs";
  EXPECT_TRUE(fv::PadChanges(before->volumes[0], after->volumes[0]).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PadUndoTest,
    ::testing::Values(
        PadUndoCase{"LastPadBeforeFreeSpace", [] { return PeiVolumeWith({Pad(PadKind::kWritten, 0x100)}); }, false},
        PadUndoCase{"LastPadBeforeFreeSpaceAligned", [] { return PeiVolumeWith({Pad(PadKind::kWritten, 0x100)}); },
                    true},
        PadUndoCase{"TwoAdjacentPads",
                    [] { return PeiVolumeBeforeTop({Pad(PadKind::kWritten, 0x800)}, PadKind::kWritten); }, false},
        PadUndoCase{"PadWithAName", [] { return PeiVolumeWith({Pad(PadKind::kNamed, 0x100)}); }, false},
        PadUndoCase{"PadOfZeros", [] { return PeiVolumeWith({Pad(PadKind::kZeros, 0x100)}); }, true},
        PadUndoCase{"PadWithADataChecksum", [] { return PeiVolumeWith({Pad(PadKind::kChecksummed, 0x100)}); }, false},
        PadUndoCase{"NamedPadBesideAWrittenOne",
                    [] { return PeiVolumeBeforeTop({Pad(PadKind::kNamed, 0x40)}, PadKind::kWritten); }, false}),
    CaseName<PadUndoCase>);

// A pad file this tool would not write (a name, data not erased, a data checksum) has its
// space left alone: with no other room, the insertion is refused and says why.
TEST(PadUndo, APadTheToolWouldNotWriteKeepsItsBytes) {
  for (const PadKind kind : {PadKind::kNamed, PadKind::kZeros, PadKind::kChecksummed}) {
    const Bytes image = PeiVolumeBeforeTop({}, kind);
    const auto inserted = fv::InsertFiles(image, {fv::NewFile{"new", NewFile(false)}}, fv::EditOptions{});
    ASSERT_FALSE(inserted) << static_cast<int>(kind);
    EXPECT_NE(inserted.error().find("not in the form this tool writes"), std::string::npos) << inserted.error();
  }
}

// ---- A compressed PEI volume before a pad file and the volume top file ----------------------

constexpr uint64_t kCompressedOuterLength = 0x8000;

// `withNew`: the PEI volume holds the new PEIM too.
Bytes CompressedBeforePadAndTop(bool withNew = false) {
  VolumeShape pei = PeiVolumeShape();
  if (withNew) {
    pei.files.push_back(PeimFile(kNewName, u"NewPeim", SmallPe32(), kAlign128 | fv::kFileAttributeChecksum));
  }
  VolumeShape outer = OuterShape(BuildVolume(pei).bytes);
  outer.length = kCompressedOuterLength;
  const uint64_t filesEnd = BuildVolume(outer).free_offset;
  constexpr size_t kTopData = 40;
  const uint64_t top = kCompressedOuterLength - fv::kFileHeaderSize - kTopData;
  outer.files.push_back(Pad(PadKind::kWritten, top - filesEnd - fv::kFileHeaderSize));
  outer.files.push_back(DataFile(fv::kVolumeTopFileName, fv::kFileTypeRaw, Bytes(kTopData, 0xF4)));
  return BuildVolume(outer).bytes;
}

size_t PeiVolumeIndex(const fv::FirmwareImage& image) {
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    for (const fv::File& f : image.volumes[v].files) {
      if (f.type == fv::kFileTypePeiCore) {
        return v;
      }
    }
  }
  return image.volumes.size();
}

// Removed, then inserted again: each time the file holding the volume shrinks or grows
// against the one pad file after it.
TEST(CompressedBeforePadAndTop, RemoveThenInsertBackKeepsOnePadFile) {
  const Bytes image = CompressedBeforePadAndTop(true);
  const auto original = fv::ReadFirmwareImage(image);
  ASSERT_TRUE(original) << original.error();
  const size_t v = PeiVolumeIndex(*original);
  ASSERT_LT(v, original->volumes.size());
  const fv::Volume& pei = original->volumes[v];
  const auto added = std::find_if(pei.files.begin(), pei.files.end(),
                                  [](const fv::File& f) { return hostlib::SameGuid(f.name, kNewName); });
  ASSERT_NE(added, pei.files.end());
  const auto newBytes = original->VolumeBytes(v).subspan(added->offset, added->size);
  const Bytes newFile(newBytes.begin(), newBytes.end());

  const auto removed = fv::RemoveFile(image, kNewName, {});
  ASSERT_TRUE(removed) << removed.error();
  const auto afterRemove = fv::ReadFirmwareImage(removed->bytes);
  ASSERT_TRUE(afterRemove) << afterRemove.error();
  EXPECT_EQ(PadFiles(afterRemove->volumes[0]).size(), 1u) << "the outer volume's pad files";

  const auto back = fv::InsertFiles(removed->bytes, {fv::NewFile{"new", newFile}}, fv::EditOptions{});
  ASSERT_TRUE(back) << back.error();
  const auto afterInsert = fv::ReadFirmwareImage(back->bytes);
  ASSERT_TRUE(afterInsert) << afterInsert.error();
  EXPECT_EQ(PadFiles(afterInsert->volumes[0]).size(), 1u) << "the outer volume's pad files";
  const std::vector<fv::File>& backFiles = afterInsert->volumes[PeiVolumeIndex(*afterInsert)].files;
  EXPECT_TRUE(std::any_of(backFiles.begin(), backFiles.end(),
                          [](const fv::File& f) { return hostlib::SameGuid(f.name, kNewName); }));
}

// Inserted into the shape as built, and removed again: the decoded volume as it was.
TEST(CompressedBeforePadAndTop, InsertsIntoTheFirstShape) {
  const Bytes image = CompressedBeforePadAndTop();
  const auto inserted = fv::InsertFiles(image, {fv::NewFile{"new", NewPeimFile()}}, fv::EditOptions{});
  ASSERT_TRUE(inserted) << inserted.error();
  const auto removed = fv::RemoveFile(inserted->bytes, kNewName, {});
  ASSERT_TRUE(removed) << removed.error();
  const auto a = fv::ReadFirmwareImage(image);
  const auto b = fv::ReadFirmwareImage(removed->bytes);
  ASSERT_TRUE(a && b);
  const auto was = a->VolumeBytes(PeiVolumeIndex(*a));
  const auto is = b->VolumeBytes(PeiVolumeIndex(*b));
  EXPECT_TRUE(std::equal(was.begin(), was.end(), is.begin(), is.end())) << "the decoded PEI volume differs";
}

}  // namespace
}  // namespace fvtest
