// Seeded random edits over generated stored volumes that already have pad files of every form:
// each insertion removed again gives back the image byte for byte (unless the one shape the
// bytes cannot tell apart: an existing pad file just where the insertion would have made
// one), and every step's pad report names each pad file that changed and only those. A failure
// names its seed and step, which replay it.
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

using testsupport::BuildVolume;
using testsupport::DataFile;
using testsupport::FileShape;
using testsupport::VolumeShape;

// The value 1 in the attributes' data-alignment field. RawFile picks among no alignment, this, and
// kAlign128.
constexpr uint8_t kAlign16 = 1 << fv::kFileAttributeAlignmentShift;

// Both bounds are inclusive: Pick(rng, 0, 2) yields 0, 1 or 2.
uint64_t Pick(std::mt19937& rng, uint64_t low, uint64_t high) {
  return std::uniform_int_distribution<uint64_t>(low, high)(rng);
}

// Kind 0 is a pad file as the tool writes it (pad name, erased data). Kinds 1 to 3 each change one
// thing: a different name, zero data, or the data-checksum attribute. The data runs from 0 to
// 0x200 bytes in steps of 8.
FileShape RandomPad(std::mt19937& rng) {
  const uint64_t kind = Pick(rng, 0, 3);
  FileShape pad = DataFile(kind == 1 ? testsupport::TestGuid(0x9AD) : kPadName, fv::kFileTypePad,
                           Bytes(Pick(rng, 0, 0x40) * 8, kind == 2 ? 0x00 : fv::kErasedByte));
  if (kind == 3) {
    pad.attributes = fv::kFileAttributeChecksum;
  }
  return pad;
}

// All three random draws come from the one seeded generator, so each seed reproduces the same
// alignments and section sizes and contents.
Bytes RawFile(const EFI_GUID& name, std::mt19937& rng) {
  const uint8_t alignments[] = {0, kAlign16, kAlign128};
  return testsupport::BuildFile(testsupport::SectionedFile(
      name, fv::kFileTypeFreeform, alignments[Pick(rng, 0, 2)],
      {testsupport::RawSection(Bytes(Pick(rng, 1, 0x300), static_cast<uint8_t>(Pick(rng, 0, 255))))}));
}

// The PEI Foundation, the PEIM, then raw files and pad files; free space of a random size after.
Bytes RandomVolume(std::mt19937& rng) {
  // Names 0x100 + i never meet the inserted names 0x200 + step, because there are at most six of
  // them.
  VolumeShape shape = PeiVolumeShape();
  const uint64_t count = Pick(rng, 1, 6);
  for (uint64_t i = 0; i < count; ++i) {
    if (Pick(rng, 0, 1) == 0) {
      shape.files.push_back(RandomPad(rng));
    } else {
      shape.files.push_back(testsupport::SectionedFile(testsupport::TestGuid(0x100 + static_cast<uint32_t>(i)),
                                                       fv::kFileTypeFreeform, 0,
                                                       {testsupport::RawSection(Bytes(Pick(rng, 1, 0x200), 0x3C))}));
    }
  }
  shape.length = 0x10000;
  // A first build at 0x10000 bytes only finds where the files end. The second sizes the volume to
  // that end plus up to 0x900 bytes of free space, rounded up to 0x100. For example, an end of
  // 0x1234 plus 0x100 gives 0x1334, then 0x1400.
  const uint64_t filesEnd = BuildVolume(shape).free_offset;
  shape.length = hostlib::AlignUp(filesEnd + Pick(rng, 0, 0x900), 0x100);
  return BuildVolume(shape).bytes;
}

// Only the first volume is ever edited or inspected in this test.
std::span<const uint8_t> FileBytesIn(const fv::FirmwareImage& image, const fv::File& file) {
  return image.VolumeBytes(0).subspan(file.offset, file.size);
}

// A pad file is matched by place and size alone, not by name or bytes.
const fv::File* PadAt(const fv::Volume& volume, uint64_t offset, uint64_t size) {
  for (const fv::File& f : volume.files) {
    if (fv::IsPadFile(f) && f.offset == offset && f.size == size) {
      return &f;
    }
  }
  return nullptr;
}

