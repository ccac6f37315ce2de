// Replacing and removing files, and every change in a volume that runs in place from flash:
// new files go into a pad file's space before the volume top file, which keeps its bytes and
// place; images are rebased to the flash address; every file not named keeps its bytes and
// place, in decoded volumes too. Each image written is read back by the full reader, and in a
// case of its own by UEFIExtract.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "include/le_access.h"
#include "tests/fv/fv_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/uefi_extract.h"
#include "tools/common/guid.h"
#include "tools/fv/edit.h"
#include "tools/fv/read_image.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/te_image.h"

namespace fvtest {
namespace {

using testsupport::BuildFile;
using testsupport::BuildVolume;
using testsupport::SectionedFile;
using testsupport::VolumeShape;

// Default edit options except for flash_end, which the basis cases and the flash-end refusals set;
// nullopt passes no flash end.
fv::EditOptions Options(std::optional<uint64_t> flashEnd = std::nullopt) {
  fv::EditOptions options;
  options.flash_end = flashEnd;
  return options;
}

// Inserts one file under the label "new", which is why the refusal messages about the inserted
// file begin with "new:".
hostlib::Result<fv::EditResult> Insert(const Bytes& image, const Bytes& file, const fv::EditOptions& options = {}) {
  return fv::InsertFiles(image, {fv::NewFile{"new", file}}, options);
}

// The file to replace is the one whose name the new file's header carries: each case builds the
// new file under the target's name.
hostlib::Result<fv::EditResult> Replace(const Bytes& image, const Bytes& file, const fv::EditOptions& options = {}) {
  return fv::ReplaceFile(image, fv::NewFile{"new", file}, options);
}

// Lets a replacement be of another file type than the file it replaces. Even so, a Foundation is
// still refused a PEIM, as the refusal cases show.
fv::EditOptions AnyType() {
  fv::EditOptions options;
  options.any_type = true;
  return options;
}

// A PEIM that holds a TE image made from SmallPe32, named kNewName by default, so the round trip's
// replace step swaps the inserted PE32 PEIM for it. EXPECT rather than ASSERT is used because
// gtest's ASSERT macros need a void function; on failure an empty TE section is built, and the
// case fails at its own checks.
Bytes TePeimFile(const EFI_GUID& name = kNewName) {
  const auto te = pe::MakeTeImage(SmallPe32());
  EXPECT_TRUE(te) << te.error();
  return BuildFile(SectionedFile(name, fv::kFileTypePeim, kAlign128,
                                 {testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd}),
                                  testsupport::TeSection(te ? *te : Bytes{}), testsupport::UiSection(u"NewTe")}));
}

// A freeform file with one raw section of `size` bytes and no alignment. Its whole size is `size`
// plus one file header and one section header, which SameSizeTakesItsPlace relies on.
Bytes RawFile(const EFI_GUID& name, size_t size) {
  return BuildFile(SectionedFile(name, fv::kFileTypeFreeform, 0, {testsupport::RawSection(Bytes(size, 0x5A))}));
}

// The first file of that name, or null when none has it; the cases use null to see that a file was
// removed.
const fv::File* Find(const fv::Volume& volume, const EFI_GUID& name) {
  const auto found = std::find_if(volume.files.begin(), volume.files.end(),
                                  [&](const fv::File& f) { return hostlib::SameGuid(f.name, name); });
  return found == volume.files.end() ? nullptr : &*found;
}

// File offsets count from the volume's start and the volume's offset from the start of its space,
// so both are added. The span points into `image` and lives only as long as it does.
std::span<const uint8_t> FileBytes(const fv::FirmwareImage& image, const fv::Volume& volume, const fv::File& file) {
  return std::span<const uint8_t>(image.spaces[volume.space].bytes).subspan(volume.offset + file.offset, file.size);
}

// Every file but the named ones, pad files and the volume-image files that hold a changed
// volume keeps its place and its bytes; the same volumes are found.
void ExpectOthersKept(const Bytes& before, const Bytes& after, const std::vector<EFI_GUID>& named) {
  // Both images are read afresh by the full reader, so the check rests on what a reader finds, not
  // on what the editor reports.
  const auto a = fv::ReadFirmwareImage(before);
  const auto b = fv::ReadFirmwareImage(after);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Volumes are matched by index, so an edit must neither add nor drop nor reorder volumes.
  ASSERT_EQ(a->volumes.size(), b->volumes.size());
  for (size_t v = 0; v < a->volumes.size(); ++v) {
    for (const fv::File& file : a->volumes[v].files) {
      // Pad files are split, grown or folded by placement, and a volume-image file holds the
      // changed volume, so their bytes may change; they are left out.
      const bool skip =
          file.type == fv::kFileTypePad || file.type == fv::kFileTypeVolumeImage ||
          std::any_of(named.begin(), named.end(), [&](const EFI_GUID& n) { return hostlib::SameGuid(n, file.name); });
      if (skip) {
        continue;
      }
      const fv::File* kept = Find(b->volumes[v], file.name);
      ASSERT_NE(kept, nullptr) << hostlib::GuidText(file.name) << " of volume " << v << " is gone";
      // Offsets are relative to the volume, so a file kept in place has the same offset even if
      // the volume's own place in its space were to move.
      EXPECT_EQ(kept->offset, file.offset) << hostlib::GuidText(file.name) << " moved";
      const auto x = FileBytes(*a, a->volumes[v], file);
      const auto y = FileBytes(*b, b->volumes[v], *kept);
      // The four-iterator std::equal also fails on a difference in length, so a resized file
      // counts as changed.
      EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << hostlib::GuidText(file.name) << " changed";
    }
  }
}

