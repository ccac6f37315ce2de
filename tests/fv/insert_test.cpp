// Inserting files into the PEI volume: placement with pad files, rebasing to where the file
// runs, every size and checksum read back, the bytes outside what had to change untouched;
// the refusals; and a round trip on the installed OVMF image.
#include "tools/fv/edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "include/le_access.h"
#include "tests/fv/fv_fixture.h"
#include "tests/support/file_bytes.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/fv/read_image.h"
#include "tools/fv/run_base.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/te_image.h"

namespace fvtest {
namespace {

using testsupport::BuildFile;
using testsupport::BuildVolume;
using testsupport::FileShape;
using testsupport::VolumeShape;

// Wraps fv::InsertFiles for the tests. Each given file is named "new1", "new2" and so on by its
// position, which is how refusal messages such as "new1 is not an FFS file" point at it. peiBase
// and force go straight into the EditOptions.
hostlib::Result<fv::EditResult> Insert(const Bytes& image, const std::vector<Bytes>& files,
                                       std::optional<uint64_t> peiBase = std::nullopt, bool force = false) {
  std::vector<fv::NewFile> given;
  for (size_t i = 0; i < files.size(); ++i) {
    // The index is one-based, so the second of two files is "new2", as the NameGivenTwice case
    // expects.
    given.push_back(fv::NewFile{"new" + std::to_string(i + 1), files[i]});
  }
  fv::EditOptions options;
  options.pei_base = peiBase;
  options.force_pei_base = force;
  return fv::InsertFiles(image, given, options);
}

// Bytes differ only inside [begin, end).
void ExpectSameOutside(const Bytes& before, const Bytes& after, uint64_t begin, uint64_t end) {
  // The loop compares byte by byte, which only works on buffers of equal size. Because these are
  // ASSERTs, the helper stops at the first byte that differs instead of reporting every later one.
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // begin is inside the range and end is outside it, so the byte at end must still match.
    if (i < begin || i >= end) {
      ASSERT_EQ(before[i], after[i]) << "byte " << i << " outside [" << begin << ", " << end << ")";
    }
  }
}

// Searches the volume's files in order by GUID and returns null when no file has that name.
const fv::File* FindFile(const fv::Volume& volume, const EFI_GUID& name) {
  for (const fv::File& file : volume.files) {
    if (hostlib::SameGuid(file.name, name)) {
      return &file;
    }
  }
  return nullptr;
}

// The new file's image, read back: linked where it lies, its absolute addresses moved with it.
void ExpectRunsInPlace(const fv::FirmwareImage& image, size_t volume, uint64_t runBase) {
  // Looks the inserted file up by kNewName and expects exactly one image in it.
  const fv::File* file = FindFile(image.volumes[volume], kNewName);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->images.size(), 1u);
  const fv::Image& placed = file->images[0];
  // The base the reader reports must be where the image's bytes lie while the volume runs at
  // runBase, with the TE correction done by ExpectedImageBase.
  EXPECT_EQ(placed.image_base, ExpectedImageBase(placed, runBase));
  // The bytes come from the space the reader placed the image in, not from the raw image file.
  // This is how the same check also works on a PEI volume held inside a compressed section.
  const std::span<const uint8_t> bytes(image.spaces[placed.space].bytes.data() + placed.offset, placed.size);
  const auto parsed = pe::ParseImage(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  // Rebuilding a PE from SmallShape gives the RVA of each absolute-address site and of its target,
  // which are then checked in the placed image.
  const testsupport::BuiltPe32 linked = testsupport::BuildPe32(SmallShape());
  for (const testsupport::PeAddress& a : SmallShape().addresses) {
    // Maps the site's RVA to an offset within the placed image's bytes and asks that 4 bytes be
    // readable there.
    const auto site = parsed->FileOffsetOf(linked.Rva(a.section, a.offset), 4);
    ASSERT_TRUE(site);
    // Each 32-bit absolute address must now hold the new base plus its target's RVA. For example,
    // with the image based at 0x900000 and a target at RVA 0x200, the site must read 0x900200.
    EXPECT_EQ(LoadLe32(bytes.data() + *site), placed.image_base + linked.Rva(a.targetSection, a.target));
  }
}

TEST(Insert, PlacesTheFileAtItsAlignmentAndRebasesItInATopLevelVolume) {
  const testsupport::BuiltVolume built = BuildVolume(PeiVolumeShape());
  const auto result = Insert(built.bytes, {NewPeimFile()});
  ASSERT_TRUE(result) << result.error();
  // The input is a bare PEI volume, so the edited volume is index 0.
  EXPECT_EQ(result->volume, 0u);
  // No base was given, so run_base is what the volume's existing images agree on, and
  // run_base_given stays false.
  EXPECT_EQ(result->run_base, kPeiBase);
  EXPECT_FALSE(result->run_base_given);
  // No compressed section encloses this volume, so nothing is re-encoded.
  EXPECT_TRUE(result->recompressed.empty());
  ASSERT_EQ(result->files.size(), 1u);
  const fv::InsertedFile& inserted = result->files[0];
  // The alignment applies to the file's data, which begins right after the file header, so offset
  // plus header size must be a multiple of 128.
  EXPECT_EQ((inserted.offset + fv::kFileHeaderSize) % 128, 0u);
  EXPECT_GE(inserted.offset, built.free_offset);
  ASSERT_EQ(inserted.images.size(), 1u);
  EXPECT_EQ(inserted.images[0].old_base, kLinkedBase);
  // The new base is the run base plus the image's offset inside the volume.
  EXPECT_EQ(inserted.images[0].new_base, kPeiBase + inserted.images[0].volume_offset);
  // Free space begins at the end of the inserted file rounded up to 8. For example, a file ending
  // at 0x1F3D leaves free space from 0x1F40, so free_after is the volume length minus 0x1F40.
  EXPECT_EQ(result->free_after, kPeiVolumeLength - hostlib::AlignUp(inserted.offset + inserted.size, 8));

  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  const fv::Volume& volume = after->volumes[0];
  // The read-back must agree with the edit's own report of where free space now starts.
  EXPECT_EQ(volume.free_offset, kPeiVolumeLength - result->free_after);
  ExpectRunsInPlace(*after, 0, kPeiBase);
  // Inferring the base again still gives kPeiBase, so the new image agrees with the ones already
  // in the volume.
  EXPECT_EQ(fv::InferRunBase(volume).address, kPeiBase);
  // Only the once-free stretch that the pad and the new file now fill may change. Everything else,
  // including the volume header, stays byte-identical.
  ExpectSameOutside(built.bytes, result->bytes, built.free_offset, volume.free_offset);
  // A pad file fills the gap, when the alignment opened one.
  if (inserted.offset != built.free_offset) {
    ASSERT_EQ(result->pads.size(), 1u);
    // Index 2 is the first file after the two files the sample volume already holds.
    const fv::File& pad = volume.files[2];
    EXPECT_EQ(pad.type, fv::kFileTypePad);
    EXPECT_EQ(pad.offset, built.free_offset);
    // The pad ends exactly where the new file's header begins, so there is no gap left.
    EXPECT_EQ(pad.offset + pad.size, inserted.offset);
  }
}

// Three files go in with one call, each placed after the one before it. They ask for no alignment,
// for 128 and for 16 respectively.
TEST(Insert, PlacesSeveralFilesInTurnWithPadFiles) {
  const testsupport::BuiltVolume built = BuildVolume(PeiVolumeShape());
  // An odd-length raw section leaves the first file's end off any useful boundary, so the next
  // file needs rounding up and may need a pad.
  const Bytes unaligned = BuildFile(testsupport::SectionedFile(testsupport::TestGuid(10), fv::kFileTypeFreeform, 0,
                                                               {testsupport::RawSection(Bytes(13, 1))}));
  const auto result =
      Insert(built.bytes, {unaligned, NewPeimFile(), NewPeimFile(testsupport::TestGuid(11), 1u << 3, SmallPe32(16))});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->files.size(), 3u);
  // The first file asks for no alignment, so it sits exactly at the old free offset.
  EXPECT_EQ(result->files[0].offset, built.free_offset);
  EXPECT_GT(result->files[1].offset, result->files[0].offset);
  EXPECT_GT(result->files[2].offset, result->files[1].offset);
  EXPECT_EQ((result->files[1].offset + fv::kFileHeaderSize) % 128, 0u);
  EXPECT_EQ((result->files[2].offset + fv::kFileHeaderSize) % 16, 0u);

  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  size_t pads = 0;
  for (const fv::File& file : after->volumes[0].files) {
    if (file.type == fv::kFileTypePad) {
      ++pads;
      EXPECT_GE(file.size, fv::kFileHeaderSize);
      // Every byte of a pad file's name must be kPadFileNameByte.
      EXPECT_TRUE(std::all_of(reinterpret_cast<const uint8_t*>(&file.name),
                              reinterpret_cast<const uint8_t*>(&file.name) + sizeof(EFI_GUID),
                              [](uint8_t b) { return b == fv::kPadFileNameByte; }));
    }
  }
  EXPECT_EQ(pads, result->pads.size());
  // The volume ends up with its original two files, the three new ones and the pads, and nothing
  // else.
  EXPECT_EQ(after->volumes[0].files.size(), 2 + 3 + pads);
}