// The report names each pad file that changed, once, as it stood and stands; a pad file of the
// same place and size on both sides kept its bytes.
void ExpectPadReportTrue(const fv::FirmwareImage& a, const fv::FirmwareImage& b) {
  const fv::Volume& before = a.volumes[0];
  const fv::Volume& after = b.volumes[0];
  const std::vector<fv::PadChange> changes = fv::PadChanges(before, after);
  // Counts the changes whose before span (was) or after span (!was) is exactly this pad file's
  // offset and size.
  const auto named = [&](bool was, const fv::File& pad) {
    return std::count_if(changes.begin(), changes.end(), [&](const fv::PadChange& c) {
      const std::optional<fv::PadSpan>& span = was ? c.before : c.after;
      return span && span->offset == pad.offset && span->size == pad.size;
    });
  };
  for (const fv::File& pad : before.files) {
    if (!fv::IsPadFile(pad)) {
      continue;
    }
    // A pad file at the same place and size on both sides must keep its bytes and go unreported.
    // One that is gone must be named exactly once as it stood.
    if (const fv::File* same = PadAt(after, pad.offset, pad.size)) {
      const auto x = FileBytesIn(a, pad);
      const auto y = FileBytesIn(b, *same);
      EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end()))
          << "the pad file at " << pad.offset << " changed its bytes unreported";
      EXPECT_EQ(named(true, pad), 0) << "an unchanged pad file reported at " << pad.offset;
    } else {
      EXPECT_EQ(named(true, pad), 1) << "the pad file that was at " << pad.offset;
    }
  }
  for (const fv::File& pad : after.files) {
    if (fv::IsPadFile(pad) && !PadAt(before, pad.offset, pad.size)) {
      EXPECT_EQ(named(false, pad), 1) << "the pad file now at " << pad.offset;
    }
  }
  // Each change's kind must agree with its spans: only a created pad file lacks a before span, and
  // only folded or filled ones lack an after span.
  for (const fv::PadChange& c : changes) {
    EXPECT_EQ(c.before.has_value(), c.kind != fv::PadChangeKind::kCreated);
    EXPECT_EQ(c.after.has_value(), c.kind != fv::PadChangeKind::kFolded && c.kind != fv::PadChangeKind::kFilled);
    if (c.into == fv::PadDestination::kFreeSpace) {
      // Folding into the free space means the old pad file reached past where the free space now
      // begins.
      EXPECT_GT(c.before->offset + c.before->size, after.free_offset) << "folded into the free space";
    }
    if (c.into == fv::PadDestination::kFile || c.into == fv::PadDestination::kPadFile) {
      // The destination must be a file that now starts at into_offset and overlaps the space the
      // pad file held.
      const bool there = std::any_of(after.files.begin(), after.files.end(), [&](const fv::File& f) {
        return f.offset == c.into_offset && f.offset < c.before->offset + c.before->size &&
               c.before->offset < f.offset + f.size;
      });
      EXPECT_TRUE(there) << "gone into what is not at " << c.into_offset;
    }
  }
}

// Builds a pad file of the same size with the volume's erased byte and complete state, and
// compares it with the bytes found there.
bool WrittenPad(const fv::FirmwareImage& image, const fv::File& pad) {
  const std::vector<uint8_t> written =
      fv::BuildPadFile(pad.size, fv::ErasedByte(image.volumes[0]), fv::CompleteFileState(image.volumes[0]));
  const auto bytes = FileBytesIn(image, pad);
  return std::equal(bytes.begin(), bytes.end(), written.begin(), written.end());
}

// An existing pad file, as the tool writes one, just where inserting `file` would have made it:
// the bytes cannot tell it from one the insertion made.
bool LooksMadeBy(const fv::FirmwareImage& before, const fv::FirmwareImage& after, const fv::File& file,
                 const fv::FileToPlace& place) {
  // kept() accepts only a pad file that already stood at the same place and size before the
  // insertion, in the form the tool writes.
  const std::vector<fv::File>& files = after.volumes[0].files;
  const auto at = std::find_if(files.begin(), files.end(), [&](const fv::File& f) { return f.offset == file.offset; });
  const size_t i = static_cast<size_t>(at - files.begin());
  const auto kept = [&](const fv::File& pad) {
    return fv::IsPadFile(pad) && PadAt(before.volumes[0], pad.offset, pad.size) && WrittenPad(before, pad);
  };
  // First shape: the kept pad file starts right at the inserted file's end, aligned up to
  // kFileAlignment, just as a trailing pad file from the insertion would.
  const uint64_t next = hostlib::AlignUp(file.offset + file.size, fv::kFileAlignment);
  const bool last = i + 1 == files.size();
  if (!last && kept(files[i + 1]) && files[i + 1].offset == next) {
    return true;
  }
  // Second shape: a kept pad file ends exactly where the inserted file begins. The hole from that
  // pad file's start up to the next file, or to the volume's end, is then re-placed.
  if (i == 0 || !kept(files[i - 1]) || files[i - 1].offset + files[i - 1].size != file.offset) {
    return false;
  }
  const fv::File& pad = files[i - 1];
  const fv::Hole hole =
      last ? fv::Hole{pad.offset, after.volumes[0].length, false} : fv::Hole{pad.offset, files[i + 1].offset, true};
  const std::optional<fv::Placement> placed = fv::PlaceInHole(hole, place);
  // If placement in that hole lands on the file's offset, the insertion could itself have written
  // that gap pad file, so removal cannot be expected to restore the old bytes.
  return placed && placed->offset == file.offset;
}