// The file's stored images run where they lie with the volume at `base`.
void ExpectRebasedTo(const fv::FirmwareImage& image, size_t volume, const EFI_GUID& name, uint64_t base) {
  // Each stored image must carry the base that the fixture's ExpectedImageBase derives for it from
  // the volume's base and its own place.
  const fv::File* file = Find(image.volumes[volume], name);
  ASSERT_NE(file, nullptr);
  // Without this, a file with no images would pass the loop with nothing checked.
  ASSERT_FALSE(file->images.empty());
  for (const fv::Image& placed : file->images) {
    EXPECT_EQ(placed.image_base, ExpectedImageBase(placed, base));
  }
}

// The edits every round trip makes in turn, each step's output the next one's input.
struct Step {
  const char* name;
  // Takes the image as it stands after the previous step and returns the edit's result.
  std::function<hostlib::Result<fv::EditResult>(const Bytes&)> run;
};
// The order is needed: replace and remove both name kNewName, which exists only once insert has
// run, and the TE file of the replace step carries that same name.
const Step kRoundSteps[] = {
    {"insert", [](const Bytes& in) { return Insert(in, NewPeimFile()); }},
    {"replace with the TE file", [](const Bytes& in) { return Replace(in, TePeimFile()); }},
    {"remove", [](const Bytes& in) { return fv::RemoveFile(in, kNewName, {}); }},
};

// UEFIExtract, an independent reader, finds no fault in an edited image; does nothing when it is
// not installed, and the case then ends with SkipUnlessUefiExtractRead to say so.
void ExpectUefiExtractFindsNoFault(const Bytes& image) {
  // Returns without a check, so a case that calls this must still end with
  // SkipUnlessUefiExtractRead for the skip to be reported.
  if (!testsupport::HaveUefiExtract()) {
    return;
  }
  const std::optional<std::string> faults = testsupport::UefiExtractFaults(image);
  // No value means no report was got from the tool at all; an empty text means it reported no
  // fault.
  ASSERT_TRUE(faults.has_value());
  EXPECT_EQ(*faults, "") << "UEFIExtract found faults";
}

// Ends a case whose images went unread by UEFIExtract, as a skip that names why, once all it
// checks without UEFIExtract has been checked (a failure before it still fails the case).
void SkipUnlessUefiExtractRead() {
  // Called last, so every check before it has already passed or failed before the case is marked
  // as skipped.
  if (!testsupport::HaveUefiExtract()) {
    GTEST_SKIP() << testsupport::kUefiExtract
                 << " is not installed (Debian package uefitool-cli): the edited images were checked, but not read "
                    "by a second parser";
  }
}

// ---- The board's image ----------------------------------------------------------------------

constexpr size_t kBoardPei = 2;  // volumes: the DXE outer one, the DXE one nested in it, the PEI one

TEST(Board, InsertReplaceRemoveInThePadBeforeTheVolumeTopFile) {
  // The board image is built with its default link base, which the basis cases name kBoardPeiBase.
  const Bytes image = BoardImage();
  const auto start = fv::ReadFirmwareImage(image);
  ASSERT_TRUE(start) << start.error();
  ASSERT_EQ(start->volumes.size(), 3u);
  const fv::Volume& pei = start->volumes[kBoardPei];
  // The PEI volume has no free space, so an inserted file can only go into the pad file before the
  // volume top file.
  ASSERT_EQ(fv::FreeSize(pei), 0u);
  const fv::File& vtf = pei.files.back();
  ASSERT_TRUE(hostlib::SameGuid(vtf.name, fv::kVolumeTopFileName));
  // The volume top file ends exactly at the volume's end; the loop checks that it stays there with
  // the same offset and bytes.
  ASSERT_EQ(vtf.offset + vtf.size, pei.length);
  const fv::File& pad = pei.files[pei.files.size() - 2];
  ASSERT_EQ(pad.type, fv::kFileTypePad);
  // A copy of the top file's bytes, taken before `current` is replaced, so every step is compared
  // with the starting bytes.
  const Bytes vtfBytes(FileBytes(*start, pei, vtf).begin(), FileBytes(*start, pei, vtf).end());

  Bytes current = image;
  for (const Step& step : kRoundSteps) {
    SCOPED_TRACE(step.name);
    const auto result = step.run(current);
    ASSERT_TRUE(result) << result.error();
    // The editor reports which volume it changed, here by its index in the reader's order.
    EXPECT_EQ(result->volume, kBoardPei);
    const auto after = fv::ReadFirmwareImage(result->bytes);
    ASSERT_TRUE(after) << after.error();
    const fv::Volume& changed = after->volumes[kBoardPei];
    const fv::File& top = changed.files.back();
    EXPECT_TRUE(hostlib::SameGuid(top.name, fv::kVolumeTopFileName));
    EXPECT_EQ(top.offset, vtf.offset);
    const auto topBytes = FileBytes(*after, changed, top);
    EXPECT_TRUE(std::equal(topBytes.begin(), topBytes.end(), vtfBytes.begin(), vtfBytes.end()));
    // The free size stays zero after every step: what the new file leaves of the pad stays pad,
    // and a removed file's place becomes pad again.
    EXPECT_EQ(fv::FreeSize(changed), 0u);
    // Only after insert and replace is the new file present; after remove Find gives null and
    // these checks are skipped.
    if (const fv::File* added = Find(changed, kNewName)) {
      // The new file lies within the old pad's span, which ends where the volume top file begins.
      EXPECT_GE(added->offset, pad.offset);
      EXPECT_LT(added->offset, vtf.offset);
      ExpectRebasedTo(*after, kBoardPei, kNewName, kBoardPeiBase);
      EXPECT_EQ(result->run_base, kBoardPeiBase);
    }
    // Each step is compared with the image it began from, not with the board image.
    ExpectOthersKept(current, result->bytes, {kNewName});
    current = result->bytes;
  }
  // Removed again, the volume's files are the ones it began with, pad files aside.
  const auto end = fv::ReadFirmwareImage(current);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(Find(end->volumes[kBoardPei], kNewName), nullptr);
}