// Here the PEI volume lies in an LZMA section of a file in an outer volume. The insertion must
// therefore re-encode that section and rewrite the file holding it.
TEST(Insert, RewritesTheLzmaSectionAndItsFileAroundANestedVolume) {
  const Bytes image = NestedImage();
  const auto before = fv::ReadFirmwareImage(image);
  ASSERT_TRUE(before) << before.error();
  const auto result = Insert(image, {NewPeimFile()});
  ASSERT_TRUE(result) << result.error();
  // The outer volume is index 0 and the PEI volume decoded from inside it is index 1.
  EXPECT_EQ(result->volume, 1u);
  ASSERT_EQ(result->recompressed.size(), 1u);
  const fv::Recompressed& lzma = result->recompressed[0];
  EXPECT_EQ(lzma.volume, 0u);
  // The file's size changes by exactly the change in the stream's length. For example, a
  // 0x9000-byte file whose 0x8F00-byte stream becomes 0x8F40 grows to 0x9040.
  EXPECT_EQ(lzma.file_size_after, lzma.file_size_before - lzma.stream_before + lzma.stream_after);

  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->volumes.size(), 2u);
  ExpectRunsInPlace(*after, 1, kPeiBase);
  const fv::File& outer = after->volumes[0].files[0];
  EXPECT_EQ(outer.size, lzma.file_size_after);
  // The outer volume's free space now starts right after the rewritten file, rounded up to 8.
  EXPECT_EQ(after->volumes[0].free_offset, hostlib::AlignUp(outer.offset + outer.size, 8));
  EXPECT_EQ(fv::FreeSize(after->volumes[0]), lzma.volume_free_after);

  // Decoded, only the PEI volume's free space took the file; in the image file only the
  // outer file and the free space it grew into or gave back.
  const fv::Volume& peiBefore = before->volumes[1];
  const fv::Volume& peiAfter = after->volumes[1];
  // These offsets are inside decoded space 1, so the PEI volume's own offset is added to its free
  // offset.
  ExpectSameOutside(before->spaces[1].bytes, after->spaces[1].bytes, peiBefore.offset + peiBefore.free_offset,
                    peiAfter.offset + peiAfter.free_offset);
  // In the raw image, the changed range runs from the outer file to the end of its larger size,
  // old or new. This covers both a grown file and a shrunk one.
  ExpectSameOutside(image, result->bytes, outer.offset,
                    outer.offset + std::max(lzma.file_size_before, lzma.file_size_after));
}