// Only freeform and PEIM files are removed or replaced, so the PEI Foundation, pad files and any
// other types stay in place.
std::vector<EFI_GUID> Removable(const fv::Volume& volume) {
  std::vector<EFI_GUID> names;
  for (const fv::File& f : volume.files) {
    if (f.type == fv::kFileTypeFreeform || f.type == fv::kFileTypePeim) {
      names.push_back(f.name);
    }
  }
  return names;
}

// The only refusal the sequence tolerates is one whose message contains "no room".
bool NoRoom(const std::string& error) { return error.find("no room") != std::string::npos; }

class PadEditSequence : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PadEditSequence, UndoAndPadReportsHold) {
  std::mt19937 rng(GetParam());
  Bytes image = RandomVolume(rng);
  for (uint32_t step = 0; step < 16; ++step) {
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + " step " + std::to_string(step));
    const auto before = fv::ReadFirmwareImage(image);
    ASSERT_TRUE(before) << before.error();
    const std::vector<EFI_GUID> removable = Removable(before->volumes[0]);
    const uint64_t op = Pick(rng, 0, 2);
    // Starts as a refusal that NoRoom accepts. Each branch that goes on to the checks assigns it.
    hostlib::Result<fv::EditResult> result = hostlib::Error{"no room: nothing to edit"};
    // An insert is forced when nothing is removable, so every step has an edit to try.
    if (op == 0 || removable.empty()) {
      // 0x200 + step differs on each step, so an insertion never reuses a name already in the
      // volume.
      const EFI_GUID name = testsupport::TestGuid(0x200 + step);
      const Bytes file = RawFile(name, rng);
      result = fv::InsertFiles(image, {fv::NewFile{"new", file}}, fv::EditOptions{});
      if (result) {
        const auto after = fv::ReadFirmwareImage(result->bytes);
        ASSERT_TRUE(after) << after.error();
        const fv::InsertedFile& added = result->files.at(0);
        fv::File placed;
        placed.offset = added.offset;
        placed.size = added.size;
        placed.name = added.name;
        // Describes the inserted file as PlaceInHole sees it, so LooksMadeBy can re-run the
        // placement decision.
        const fv::FileToPlace place{added.size, fv::kFileHeaderSize, added.data_alignment};
        if (!LooksMadeBy(*before, *after, placed, place)) {
          // The undo is checked only when the bytes allow it, and only when the insertion
          // succeeded.
          const auto undone = fv::RemoveFile(result->bytes, name, {});
          ASSERT_TRUE(undone) << undone.error();
          EXPECT_TRUE(undone->bytes == image) << "removing the file inserted does not give back the image";
        }
      }
    } else if (op == 1) {
      const EFI_GUID name = removable[Pick(rng, 0, removable.size() - 1)];
      if (hostlib::SameGuid(name, kPeimName)) {
        // continue skips the whole step, so the image stays as it was for the next one.
        continue;  // a PEIM is replaced only by a PEIM
      }
      result = fv::ReplaceFile(image, fv::NewFile{"new", RawFile(name, rng)}, fv::EditOptions{});
    } else {
      result = fv::RemoveFile(image, removable[Pick(rng, 0, removable.size() - 1)], {});
    }
    // Any other refusal stops the run with its message, and the trace names the seed and step.
    if (!result) {
      ASSERT_TRUE(NoRoom(result.error())) << result.error();
      continue;
    }
    const auto after = fv::ReadFirmwareImage(result->bytes);
    ASSERT_TRUE(after) << after.error();
    // The pad report is checked after every successful edit, inserts included. The image then
    // advances, so later steps edit the results of earlier ones.
    ExpectPadReportTrue(*before, *after);
    image = result->bytes;
  }
}

// Each seed drives the whole volume generation and all 16 steps, so a failing seed replays
// exactly.
INSTANTIATE_TEST_SUITE_P(Seeds, PadEditSequence, ::testing::Values(1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u));

}  // namespace
}  // namespace fvtest