struct BasisCase {
  const char* name;
  // Passed to BoardImage; the cases that leave it empty expect the base to come from the flash,
  // not from the images.
  std::optional<uint64_t> linked_at;  // where the board's PEI images are linked to run
  // The flash end given to the editor, or none to let it assume the flash ends at 4 GiB.
  std::optional<uint64_t> flash_end;
  // The basis the editor is expected to report for the run base it used.
  fv::RunBaseSource source;
  // The expected run base of the PEI volume, against which the inserted images are also checked.
  uint64_t base;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const BasisCase& c, std::ostream* os) { *os << c.name; }

class BoardBasisTest : public ::testing::TestWithParam<BasisCase> {};

TEST_P(BoardBasisTest, RebasesToWhereTheVolumeRuns) {
  const BasisCase& c = GetParam();
  // The inserted file goes into the board's PEI volume, the only place with room, so its run base
  // decides the rebase.
  const auto result = Insert(BoardImage(c.linked_at), NewPeimFile(), Options(c.flash_end));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->run_base_source, c.source);
  EXPECT_EQ(result->run_base, c.base);
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  ExpectRebasedTo(*after, kBoardPei, kNewName, c.base);
}

// A flash end below 4 GiB: with it the PEI volume runs elsewhere than where the board's images are
// linked, which FlashEndAgainstTheImages refuses when the images have a base.
constexpr uint64_t kFlashEnd = 0xFF800000;

// Worked numbers, from the refusal messages below: the image is 0xC000 bytes and the PEI volume
// begins 0x8000 into it, after the DXE outer volume. Ending at 4 GiB the volume runs at
// 0x100000000 - 0xC000 + 0x8000 = 0xFFFFC000, and ending at 0xFF800000 it runs at 0xFF7FC000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardBasisTest,
    ::testing::Values(BasisCase{"ImagesAgree", kBoardPeiBase, std::nullopt, fv::RunBaseSource::kImages, kBoardPeiBase},
                      // The images agree with where the flash ends: their base it is.
                      BasisCase{"ImagesAgreeWithTheFlashEnd", kBoardPeiBase, uint64_t{1} << 32,
                                fv::RunBaseSource::kImages, kBoardPeiBase},
                      BasisCase{"FlashTopBelowTheVolumeTopFile", std::nullopt, std::nullopt,
                                fv::RunBaseSource::kFlashTop,
                                (uint64_t{1} << 32) - kBoardImageSize + kBoardDxeVolumeLength},
                      BasisCase{"FlashEndGiven", std::nullopt, kFlashEnd, fv::RunBaseSource::kFlashEnd,
                                kFlashEnd - kBoardImageSize + kBoardDxeVolumeLength}),
    CaseName<BasisCase>);

// ---- Replace and remove, where the file goes -------------------------------------------------

const EFI_GUID kLastName = testsupport::TestGuid(7);

// The PEI Foundation, then the PEIM a case replaces or removes, then a last file.
Bytes ThreeFileImage() {
  // The PEI shape's files are the PEI Foundation and then the PEIM, so the raw file pushed here
  // comes last.
  VolumeShape shape = PeiVolumeShape();
  shape.files.push_back(testsupport::DataFile(kLastName, fv::kFileTypeRaw, Bytes(0x30, 0x3C)));
  return BuildVolume(shape).bytes;
}