// The outer file stores the PEI volume uncompressed with the checksum attribute set, so editing
// the volume changes the bytes that checksum covers. The test relies on the read-back accepting
// the rewritten file.
TEST(Insert, UpdatesTheChecksumOfAFileHoldingTheVolumeAsItStands) {
  const Bytes pei = BuildVolume(PeiVolumeShape()).bytes;
  VolumeShape outer;
  outer.files = {testsupport::SectionedFile(kOuterFileName, fv::kFileTypeVolumeImage, fv::kFileAttributeChecksum,
                                            {testsupport::VolumeImageSection(pei)})};
  outer.length = kOuterVolumeLength;
  const Bytes image = BuildVolume(outer).bytes;
  const auto result = Insert(image, {NewPeimFile()});
  ASSERT_TRUE(result) << result.error();
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  ExpectRunsInPlace(*after, 1, kPeiBase);
}

TEST(Insert, RebasesATeImageToItsHeaderAddressLessTheStrippedBytes) {
  // MakeTeImage strips part of the PE headers, and the reader later reports how many bytes as
  // strippedSize.
  const auto te = pe::MakeTeImage(SmallPe32());
  ASSERT_TRUE(te) << te.error();
  const Bytes file =
      BuildFile(testsupport::SectionedFile(kNewName, fv::kFileTypePeim, kAlign128, {testsupport::TeSection(*te)}));
  const auto result = Insert(BuildVolume(PeiVolumeShape()).bytes, {file});
  ASSERT_TRUE(result) << result.error();
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  const fv::Image& placed = FindFile(after->volumes[0], kNewName)->images[0];
  const auto info =
      pe::ReadImageInfo(std::span<const uint8_t>(after->spaces[0].bytes).subspan(placed.offset, placed.size));
  ASSERT_TRUE(info) << info.error();
  // A TE image's base is the address of its bytes, minus the stripped bytes, plus the TE header
  // size. For example, bytes at 0x900400 with 0x1B0 stripped give 0x900250 plus that header size.
  EXPECT_EQ(info->imageBase, kPeiBase + *placed.volume_offset - info->strippedSize + pe::kTeHeaderSize);
}