struct EditCase {
  const char* name;
  EFI_GUID target;
  // Placement checks differ for removal: the target must then be gone.
  std::function<Bytes()> new_file;  // none: remove
  // Whether the editor reports the replacement as made in place; for a replacement, also whether
  // the new file keeps the old offset.
  bool in_place;
  // What is left where the old file stood: a pad file ending at the next file, free space, or
  // nothing (the new file fills it).
  enum class Left { kPad, kFreeSpace, kNothing } left;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditPlacementTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditPlacementTest, TakesItsPlaceOrLeavesAPad) {
  const EditCase& c = GetParam();
  const Bytes image = ThreeFileImage();
  const auto before = fv::ReadFirmwareImage(image);
  ASSERT_TRUE(before) << before.error();
  const fv::Volume& volume = before->volumes[0];
  // Dereferenced unchecked, since every case names a file the three-file image holds.
  const fv::File& old = *Find(volume, c.target);
  // Comparing addresses tells whether the target is the last element of the file list.
  const bool last = &old == &volume.files.back();
  // The end of the old file's slot: the next file's offset, or the volume's end when the old file
  // is last, so that slot then takes in the free space.
  const uint64_t next = last ? volume.length : (&old + 1)->offset;

  // A case without a new file is a removal. AnyType is given to every replacement, since the new
  // raw files are freeform and the target is a PEIM.
  const auto result = c.new_file ? Replace(image, c.new_file(), AnyType()) : fv::RemoveFile(image, c.target, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->replaced_in_place, c.in_place);
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  const fv::Volume& changed = after->volumes[0];
  if (c.new_file) {
    const fv::File* placed = Find(changed, c.target);
    ASSERT_NE(placed, nullptr);
    // A file in place keeps its offset exactly; a moved one must have left it.
    EXPECT_EQ(placed->offset == old.offset, c.in_place);
    if (!c.in_place) {
      // Compared with the old volume's free offset, since a moved file goes where an insertion
      // would.
      EXPECT_GE(placed->offset, volume.free_offset) << "the moved file goes where insert puts it";
    }
  } else {
    EXPECT_EQ(Find(changed, c.target), nullptr);
  }
  // What stands at the old file's place, when the new file does not.
  const auto at = std::find_if(changed.files.begin(), changed.files.end(), [&](const fv::File& f) {
    return f.offset >= old.offset && f.offset < next && !hostlib::SameGuid(f.name, c.target);
  });
  switch (c.left) {
    case EditCase::Left::kPad:
      ASSERT_NE(at, changed.files.end());
      EXPECT_EQ(at->type, fv::kFileTypePad);
      // The pad runs to the next file, so no gap is left between the pad and the next file.
      EXPECT_EQ(at->offset + at->size, next);
      break;
    case EditCase::Left::kFreeSpace:
      EXPECT_EQ(at, changed.files.end());
      // A removed last file gives its bytes back to the free space, which then begins where that
      // file began.
      EXPECT_EQ(changed.free_offset, old.offset);
      break;
    case EditCase::Left::kNothing:
      EXPECT_EQ(at, changed.files.end());
      break;
  }
  ExpectOthersKept(image, result->bytes, {c.target});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditPlacementTest,
    ::testing::Values(EditCase{"SmallerTakesItsPlaceTheRestAPad", kPeimName, [] { return RawFile(kPeimName, 0x40); },
                               true, EditCase::Left::kPad},
                      EditCase{"SameSizeTakesItsPlace", kPeimName,
                               [] {
                                 // files[1] is the PEIM. Taking off one file header and one
                                 // section header gives the raw data size for which RawFile builds
                                 // a file of the same total size, so it fills the slot exactly.
                                 const size_t size = BuildFile(PeiVolumeShape().files[1]).size();
                                 return RawFile(kPeimName, size - fv::kFileHeaderSize - fv::kSectionHeaderSize);
                               },
                               true, EditCase::Left::kNothing},
                      EditCase{"LargerMovesTheOldBecomesAPad", kPeimName, [] { return RawFile(kPeimName, 0x400); },
                               false, EditCase::Left::kPad},
                      EditCase{"LastGrowsIntoTheFreeSpace", kLastName, [] { return RawFile(kLastName, 0x400); }, true,
                               EditCase::Left::kNothing},
                      EditCase{"RemovedBecomesAPad", kPeimName, nullptr, false, EditCase::Left::kPad},
                      EditCase{"RemovedLastBecomesFreeSpace", kLastName, nullptr, false, EditCase::Left::kFreeSpace}),
    CaseName<EditCase>);

// ---- Widths ----------------------------------------------------------------------------------

// A PEI volume of 64-bit images, as the x64 firmware has.
Bytes WidePeiImage() {
  // Only the files change; the rest of the PEI shape, run base included, stays as it is.
  VolumeShape shape = PeiVolumeShape();
  shape.files = {SectionedFile(kPeiCoreName, fv::kFileTypePeiCore, 0, {testsupport::Pe32Section(WidePe32())}),
                 PeimFile(kPeimName, u"Existing", WidePe32())};
  return BuildVolume(shape).bytes;
}

TEST(Widths, APe32PlusFileIsRebasedThroughItsDir64Relocations) {
  const auto result = Insert(WidePeiImage(), NewPeimFile(kNewName, kAlign128, WidePe32()));
  ASSERT_TRUE(result) << result.error();
  // The inserted file is rebased to the PEI base that the shape's existing 64-bit images give.
  ASSERT_EQ(result->run_base, kPeiBase);
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  ExpectRebasedTo(*after, 0, kNewName, kPeiBase);
  const fv::Image& placed = Find(after->volumes[0], kNewName)->images[0];
  // The reader gives the image's offset within space 0, where this plain volume lies.
  const std::span<const uint8_t> bytes(after->spaces[0].bytes.data() + placed.offset, placed.size);
  const auto parsed = pe::ParseImage(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  const testsupport::BuiltPe32 linked = testsupport::BuildPe32(WideShape());
  // Every address slot in the wide image is a 64-bit pointer. Once relocated, each one must hold
  // the new image base plus its target's RVA, which shows the DIR64 entries were applied.
  for (const testsupport::PeAddress& a : WideShape().addresses) {
    // Maps the slot's RVA in the linked image to its offset in the stored bytes, checking that 8
    // bytes fit there.
    const auto site = parsed->FileOffsetOf(linked.Rva(a.section, a.offset), 8);
    ASSERT_TRUE(site);
    EXPECT_EQ(LoadLe64(bytes.data() + *site), placed.image_base + linked.Rva(a.targetSection, a.target));
  }
}

// ---- Refusals --------------------------------------------------------------------------------

Bytes PeiImage() { return BuildVolume(PeiVolumeShape()).bytes; }

const EFI_GUID kSecurityCoreName = testsupport::TestGuid(8);
const EFI_GUID kDxeCoreName = testsupport::TestGuid(9);

// The PEI volume with a security core and a DXE Foundation beside its PEI Foundation.
Bytes FoundationsImage() {
  // The security core and DXE core carry only raw sections, which is enough for their file types
  // to be refused.
  VolumeShape shape = PeiVolumeShape();
  shape.files.push_back(
      SectionedFile(kSecurityCoreName, fv::kFileTypeSecurityCore, 0, {testsupport::RawSection(Bytes(16, 0x5C))}));
  shape.files.push_back(
      SectionedFile(kDxeCoreName, fv::kFileTypeDxeCore, 0, {testsupport::RawSection(Bytes(16, 0xDC))}));
  return BuildVolume(shape).bytes;
}

// The outer volume's first file gets only the given section, so the PEI volume lies inside a CRC32
// or LZMA section.
Bytes OuterAround(const testsupport::SectionShape& section) {
  VolumeShape outer = OuterShape({});
  outer.files[0].sections = {section};
  return BuildVolume(outer).bytes;
}

struct RefusalCase {
  const char* name;
  std::function<Bytes()> image;
  std::function<hostlib::Result<fv::EditResult>(const Bytes&)> edit;
  // Only a part of the error text, looked for as a substring.
  std::string expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class EditRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EditRefusalTest, RefusesWithOneLine) {
  const RefusalCase& c = GetParam();
  const auto result = c.edit(c.image());
  ASSERT_FALSE(result);
  // The refusal must contain the expected text and stay on one line.
  EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find('\n'), std::string::npos) << result.error();
}

// Captures the name by value, since the lambda outlives the call.
auto RemoveNamed(const EFI_GUID& name) {
  return [name](const Bytes& image) { return fv::RemoveFile(image, name, {}); };
}

// The file is built only when the edit runs, not when the table is made.
auto InsertNew(std::function<Bytes()> file) {
  return [file](const Bytes& image) { return Insert(image, file()); };
}