TEST(Insert, TakesTheGivenBaseWhenTheImagesDisagree) {
  VolumeShape shape = PeiVolumeShape();
  shape.run_base.reset();  // both images stay linked at one base, at different offsets
  const Bytes image = BuildVolume(shape).bytes;
  // With the images disagreeing and no base given, there is nothing to infer from, so the
  // insertion is refused.
  const auto unknown = Insert(image, {NewPeimFile()});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("where the PEI volume runs is not known: its images disagree"), std::string::npos)
      << unknown.error();

  // A given base is taken without forcing here, since the images agree on nothing it could
  // contradict.
  const auto given = Insert(image, {NewPeimFile()}, 0x900000);
  ASSERT_TRUE(given) << given.error();
  EXPECT_TRUE(given->run_base_given);
  EXPECT_EQ(given->files[0].images[0].new_base, 0x900000 + given->files[0].images[0].volume_offset);

  // A file without images needs no base.
  const Bytes plain = BuildFile(
      testsupport::SectionedFile(kNewName, fv::kFileTypeFreeform, 0, {testsupport::RawSection(Bytes(20, 2))}));
  // A freeform file of raw bytes holds no image to rebase, so the unknown base does not block it.
  EXPECT_TRUE(Insert(image, {plain}));
}

// The volume's images agree on kPeiBase: a base given to agree is taken as it stands, one
// that contradicts them only when forced.
TEST(Insert, TakesABaseAgainstTheImagesOnlyWhenForced) {
  const Bytes image = BuildVolume(PeiVolumeShape()).bytes;
  // A given base equal to the agreed one is accepted without force.
  const auto same = Insert(image, {NewPeimFile()}, kPeiBase);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->files[0].images[0].new_base, kPeiBase + same->files[0].images[0].volume_offset);

  // With force set, the given base wins over the images' agreement.
  const auto forced = Insert(image, {NewPeimFile()}, 0x900000, true);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_TRUE(forced->run_base_given);
  EXPECT_EQ(forced->files[0].images[0].new_base, 0x900000 + forced->files[0].images[0].volume_offset);
}

// With the second alignment bit, bits 3-5 name 128 KiB to 16 MiB: a volume that promises
// 128 KiB takes a file asking for it, and places its data there.
TEST(Insert, HonoursTheSecondAlignmentBit) {
  VolumeShape shape = PeiVolumeShape();
  // The volume is enlarged so that a data start at the 128 KiB boundary, 0x20000, fits inside it.
  shape.length = 0x40000;
  // The alignment field is 17, so 2^17 bytes, which is the 128 KiB the test's comment names.
  shape.attributes = fv::kVolumeAttributeErasePolarity | (17u << fv::kVolumeAttributeAlignmentShift);
  // Only the second alignment bit is set and bits 3-5 are zero, which asks for the smallest value
  // of the second range, 128 KiB.
  const Bytes file = NewPeimFile(kNewName, fv::kFileAttributeDataAlignment2);
  const auto result = Insert(BuildVolume(shape).bytes, {file});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files[0].data_alignment, 0x20000u);
  // The data starts at 0x20000 itself, the first 128 KiB boundary this volume offers for the new
  // file.
  EXPECT_EQ(result->files[0].offset + fv::kFileHeaderSize, 0x20000u);
  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  ExpectRunsInPlace(*after, 0, kPeiBase);
}

// ---- Refusals ---------------------------------------------------------------------------

Bytes PeiImage() { return BuildVolume(PeiVolumeShape()).bytes; }

// The PEI volume's two images linked at one base, at different offsets: no base is agreed.
Bytes DisagreeingImage() {
  VolumeShape shape = PeiVolumeShape();
  shape.run_base.reset();
  return BuildVolume(shape).bytes;
}

// Builds a file of the given type whose only section is one raw byte, to probe the file-type
// check.
Bytes NewFileOfType(uint8_t type) {
  return BuildFile(testsupport::SectionedFile(kNewName, type, 0, {testsupport::RawSection({1})}));
}

// SmallShape with its address sites removed; the expected refusal is that such an image cannot
// move.
Bytes NoRelocationsPeim() {
  testsupport::Pe32Shape shape = SmallShape();
  shape.addresses.clear();
  return NewPeimFile(kNewName, kAlign128, testsupport::BuildPe32(shape).bytes);
}