// A pad file is not found by name, so removing one is refused as if no file had that name, as
// RemoveAPadFile shows.
const RefusalCase kRefusals[] = {
    {"RemoveThePeiFoundation", PeiImage, RemoveNamed(kPeiCoreName),
     "is the PEI Foundation: without it the image does not boot; it is replaced, never removed"},
    {"RemoveTheSecurityCore", FoundationsImage, RemoveNamed(kSecurityCoreName), "is the security core: without it"},
    {"RemoveTheDxeFoundation", FoundationsImage, RemoveNamed(kDxeCoreName), "is the DXE core: without it"},
    {"ReplaceThePeiFoundationByAPeim", PeiImage,
     [](const Bytes& image) { return Replace(image, NewPeimFile(kPeiCoreName), AnyType()); },
     "is of type 0x04 (PEI Foundation), new of type 0x06 (PEIM): a Foundation is replaced only by a file of its own "
     "type"},
    {"ReplaceTheSecurityCoreByAPeim", FoundationsImage,
     [](const Bytes& image) { return Replace(image, NewPeimFile(kSecurityCoreName), AnyType()); },
     "is of type 0x03 (security core), new of type 0x06 (PEIM): a Foundation is replaced only"},
    {"ReplaceAPeimByAFileOfAnotherType", PeiImage,
     [](const Bytes& image) { return Replace(image, RawFile(kPeimName, 0x40)); },
     "is of type 0x06 (PEIM), new of type 0x02 (freeform); give --any-type to replace it by a file of another type"},
    {"DataAlignedBelowItsImage", PeiImage, InsertNew([] { return NewPeimFile(kNewName, 1u << 3); }),
     "new: its data alignment (attribute bits 3-5) is 16 bytes, below the 32-byte section alignment of its PE32 image"},
    {"FlashEndAgainstTheImages", [] { return BoardImage(); },
     [](const Bytes& image) { return Insert(image, NewPeimFile(), Options(kFlashEnd)); },
     "--flash-end 0xFF800000 puts the PEI volume at 0xFF7FC000, which contradicts 0xFFFFC000, where its 2 images are "
     "linked to run"},
    {"FlashEndBelowTheImageSize", [] { return BoardImage(std::nullopt); },
     [](const Bytes& image) { return Insert(image, NewPeimFile(), Options(0x8000)); },
     "--flash-end 0x8000 is impossible: the image file (0xC000 bytes) cannot end there"},
    {"RemoveTheVolumeTopFile", [] { return BoardImage(); }, RemoveNamed(fv::kVolumeTopFileName),
     "the volume top file is not removed"},
    {"ReplaceTheVolumeTopFile", [] { return BoardImage(); },
     [](const Bytes& image) {
       // Built with the volume top file's name, so the replacement targets that file and is
       // refused.
       return Replace(image, BuildFile(testsupport::DataFile(fv::kVolumeTopFileName, fv::kFileTypeRaw, Bytes(8, 1))));
     },
     "the volume top file is not replaced"},
    {"RemoveAVolumeImage", [] { return BoardImage(); }, RemoveNamed(kBoardOuterName), "is a volume image"},
    {"RemoveAnAbsentName", PeiImage, RemoveNamed(kNewName), "no file is named"},
    {"ReplaceAnAbsentName", PeiImage, [](const Bytes& image) { return Replace(image, NewPeimFile()); },
     "no file is named"},
    {"RemoveAPadFile", [] { return BoardImage(); }, RemoveNamed(kPadName), "no file is named"},
    {"ReplaceWithAnAttributeNotHonoured", PeiImage,
     [](const Bytes& image) { return Replace(image, NewPeimFile(kPeimName, kAlign128 | 0x80)); },
     "attribute bits 0x80"},
    {"ReplaceWithAPeiBaseAgainstTheImages", PeiImage,
     [](const Bytes& image) {
       // Without force_pei_base a base against the images is refused; TakesAForcedPeiBase gives
       // the same base forced.
       fv::EditOptions options;
       options.pei_base = 0x900000;
       return Replace(image, NewPeimFile(kPeimName), options);
     },
     "--pei-base 0x900000 contradicts 0x820000"},
    {"InACrc32Section",
     [] { return OuterAround(testsupport::Crc32Section({testsupport::VolumeImageSection(PeiImage())})); },
     RemoveNamed(kPeimName), "inside a CRC32 section at"},
    {"InAnLzmaX86Section",
     [] { return OuterAround(testsupport::LzmaX86Section({testsupport::VolumeImageSection(PeiImage())})); },
     RemoveNamed(kPeimName), "in an LZMA section over x86 code"},
    {"Ia32IntoA64BitPeiVolume", WidePeiImage, InsertNew([] { return NewPeimFile(); }),
     "new: the PEI volume's images are x64 (machine type 0x8664); this file's image is IA-32 (machine type 0x014C)"},
    {"64BitIntoAnIa32PeiVolume", PeiImage, InsertNew([] { return NewPeimFile(kNewName, kAlign128, WidePe32()); }),
     "new: the PEI volume's images are IA-32 (machine type 0x014C); this file's image is x64 (machine type 0x8664)"},
    {"BarePe32Image", PeiImage, InsertNew([] { return SmallPe32(); }),
     "new: this is an image, not an FFS file; make one with: peim-pack ffs"},
    {"BareTeImage", PeiImage, InsertNew([] { return *pe::MakeTeImage(SmallPe32()); }),
     "new: this is an image, not an FFS file"},
    {"ImagesDisagreeAndNoVolumeTopFile",
     [] {
       VolumeShape shape = PeiVolumeShape();
       // With run_base reset the shape's images no longer share one base, by the expected message,
       // and the plain PEI volume has no volume top file to place it.
       shape.run_base.reset();
       return BuildVolume(shape).bytes;
     },
     InsertNew([] { return NewPeimFile(); }),
     "where the PEI volume runs is not known: its images disagree (0x3FFF84 and 0x3FFD0C); give it with --pei-base, "
     "or where the image ends with --flash-end"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, EditRefusalTest, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// A command without --any-type, --pei-base and --flash-end (`firmware`) gets the same
// refusals, naming none of them.
TEST(EditRefusal, NamesNoOptionTheCommandLacks) {
  // With offers_options false the refusal must give the same reason but name no option.
  fv::EditOptions options;
  options.offers_options = false;
  struct Case {
    const char* name;
    std::function<hostlib::Result<fv::EditResult>()> edit;
    const char* reason;
  };
  const Case cases[] = {
      {"ReplaceAPeimByAFileOfAnotherType", [&] { return Replace(PeiImage(), RawFile(kPeimName, 0x40), options); },
       "is of type 0x06 (PEIM), new of type 0x02 (freeform): a file is replaced only by one of its own type"},
      {"ImagesDisagreeAndNoVolumeTopFile",
       [&] {
         VolumeShape shape = PeiVolumeShape();
         shape.run_base.reset();
         return Insert(BuildVolume(shape).bytes, NewPeimFile(), options);
       },
       "where the PEI volume runs is not known: its images disagree (0x3FFF84 and 0x3FFD0C)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.edit();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
    // No text of the form "--" may appear, so no option is named that the command cannot take.
    EXPECT_EQ(result.error().find("--"), std::string::npos) << result.error();
  }
}

// A replacement follows --pei-base against the volume's images when forced, as an insertion does.
TEST(Replace, TakesAForcedPeiBase) {
  fv::EditOptions options;
  options.pei_base = 0x900000;
  // Forced, the given base wins over what the volume's images say, and the replacement is rebased
  // to it.
  options.force_pei_base = true;
  const auto result = Replace(PeiImage(), NewPeimFile(kPeimName), options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->run_base, 0x900000u);
}

// ---- Debian's OVMF ---------------------------------------------------------------------------

constexpr const char* kOvmf32 = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
// The 64-bit OVMF, whose PEI volume refuses an IA-32 file.
constexpr const char* kOvmfX64 = "/usr/share/OVMF/OVMF_CODE.fd";

TEST(EditOvmf, InsertReplaceWithTheTeFileRemove) {
  if (!std::filesystem::exists(kOvmf32)) {
    GTEST_SKIP() << kOvmf32 << " is not installed (Debian package ovmf-ia32)";
  }
  Bytes current = testsupport::ReadBytes(kOvmf32);
  // Kept to check, after all three steps, that only the new file's traces differ.
  const Bytes pristine = current;
  for (const Step& step : kRoundSteps) {
    SCOPED_TRACE(step.name);
    // The third step is the removal; it rebases nothing, so it reports no run base.
    const bool removing = &step == &kRoundSteps[2];
    const auto result = step.run(current);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->run_base, removing ? std::nullopt : std::optional<uint64_t>(kPeiBase));
    const auto after = fv::ReadFirmwareImage(result->bytes);
    ASSERT_TRUE(after) << after.error();
    if (!removing) {
      // The changed volume is taken from the result, since which one the PEI volume is depends on
      // the OVMF image.
      ExpectRebasedTo(*after, result->volume, kNewName, kPeiBase);
    }
    ExpectOthersKept(current, result->bytes, {kNewName});
    ExpectUefiExtractFindsNoFault(result->bytes);
    current = result->bytes;
  }
  // After the removal, every file but the new one is where it was at the start, with its bytes.
  ExpectOthersKept(pristine, current, {kNewName});
  SkipUnlessUefiExtractRead();
}

TEST(EditOvmf, AnIa32FileIsRefusedByThe64BitPeiVolume) {
  if (!std::filesystem::exists(kOvmfX64)) {
    GTEST_SKIP() << kOvmfX64 << " is not installed (Debian package ovmf)";
  }
  const auto result = Insert(testsupport::ReadBytes(kOvmfX64), NewPeimFile());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("the PEI volume's images are x64 (machine type 0x8664); this file's image is IA-32"),
            std::string::npos)
      << result.error();
}

// ---- Undo --------------------------------------------------------------------------------------

// A file inserted and removed again leaves the volume as it was, byte for byte: the pad files
// its placement made fold back into the pad file or the free space they came from. A volume
// stored as it stands gives back the whole image; one inside an LZMA section its decoded bytes
// (the stream is encoded anew).
struct UndoCase {
  const char* name;
  std::function<Bytes()> image;
  // Null means the image is built by `image`.
  const char* path;  // an installed image instead, when set
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

class UndoTest : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoTest, RemovingAnInsertedFileGivesBackTheVolume) {
  const UndoCase& c = GetParam();
  if (c.path && !std::filesystem::exists(c.path)) {
    GTEST_SKIP() << c.path << " is not installed (Debian packages ovmf, ovmf-ia32)";
  }
  const Bytes image = c.path ? testsupport::ReadBytes(c.path) : c.image();
  const auto inserted = Insert(image, NewPeimFile());
  ASSERT_TRUE(inserted) << inserted.error();
  const auto removed = fv::RemoveFile(inserted->bytes, kNewName, {});
  ASSERT_TRUE(removed) << removed.error();
  // The removal is assumed to change the same volume that the insertion did, with the same index.
  const size_t v = inserted->volume;
  // Space 0 is the image file itself, so a volume stored as it stands must give back the whole
  // file unchanged.
  if (inserted->image.volumes[v].space == 0) {
    EXPECT_TRUE(removed->bytes == image) << "the image file differs";
    return;
  }
  const auto after = fv::ReadFirmwareImage(removed->bytes);
  ASSERT_TRUE(after) << after.error();
  // The decoded bytes of the volume are compared, not the image, since the LZMA stream around it
  // is encoded anew and its bytes may differ.
  const auto was = inserted->image.VolumeBytes(v);
  const auto is = after->VolumeBytes(v);
  EXPECT_TRUE(std::equal(was.begin(), was.end(), is.begin(), is.end())) << "the decoded volume differs";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoTest,
    ::testing::Values(UndoCase{"FreeSpace", PeiImage, nullptr},
                      UndoCase{"PadBeforeTheVolumeTopFile", [] { return BoardImage(); }, nullptr},
                      UndoCase{"FreeSpaceOfANestedVolume", NestedImage, nullptr},
                      UndoCase{"Ovmf32SecureBoot", nullptr, "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"},
                      UndoCase{"Ovmf", nullptr, "/usr/share/OVMF/OVMF_CODE_4M.fd"},
                      UndoCase{"OvmfSecureBoot", nullptr, "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"}),
    CaseName<UndoCase>);

// A file over 16 MiB in an FFS3 volume leaves a pad file that needs the large-file header.
TEST(Remove, LeavesALargePadFileInAnFfs3Volume) {
  const EFI_GUID large = testsupport::TestGuid(12);
  // One byte of data past what a 24-bit size can hold, and more, so the file needs the large-file
  // header.
  constexpr uint64_t kLargeData = uint64_t{fv::kLargestSize24} + 0x101;  // 8-byte sized: no padding follows
  VolumeShape shape;
  shape.file_system = fv::kFfs3FileSystemGuid;
  // Long enough to hold the large file and the last file.
  shape.length = 0x1100000;
  testsupport::FileShape file = testsupport::DataFile(large, fv::kFileTypeRaw, Bytes(kLargeData, 0x11));
  file.attributes = fv::kFileAttributeLargeFile;
  // A file after the large one keeps its removal from becoming free space, as a removed last file
  // would.
  shape.files = {file, testsupport::DataFile(kLastName, fv::kFileTypeRaw, Bytes(0x30, 0x3C))};
  const Bytes image = BuildVolume(shape).bytes;

  const auto result = fv::RemoveFile(image, large, {});
  ASSERT_TRUE(result) << result.error();
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  // The pad takes the large file's place at the front of the volume.
  const fv::File& pad = after->volumes[0].files.front();
  EXPECT_EQ(pad.type, fv::kFileTypePad);
  EXPECT_EQ(pad.header_size, fv::kFileLargeHeaderSize);
  // The pad spans the whole old file: a large header plus the data's length, with no padding after
  // it.
  EXPECT_EQ(pad.size, fv::kFileLargeHeaderSize + kLargeData);
  ExpectOthersKept(image, result->bytes, {large});
}

// ---- Machine types ---------------------------------------------------------------------------

// Debian's Arm firmware: an IA-32 image is refused by their PEI volumes, both machine types named.
struct ArmCase {
  const char* name;
  const char* path;
  std::function<Bytes()> file;
  std::string expected;
};

void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class ArmImageTest : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ArmImageTest, RefusesAnIa32Image) {
  const ArmCase& c = GetParam();
  if (!std::filesystem::exists(c.path)) {
    GTEST_SKIP() << c.path << " is not installed (Debian packages qemu-efi-aarch64, qemu-efi-arm)";
  }
  // The installed Arm image's PEI volume is read, and the IA-32 file is refused before anything is
  // written.
  const auto result = Insert(testsupport::ReadBytes(c.path), c.file());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
}