// Uses a linear congruential generator and keeps bits 16-23 of each state, giving bytes LZMA
// cannot shrink. A file holding them makes the re-encoded stream longer by about their size.
Bytes Incompressible(size_t size) {
  Bytes data(size);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

// The PEI volume nested as OVMF nests it, the outer file's sections of the caller's making.
Bytes OuterImage(const std::vector<testsupport::SectionShape>& sections, std::vector<FileShape> after = {}) {
  // The outer volume's first file gets the caller's sections, and any further files are appended
  // after it as its neighbours.
  VolumeShape outer = OuterShape({});
  outer.files[0].sections = sections;
  outer.files.insert(outer.files.end(), after.begin(), after.end());
  return BuildVolume(outer).bytes;
}

// The PEI volume as an image section inside an LZMA section.
testsupport::SectionShape PeiVolumeInLzma() {
  return testsupport::LzmaSection({testsupport::VolumeImageSection(PeiImage())});
}

// Each case builds its image and files through functions, so the building runs inside the test.
// expected is a substring the single-line error must contain.
struct RefusalCase {
  const char* name;
  std::function<Bytes()> image;
  std::function<std::vector<Bytes>()> files;
  // Passed to Insert as the given base; nullopt leaves the base to be inferred.
  std::optional<uint64_t> pei_base;
  std::string expected;
};

// gtest prints a parameter through this, so a failure shows the case name instead of the members'
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class InsertRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(InsertRefusalTest, RefusesWithOneLine) {
  const RefusalCase& c = GetParam();
  const auto result = Insert(c.image(), c.files(), c.pei_base);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
  // Every refusal is one line: the message holds no newline anywhere.
  EXPECT_EQ(result.error().find('\n'), std::string::npos) << result.error();
}

std::vector<Bytes> OneNewPeim() { return {NewPeimFile()}; }

const RefusalCase kRefusals[] = {
    {"NotAnImage", [] { return Bytes(100, 0); }, OneNewPeim, std::nullopt, "not a firmware image"},
    {"CorruptVolumeHeader",
     [] {
       Bytes b = PeiImage();
       // Flipping one bit of the stored checksum breaks the volume header's checksum.
       b[fv::kVolumeChecksumOffset] ^= 1;
       return b;
     },
     OneNewPeim, std::nullopt, "header checksum"},
    {"NoPeiVolume", [] { return BuildVolume(VolumeShape{}).bytes; }, OneNewPeim, std::nullopt, "no PEI volume"},
    {"TwoPeiVolumes",
     [] {
       Bytes b = PeiImage();
       const Bytes again = PeiImage();
       // Two copies of the PEI volume placed back to back, so two volumes hold a PEI Foundation
       // file.
       b.insert(b.end(), again.begin(), again.end());
       return b;
     },
     OneNewPeim, std::nullopt, "2 volumes hold a PEI Foundation file"},
    {"NotAnFfsFile", PeiImage, [] { return std::vector<Bytes>{Bytes(10, 0)}; }, std::nullopt,
     "new1 is not an FFS file"},
    {"PadFile", PeiImage,
     [] {
       // The file given for insertion is itself a pad file.
       return std::vector<Bytes>{
           BuildFile(testsupport::DataFile(testsupport::TestGuid(20), fv::kFileTypePad, Bytes(8, fv::kErasedByte)))};
     },
     std::nullopt, "new1 is a pad file"},
    {"NameAlreadyPresent", PeiImage, [] { return std::vector<Bytes>{NewPeimFile(kPeimName)}; }, std::nullopt,
     "is already present (volume 0"},
    {"NameAlreadyPresentInAnotherVolume",
     [] {
       Bytes b = PeiImage();
       VolumeShape other;
       // A second volume holds a file named kNewName, so the name clash is found in volume 1,
       // outside the PEI volume.
       other.files = {testsupport::SectionedFile(kNewName, fv::kFileTypeDriver, 0, {testsupport::RawSection({1})})};
       const Bytes more = BuildVolume(other).bytes;
       b.insert(b.end(), more.begin(), more.end());
       return b;
     },
     OneNewPeim, std::nullopt, "is already present (volume 1"},
    {"NameGivenTwice", PeiImage,
     [] {
       // The same name twice in one call: the second file, new2, is refused against the first.
       return std::vector<Bytes>{NewPeimFile(), NewPeimFile()};
     },
     std::nullopt, "new2 has the name"},
    {"NoRoom", PeiImage,
     [] {
       // A raw section as long as the whole volume cannot fit next to the volume's header and
       // files.
       return std::vector<Bytes>{BuildFile(testsupport::SectionedFile(
           kNewName, fv::kFileTypeFreeform, 0, {testsupport::RawSection(Bytes(kPeiVolumeLength, 0))}))};
     },
     std::nullopt, "no room for new file 1"},
    {"ImageWithoutRelocations", PeiImage, [] { return std::vector<Bytes>{NoRelocationsPeim()}; }, std::nullopt,
     "new1: its image cannot move to"},
    {"AlignmentBeyondTheVolumes", PeiImage, [] { return std::vector<Bytes>{NewPeimFile(kNewName, 5u << 3)}; },
     std::nullopt, "more than the PEI volume's alignment attribute promises (128)"},
    {"AlignmentTwoBeyondTheVolumes", PeiImage,
     [] { return std::vector<Bytes>{NewPeimFile(kNewName, fv::kFileAttributeDataAlignment2 | kAlign128)}; },
     std::nullopt, "new1 asks for its data 524288-byte aligned, more than the PEI volume's alignment attribute"},
    {"RunBaseNotAligned", DisagreeingImage, OneNewPeim, 0x820040, "but the PEI volume runs at 0x820040"},
    {"PeiBaseContradictsTheImages", PeiImage, OneNewPeim, 0x900000,
     "--pei-base 0x900000 contradicts 0x820000, where the PEI volume's 2 images are linked to run; give "
     "--force-pei-base"},
    {"UndefinedFileType", PeiImage, [] { return std::vector<Bytes>{NewFileOfType(0x20)}; }, std::nullopt,
     "new1: file type 0x20 is not a defined one"},
    {"LargeFileInAnFfs2Volume", PeiImage,
     [] {
       // The file sets the large-file attribute, which the target volume does not accept.
       return std::vector<Bytes>{BuildFile(testsupport::SectionedFile(
           kNewName, fv::kFileTypeFreeform, fv::kFileAttributeLargeFile, {testsupport::RawSection({1})}))};
     },
     std::nullopt, "new1: it has the large-file attribute (0x01)"},
    {"UndefinedSectionType", PeiImage,
     [] {
       // The section type is 0x20. The message locates the section from the start of the file.
       return std::vector<Bytes>{
           BuildFile(testsupport::SectionedFile(kNewName, fv::kFileTypeFreeform, 0, {{0x20, {1, 2, 3, 4}}}))};
     },
     std::nullopt, "new1: section at 0x18 (from the file): section type 0x20"},
    {"PeiDepexWithoutEnd", PeiImage,
     [] {
       // The dependency expression holds only kDepexTrue and never ends, so parsing the file fails
       // before any insertion.
       return std::vector<Bytes>{BuildFile(testsupport::SectionedFile(
           kNewName, fv::kFileTypePeim, kAlign128,
           {testsupport::PeiDepexSection({fv::kDepexTrue}), testsupport::Pe32Section(SmallPe32())}))};
     },
     std::nullopt,
     "new1 is not an FFS file: section at 0x18 (from the file): its PEI dependency expression: the expression does not "
     "end"},
    {"LzmaSectionNotLastInItsFile",
     [] {
       // A UI section follows the LZMA section inside the outer file. The edit refuses because the
       // section is not the last thing in its file.
       return OuterImage({PeiVolumeInLzma(), testsupport::UiSection(u"After")});
     },
     OneNewPeim, std::nullopt, "is not the last thing in file"},
    {"OuterFileCannotGrowIntoTheNext",
     [] {
       // A raw file follows the outer file, and the 3000 incompressible bytes make the re-encoded
       // stream too long to fit before it.
       return OuterImage({PeiVolumeInLzma()},
                         {testsupport::DataFile(testsupport::TestGuid(30), fv::kFileTypeRaw, Bytes(8, 0))});
     },
     [] {
       return std::vector<Bytes>{BuildFile(testsupport::SectionedFile(
           kNewName, fv::kFileTypeFreeform, 0, {testsupport::RawSection(Incompressible(3000))}))};
     },
     std::nullopt, "past the next file"},
    {"VolumeInsideAnotherGuidSection",
     [] {
       // The PEI volume sits inside a GUID-defined section that is not an LZMA one, which the edit
       // refuses to rewrite.
       return OuterImage({testsupport::GuidDefinedSection(
           testsupport::TestGuid(40), 0, testsupport::SectionBytes({testsupport::VolumeImageSection(PeiImage())}))});
     },
     OneNewPeim, std::nullopt, "inside a GUID-defined section"},
    {"LzmaInsideLzma", [] { return OuterImage({testsupport::LzmaSection({PeiVolumeInLzma()})}); }, OneNewPeim,
     std::nullopt, "nested in another LZMA section"},
};

// Each case runs under its name field, through CaseName.
INSTANTIATE_TEST_SUITE_P(Refusals, InsertRefusalTest, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// The file holding the recompressed section cannot grow into the next one: the refusal
// compares where the grown file would end with where the next file begins, both counted from
// the volume holding them, as the fixture lays them out.
TEST(Insert, NoRoomToGrowComparesTheEndWithTheNextFilesOffset) {
  // The same layout as the OuterFileCannotGrowIntoTheNext case, built here so the message's
  // numbers can be checked against the builder's file offsets.
  VolumeShape outer = OuterShape({});
  outer.files[0].sections = {PeiVolumeInLzma()};
  outer.files.push_back(testsupport::DataFile(testsupport::TestGuid(30), fv::kFileTypeRaw, Bytes(8, 0)));
  const testsupport::BuiltVolume built = BuildVolume(outer);
  const Bytes big = BuildFile(
      testsupport::SectionedFile(kNewName, fv::kFileTypeFreeform, 0, {testsupport::RawSection(Incompressible(3000))}));
  const auto result = Insert(built.bytes, {big});
  ASSERT_FALSE(result);
  // Captures the file's offset, its grown size, where it would end and where the next file starts,
  // all in hex counted from volume 0.
  const std::regex form(
      "file \\{[-0-9A-F]+\\} at (0x[0-9A-F]+) \\(from volume 0\\) grows to (0x[0-9A-F]+) bytes and would end at "
      "(0x[0-9A-F]+) \\(from volume 0\\), past the next file at (0x[0-9A-F]+) \\(from volume 0\\)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(result.error(), m, form)) << result.error();
  // Parses capture i as a hexadecimal number.
  const auto number = [&m](size_t i) { return std::stoull(m[i].str(), nullptr, 16); };
  EXPECT_EQ(number(1), built.file_offsets[0]);
  // The end is the offset plus the grown size. For example, a file at 0x48 grown to 0x1200 bytes
  // would end at 0x1248.
  EXPECT_EQ(number(3), number(1) + number(2));
  EXPECT_EQ(number(4), built.file_offsets[1]);
  EXPECT_GT(number(3), number(4));
}

// ---- The installed OVMF image -------------------------------------------------------------

constexpr const char* kOvmfCode = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";

TEST(InsertOvmf, RoundTripsTheInstalledImage) {
  // The test runs only where the firmware file is installed and is skipped elsewhere.
  if (!std::filesystem::exists(kOvmfCode)) {
    GTEST_SKIP() << kOvmfCode << " is not installed (Debian package ovmf-ia32)";
  }
  const Bytes image = testsupport::ReadBytes(kOvmfCode);
  const auto before = fv::ReadFirmwareImage(image);
  ASSERT_TRUE(before) << before.error();
  // The installed image reads as four volumes, with the PEI volume at index 1.
  ASSERT_EQ(before->volumes.size(), 4u);
  EXPECT_EQ(fv::InferRunBase(before->volumes[1]).address, kPeiBase);

  const auto result = Insert(image, {NewPeimFile()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->volume, 1u);
  EXPECT_EQ(result->run_base, kPeiBase);
  // One LZMA section encloses the PEI volume, so exactly one stream is re-encoded.
  ASSERT_EQ(result->recompressed.size(), 1u);
  const fv::Recompressed& lzma = result->recompressed[0];

  const auto after = fv::ReadFirmwareImage(result->bytes);
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->volumes.size(), 4u);
  ExpectRunsInPlace(*after, 1, kPeiBase);
  const fv::File& outer = after->volumes[0].files[0];
  // Outside the outer file's old-or-new extent, the raw image must be unchanged.
  ExpectSameOutside(image, result->bytes, outer.offset,
                    outer.offset + std::max(lzma.file_size_before, lzma.file_size_after));
  const fv::Volume& peiBefore = before->volumes[1];
  const fv::Volume& peiAfter = after->volumes[1];
  // Inside the decoded space, only the PEI volume's free stretch that the new file took may
  // differ.
  ExpectSameOutside(before->spaces[1].bytes, after->spaces[1].bytes, peiBefore.offset + peiBefore.free_offset,
                    peiAfter.offset + peiAfter.free_offset);
}

}  // namespace
}  // namespace fvtest