// The Thumb-2 case inserts the TE PEIM, so a TE image is refused on its machine type as a PE32
// image is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArmImageTest,
    ::testing::Values(ArmCase{"AArch64", "/usr/share/AAVMF/AAVMF_CODE.fd", [] { return NewPeimFile(); },
                              "new: the PEI volume's images are AArch64 (machine type 0xAA64); this file's image is "
                              "IA-32 (machine type 0x014C)"},
                      ArmCase{"ArmThumb2", "/usr/share/AAVMF/AAVMF32_CODE.fd", [] { return TePeimFile(); },
                              "new: the PEI volume's images are ARM Thumb-2 (machine type 0x01C2); this file's image "
                              "is IA-32 (machine type 0x014C)"}),
    CaseName<ArmCase>);

// ---- A second parser -------------------------------------------------------------------------

// UEFIExtract, an independent reader, finds no fault in any image the round trips write: here on
// the board's image; the OVMF round trip above asks it of each image it writes.
TEST(EditReadBySecondParser, UefiExtractFindsNoFault) {
  if (!testsupport::HaveUefiExtract()) {
    // Skipped at the start, since the case checks nothing without UEFIExtract.
    GTEST_SKIP()
        << testsupport::kUefiExtract
        << " is not installed (Debian package uefitool-cli): the edited images are not read by a second parser";
  }
  Bytes current = BoardImage();
  for (const Step& step : kRoundSteps) {
    SCOPED_TRACE(step.name);
    // The same three steps on the board image, each output read by UEFIExtract and fed to the next
    // step.
    const auto result = step.run(current);
    ASSERT_TRUE(result) << result.error();
    ExpectUefiExtractFindsNoFault(result->bytes);
    current = result->bytes;
  }
}

}  // namespace
}  // namespace fvtest
