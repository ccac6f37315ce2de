// The firmware image reader: what it finds in well-formed volumes, nested ones included, and
// the one error each defect gives, with everything else valid.
#include "tools/fv/read_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "include/le_access.h"
#include "tests/fv/fv_fixture.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/lzma_stream.h"
#include "tools/fv/run_base.h"
#include "tools/fv/volume_location.h"

namespace fvtest {
namespace {

using testsupport::BuildFile;
using testsupport::BuildVolume;
using testsupport::BuiltVolume;
using testsupport::FileShape;
using testsupport::SectionShape;
using testsupport::VolumeShape;

// This is also where free space begins in a volume with no files, as the back-to-back test checks
// for the appended empty volume.
constexpr uint64_t kFirstFile = 0x60;  // 72-byte header, 20-byte extended header, rounded up to 8

// Reads the plain fixture volume and checks each level in turn: the header fields, the two files
// with their names and image positions, and the run base inferred from those images.
TEST(ReadImage, FindsFilesImagesNamesAndFreeSpace) {
  const BuiltVolume built = BuildVolume(PeiVolumeShape());
  const auto image = fv::ReadFirmwareImage(built.bytes);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->volumes.size(), 1u);
  const fv::Volume& volume = image->volumes[0];
  EXPECT_EQ(volume.length, kPeiVolumeLength);
  EXPECT_TRUE(volume.files_read);
  ASSERT_TRUE(volume.name);
  EXPECT_TRUE(hostlib::SameGuid(*volume.name, testsupport::kVolumeName));
  EXPECT_EQ(volume.first_file_offset, kFirstFile);
  EXPECT_EQ(volume.free_offset, built.free_offset);
  EXPECT_FALSE(volume.parent);

  ASSERT_EQ(volume.files.size(), 2u);
  const fv::File& core = volume.files[0];
  EXPECT_EQ(core.offset, built.file_offsets[0]);
  EXPECT_EQ(core.type, fv::kFileTypePeiCore);
  EXPECT_EQ(core.ui_name, "PeiCore");
  ASSERT_EQ(core.images.size(), 1u);
  // Header 24, PE32 section header 4.
  EXPECT_EQ(core.images[0].volume_offset, kFirstFile + 28);
  // image_base is the run base plus the image's offset in the volume, so the PEI core's image runs
  // at kPeiBase + 0x60 + 28.
  EXPECT_EQ(core.images[0].image_base, kPeiBase + kFirstFile + 28);

  const fv::File& peim = volume.files[1];
  EXPECT_EQ(peim.offset, built.file_offsets[1]);
  EXPECT_EQ(peim.ui_name, "Existing");
  ASSERT_EQ(peim.images.size(), 1u);
  // Header 24, depex section 6 rounded to 8, PE32 section header 4.
  EXPECT_EQ(peim.images[0].volume_offset, peim.offset + 36);

  // Both images imply the same base, so inference settles on kPeiBase with two images behind it.
  const fv::RunBase base = fv::InferRunBase(volume);
  EXPECT_EQ(base.address, kPeiBase);
  EXPECT_EQ(base.images, 2u);
}

// The outer volume holds one volume-image file whose only section is LZMA. The PEI volume inside
// it becomes a second volume in a second space, made of the decoded bytes.
TEST(ReadImage, FindsTheVolumeInAnLzmaSectionAsOvmfNestsIt) {
  const Bytes file = NestedImage();
  const auto image = fv::ReadFirmwareImage(file);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->volumes.size(), 2u);
  ASSERT_EQ(image->spaces.size(), 2u);

  const fv::Volume& outer = image->volumes[0];
  ASSERT_EQ(outer.files.size(), 1u);
  EXPECT_EQ(outer.files[0].type, fv::kFileTypeVolumeImage);
  // The file's own list is the LZMA section alone; what lies inside it is not listed.
  ASSERT_EQ(outer.files[0].sections.size(), 1u);
  EXPECT_EQ(outer.files[0].sections[0].type, fv::kSectionGuidDefined);
  EXPECT_EQ(outer.files[0].sections[0].offset, kFirstFile + fv::kFileHeaderSize);
  // The outer volume holds no images of its own, so no run base can be inferred for it.
  EXPECT_EQ(fv::InferRunBase(outer).basis, fv::RunBaseBasis::kNoImages);

  const fv::Volume& pei = image->volumes[1];
  // Space 1 is the decoded LZMA data. Its origin points back to the outer volume's first file and
  // its LZMA section.
  EXPECT_EQ(pei.space, 1u);
  EXPECT_EQ(pei.files.size(), 2u);
  EXPECT_EQ(fv::InferRunBase(pei).address, kPeiBase);
  const fv::SpaceOrigin& origin = *image->spaces[1].origin;
  EXPECT_EQ(origin.volume, 0u);
  EXPECT_EQ(origin.file, 0u);
  EXPECT_EQ(origin.section.offset, kFirstFile + fv::kFileHeaderSize);
  // The LZMA stream starts right after the GUID-defined section's header.
  EXPECT_EQ(origin.stream_offset, fv::kGuidSectionHeaderSize);

  const fv::VolumeLocation location = fv::LocateVolume(*image, 1);
  EXPECT_EQ(location.container, fv::VolumeContainer::kLzmaSection);
  EXPECT_EQ(location.section_offset, kFirstFile + fv::kFileHeaderSize);
  EXPECT_EQ(location.decoded_offset, 16u);  // a 12-byte raw section, then a 4-byte section header
  // The nested volume lives only in decoded bytes, so it has no offset in the image file.
  EXPECT_FALSE(location.file_offset);
}

// A volume-image section exposes the nested volume directly in the file. Such a volume therefore
// has a file offset, unlike one inside LZMA.
TEST(ReadImage, FindsVolumesInVolumeImageSectionsAndBackToBack) {
  const Bytes pei = BuildVolume(PeiVolumeShape()).bytes;
  VolumeShape outer;
  outer.files = {
      testsupport::SectionedFile(kOuterFileName, fv::kFileTypeVolumeImage, 0, {testsupport::VolumeImageSection(pei)})};
  outer.length = kOuterVolumeLength;
  Bytes file = BuildVolume(outer).bytes;
  // A default-shaped volume with no files, appended straight after the outer one.
  const Bytes second = BuildVolume(VolumeShape{}).bytes;
  file.insert(file.end(), second.begin(), second.end());

  const auto image = fv::ReadFirmwareImage(file);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->volumes.size(), 3u);
  const fv::VolumeLocation nested = fv::LocateVolume(*image, 1);
  EXPECT_EQ(nested.container, fv::VolumeContainer::kVolumeImageSection);
  // Inside the outer volume: the first file, its 24-byte header, then the 4-byte section header.
  EXPECT_EQ(nested.file_offset, kFirstFile + fv::kFileHeaderSize + fv::kSectionHeaderSize);
  EXPECT_EQ(image->volumes[1].files.size(), 2u);
  // The appended volume starts where the outer one ends.
  EXPECT_EQ(fv::LocateVolume(*image, 2).file_offset, kOuterVolumeLength);
  EXPECT_TRUE(image->volumes[2].files.empty());
  // With no files, free space begins at the first file's place.
  EXPECT_EQ(image->volumes[2].free_offset, kFirstFile);
}

TEST(ReadImage, HonoursLargeFilesExtendedSectionsAndErasePolarityZero) {
  VolumeShape shape;
  shape.attributes = 7u << fv::kVolumeAttributeAlignmentShift;
  SectionShape ui = testsupport::UiSection(u"Big");
  // An extended header on the UI section tests that the reader finds the name past the larger
  // header.
  ui.extended = true;
  shape.files = {testsupport::SectionedFile(kPeimName, fv::kFileTypeFreeform,
                                            fv::kFileAttributeLargeFile | fv::kFileAttributeChecksum, {ui})};
  // The polarity-0 state and erased byte make the reader handle inverted erase polarity. The
  // volume's last byte, which is free space, shows the erased value.
  shape.files[0].state = fv::kFileStateCompletePolarity0;
  const BuiltVolume built = BuildVolume(shape);
  EXPECT_EQ(built.bytes.back(), fv::kErasedBytePolarity0);
  const auto image = fv::ReadFirmwareImage(built.bytes);
  ASSERT_TRUE(image) << image.error();
  const fv::Volume& volume = image->volumes[0];
  ASSERT_EQ(volume.files.size(), 1u);
  EXPECT_EQ(volume.files[0].header_size, fv::kFileLargeHeaderSize);
  // Large file header, extended section header, then 8 bytes of name: "Big" in UTF-16 is 6 bytes
  // plus a 2-byte terminator.
  EXPECT_EQ(volume.files[0].size, fv::kFileLargeHeaderSize + fv::kSectionExtendedHeaderSize + 8);
  EXPECT_EQ(volume.files[0].ui_name, "Big");
  EXPECT_EQ(volume.free_offset, built.free_offset);
}

TEST(ReadImage, ListsAVolumeOfAnotherFileSystemWithoutReadingFiles) {
  VolumeShape shape;
  shape.file_system = testsupport::TestGuid(99);
  Bytes bytes = BuildVolume(shape).bytes;
  bytes[0x200] = 0x12;  // a store's content, not a file
  const auto image = fv::ReadFirmwareImage(bytes);
  ASSERT_TRUE(image) << image.error();
  // An unknown file-system GUID makes the reader list the volume without parsing files, so the
  // written byte is not a defect.
  EXPECT_FALSE(image->volumes[0].files_read);
  EXPECT_TRUE(image->volumes[0].files.empty());
}

TEST(ReadImage, LeavesRawPadAndUnknownFilesAndUnprocessedGuidSectionsOpaque) {
  VolumeShape shape;
  const Bytes notSections(40, 0xEE);  // read as sections, these would run past the file
  shape.files = {
      testsupport::DataFile(kPeimName, fv::kFileTypeRaw, notSections),
      testsupport::DataFile(testsupport::TestGuid(7), 0x42, notSections),
      testsupport::SectionedFile(
          kNewName, fv::kFileTypeFreeform, 0,
          {testsupport::GuidDefinedSection(testsupport::TestGuid(8), fv::kGuidSectionProcessingRequired, notSections)}),
  };
  // Raw, unknown-type (0x42) and processing-required GUID-defined contents are not parsed as
  // sections. The bytes that would overrun draw no error, and all three files are listed.
  const auto image = fv::ReadFirmwareImage(BuildVolume(shape).bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->volumes[0].files.size(), 3u);
}

// ---- One defect at a time ---------------------------------------------------------------

Bytes Base() { return BuildVolume(PeiVolumeShape()).bytes; }
// Rebuilds the fixture to learn where the PEIM, its second file, starts.
uint64_t SecondFile() { return BuildVolume(PeiVolumeShape()).file_offsets[1]; }

// Applies change at a volume-header offset and then reseals the header. Only the intended defect
// remains, with no checksum mismatch added by the edit.
Bytes WithVolumeField(size_t offset, const std::function<void(uint8_t*)>& change) {
  Bytes bytes = Base();
  change(bytes.data() + offset);
  testsupport::SealVolumeHeader(bytes, 0);
  return bytes;
}

// With reseal false the file's checksums are left as they were, for cases that damage the
// checksums themselves.
Bytes WithFileField(uint64_t file, size_t offset, const std::function<void(uint8_t*)>& change, bool reseal = true) {
  Bytes bytes = Base();
  change(bytes.data() + file + offset);
  if (reseal) {
    testsupport::SealFileAt(bytes, file);
  }
  return bytes;
}

// Writes the file header's 3-byte little-endian size: the low 16 bits, then bits 16–23. For
// example, 0x8000 stores 00 80 00.
Bytes WithFileSize(uint64_t file, uint32_t size) {
  return WithFileField(file, fv::kFileSizeOffset, [size](uint8_t* p) {
    StoreLe16(p, static_cast<uint16_t>(size));
    p[2] = static_cast<uint8_t>(size >> 16);
  });
}

// The PEI volume nested as OVMF nests it, with a GUID-defined section of the caller's making.
Bytes OuterWith(const SectionShape& section) {
  // Replaces the outer file's sections with the caller's alone, so it sits at 0x18 in the file,
  // right after the header, as kOuterSection expects.
  VolumeShape outer = OuterShape({});
  outer.files[0].sections = {section};
  return BuildVolume(outer).bytes;
}

Bytes LzmaStreamOf(const Bytes& decoded) {
  uint8_t properties[fv::kLzmaPropertiesSize] = {0x5D, 0, 0, 1, 0};
  // The same fixed properties for every stream. The result is dereferenced directly because
  // encoding these inputs is expected to succeed.
  return *fv::EncodeLzma(decoded, properties);
}

SectionShape LzmaWithStream(const Bytes& stream) {
  return testsupport::GuidDefinedSection(fv::kLzmaSectionGuid, fv::kGuidSectionProcessingRequired, stream);
}

// The payload the nested cases compress: the base PEI volume wrapped in one volume-image section.
Bytes PeiVolumeSections() { return testsupport::SectionBytes({testsupport::VolumeImageSection(Base())}); }

// Every defect is marked where it lies; the strict reader a writer uses refuses with it.
struct DefectCase {
  const char* name;
  // Rebuilds the damaged image each time the case runs.
  std::function<Bytes()> make;
  std::string location;  // the path of the defect, from the image's start
  std::string message;   // a part of what it says
};

void PrintTo(const DefectCase& c, std::ostream* os) { *os << c.name; }

class ReadImageDefectTest : public ::testing::TestWithParam<DefectCase> {};

TEST_P(ReadImageDefectTest, MarksTheDefectWhereItLies) {
  const DefectCase& c = GetParam();
  const Bytes bytes = c.make();
  // The listing reader records defects and keeps going. The strict reader must fail with the first
  // defect's location and message joined by ": ".
  const auto listed = fv::ListFirmwareImage(bytes);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_FALSE(listed->defects.empty());
  const fv::Defect& first = listed->defects.front();
  EXPECT_EQ(first.location, c.location);
  EXPECT_NE(first.message.find(c.message), std::string::npos) << first.message;
  // Messages stay on one line so the joined strict error does too.
  EXPECT_EQ(first.message.find('\n'), std::string::npos) << first.message;

  const auto strict = fv::ReadFirmwareImage(bytes);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), c.location + ": " + first.message);
}

// Locations are built by appending ": " and the next step. kFile60 and kOuterSection therefore
// extend kVolume0, and only the deepest step differs.
const std::string kVolume0 = "volume at 0x0 (from the image file)";
const std::string kFile60 = kVolume0 + ": file at 0x60 (from the volume)";
// The outer volume's LZMA section, as OuterWith places it.
const std::string kOuterSection = kFile60 + ": section at 0x18 (from the file)";

// Each entry damages one thing in an otherwise valid image. Its location and message fragment are
// what both readers must report.
const DefectCase kDefects[] = {
    {"VolumeChecksum",
     [] {
       Bytes b = Base();
       // Flipping a bit without resealing leaves the header checksum wrong.
       b[fv::kVolumeChecksumOffset] ^= 1;
       return b;
     },
     kVolume0, "header checksum"},
    {"LengthPastFile",
     [] {
       // The fixture volume is 0x4000 long, so 0x100 more gives the "length 0x4100" of the message
       // and runs past the bytes.
       return WithVolumeField(fv::kVolumeLengthOffset, [](uint8_t* p) { StoreLe64(p, kPeiVolumeLength + 0x100); });
     },
     kVolume0, "length 0x4100"},
    {"Revision", [] { return WithVolumeField(fv::kVolumeRevisionOffset, [](uint8_t* p) { *p = 1; }); }, kVolume0,
     "revision 1"},
    {"BlockMapUnterminated",
     [] { return WithVolumeField(fv::kVolumeBlockMapOffset + 8, [](uint8_t* p) { StoreLe32(p, 1); }); }, kVolume0,
     "block map"},
    {"ExtendedHeaderPastEnd",
     [] {
       // 0x4000 − 8 leaves only 8 bytes for the extended header, fewer than its 20.
       return WithVolumeField(fv::kVolumeExtHeaderOffsetOffset, [](uint8_t* p) { StoreLe16(p, kPeiVolumeLength - 8); });
     },
     kVolume0, "extended header at 0x3FF8 (from the volume)"},
    {"ExtendedHeaderSize",
     [] { return WithVolumeField(0x48 + fv::kExtHeaderSizeOffset, [](uint8_t* p) { StoreLe32(p, 4); }); }, kVolume0,
     "extended header size 0x4"},
    {"FileHeaderChecksum",
     [] {
       // Not resealed, since resealing would recompute the very checksum being damaged.
       return WithFileField(
           kFirstFile, fv::kFileHeaderChecksumOffset, [](uint8_t* p) { *p ^= 1; }, false);
     },
     kFile60, "header checksum"},
    {"FileDataChecksum",
     [] {
       // Flips a byte of the second file's data, past its 24-byte header, so only the data
       // checksum disagrees.
       return WithFileField(
           SecondFile(), fv::kFileHeaderSize + 2, [](uint8_t* p) { *p ^= 1; }, false);
     },
     kVolume0 + ": file at " + hostlib::OffsetFrom(SecondFile(), "the volume"), "data checksum"},
    {"UnusedChecksumNotAA",
     [] {
       // This file does not checksum its data, so the field must hold 0xAA; 0x55 is refused.
       return WithFileField(
           kFirstFile, fv::kFileDataChecksumOffset, [](uint8_t* p) { *p = 0x55; }, false);
     },
     kFile60, "data checksum 0x55, should be 0xAA"},
    {"FileSizeUnderHeader", [] { return WithFileSize(kFirstFile, 16); }, kFile60, "size 0x10 is under"},
    {"FileSizePastVolume", [] { return WithFileSize(kFirstFile, 0x8000); }, kFile60, "size 0x8000"},
    {"FileOverlapsTheNext",
     [] { return WithFileSize(kFirstFile, static_cast<uint32_t>(SecondFile() - kFirstFile + 8)); },
     kFile60 + ": section at " + hostlib::OffsetFrom(SecondFile() - kFirstFile, "the file"), "size"},
    {"SectionPastFile",
     [] {
       // Growing the first section's size by 0x100 carries it past the file's end.
       return WithFileField(kFirstFile, fv::kFileHeaderSize, [](uint8_t* p) { StoreLe16(p, LoadLe16(p) + 0x100); });
     },
     kFile60 + ": section at 0x18 (from the file)", "size"},
    {"SectionUnderHeader",
     [] {
       return WithFileField(kFirstFile, fv::kFileHeaderSize, [](uint8_t* p) {
         // A size of 2 is smaller than the 4-byte section header.
         StoreLe16(p, 2);
         p[2] = 0;
       });
     },
     kFile60 + ": section at 0x18 (from the file)", "under its header"},
    {"SectionHeaderCutOff",
     [] {
       Bytes data = testsupport::SectionBytes({testsupport::UiSection(u"A")});
       // The UI section for "A" is 4 + 4 bytes, so it ends at 0x20. The 2 trailing bytes there are
       // too few for another section header.
       data.resize(data.size() + 2, 0);
       VolumeShape shape;
       shape.files = {testsupport::DataFile(kPeimName, fv::kFileTypeFreeform, data)};
       return BuildVolume(shape).bytes;
     },
     kFile60 + ": section at 0x20 (from the file)", "cut off"},
    {"ImageNotPe32",
     [] {
       VolumeShape shape;
       shape.files = {
           testsupport::SectionedFile(kPeimName, fv::kFileTypePeim, 0, {testsupport::Pe32Section(Bytes(64, 0))})};
       return BuildVolume(shape).bytes;
     },
     kFile60 + ": section at 0x18 (from the file)", "PE32 image"},
    {"TeSectionHoldsPe32",
     [] {
       VolumeShape shape;
       shape.files = {
           testsupport::SectionedFile(kPeimName, fv::kFileTypePeim, 0, {testsupport::TeSection(SmallPe32())})};
       return BuildVolume(shape).bytes;
     },
     kFile60 + ": section at 0x18 (from the file)", "a TE section holds a PE32 image"},
    {"FreeSpaceWritten",
     [] {
       Bytes b = Base();
       // Zeroes the last byte of free space, which the fixture leaves erased.
       b[kPeiVolumeLength - 1] = 0;
       return b;
     },
     kVolume0 + ": free space at " + hostlib::OffsetFrom(BuildVolume(PeiVolumeShape()).free_offset, "the volume"),
     "holds written bytes at 0x3FFF (from the volume)"},
    {"LzmaDataDamaged",
     [] {
       Bytes stream = LzmaStreamOf(PeiVolumeSections());
       // Corrupting every seventh byte past the LZMA header damages the coded data while the
       // header still reads.
       for (size_t i = fv::kLzmaHeaderSize; i < stream.size(); i += 7) {
         stream[i] ^= 0x5A;
       }
       return OuterWith(LzmaWithStream(stream));
     },
     kOuterSection, "the LZMA stream does not decode"},
    {"LzmaDeclaresAnotherSize",
     [] {
       Bytes stream = LzmaStreamOf(PeiVolumeSections());
       // The header declares one byte more than the stream decodes to.
       StoreLe64(stream.data() + fv::kLzmaUncompressedSizeOffset, PeiVolumeSections().size() + 1);
       return OuterWith(LzmaWithStream(stream));
     },
     kOuterSection, "LZMA"},
    {"LzmaBytesAfterTheStream",
     [] {
       Bytes stream = LzmaStreamOf(PeiVolumeSections());
       // Four bytes appended after a complete stream.
       stream.insert(stream.end(), {1, 2, 3, 4});
       return OuterWith(LzmaWithStream(stream));
     },
     kOuterSection, "4 bytes follow the end of the LZMA stream"},
    {"LzmaStreamCutShort",
     [] {
       Bytes stream = LzmaStreamOf(PeiVolumeSections());
       // Halving the stream ends it before its data does.
       stream.resize(stream.size() / 2);
       return OuterWith(LzmaWithStream(stream));
     },
     kOuterSection, "LZMA"},
    {"GuidDataOffsetPastEnd",
     [] {
       SectionShape section = LzmaWithStream(LzmaStreamOf(PeiVolumeSections()));
       // The data-offset field is stored in the body, which begins after the 4-byte common header,
       // hence the subtraction. 0xFFF0 lies past the section's end.
       StoreLe16(section.body.data() + fv::kGuidSectionDataOffsetOffset - fv::kSectionHeaderSize, 0xFFF0);
       return OuterWith(section);
     },
     kOuterSection, "data offset 0xFFF0 (from the section's start)"},
    {"NestedVolumeChecksum",
     [] {
       Bytes pei = Base();
       pei[fv::kVolumeChecksumOffset] ^= 1;
       // The damage sits inside compressed data, so the location chains through the decoded space.
       // The volume-image section is at 0 in the decoded data, and the volume 4 bytes in, after
       // its section header.
       return OuterWith(testsupport::LzmaSection({testsupport::VolumeImageSection(pei)}));
     },
     kOuterSection + ": section at 0x0 (from the decoded LZMA data): volume at 0x4 (from the decoded LZMA data)",
     "header checksum"},
};

INSTANTIATE_TEST_SUITE_P(Defects, ReadImageDefectTest, ::testing::ValuesIn(kDefects), CaseName<DefectCase>);

// Bytes holding no volume header, or one whose header fails every check that confirms it, are
// not a firmware image at all.
TEST(ReadImage, RefusesFilesWithoutAVolume) {
  // Each input must fail to list at all rather than list with a defect: no bytes, all-erased
  // bytes, a broken signature, or a header length of 62.
  Bytes noSignature = Base();
  noSignature[fv::kVolumeSignatureOffset] = 'X';
  const Bytes underLeast = WithVolumeField(fv::kVolumeHeaderLengthOffset, [](uint8_t* p) { StoreLe16(p, 62); });
  for (const Bytes& bytes : {Bytes{}, Bytes(0x1000, 0xFF), noSignature, underLeast}) {
    const auto image = fv::ListFirmwareImage(bytes);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("not a firmware image"), std::string::npos) << image.error();
  }
}

// A defect hides nothing the reader can still place: the damaged file itself, the files after
// it, and the sections after a damaged one.
TEST(ReadImage, ADefectHidesNothingElse) {
  // A bad file-header checksum is a defect, yet that file is still listed with its name, the next
  // file's image is found, and free space is placed as usual.
  const Bytes headerChecksum = WithFileField(
      kFirstFile, fv::kFileHeaderChecksumOffset, [](uint8_t* p) { *p ^= 1; }, false);
  const auto image = fv::ListFirmwareImage(headerChecksum);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->defects.size(), 1u);
  EXPECT_EQ(image->defects[0].volume, 0u);
  EXPECT_EQ(image->defects[0].file, 0u);
  const fv::Volume& volume = image->volumes[0];
  ASSERT_EQ(volume.files.size(), 2u);
  EXPECT_EQ(volume.files[0].ui_name, "PeiCore");
  EXPECT_EQ(volume.files[1].images.size(), 1u);
  EXPECT_EQ(volume.free_offset, BuildVolume(PeiVolumeShape()).free_offset);

  // A PE32 section that holds no image, between two sections that read.
  VolumeShape shape = PeiVolumeShape();
  shape.run_base.reset();  // the builder would not link a section that holds no image
  // Inserted as the PEIM's second section, so sections both before and after the bad one must
  // still be read.
  shape.files[1].sections.insert(shape.files[1].sections.begin() + 1, testsupport::Pe32Section(Bytes(64, 0)));
  const auto badImage = fv::ListFirmwareImage(BuildVolume(shape).bytes);
  ASSERT_TRUE(badImage) << badImage.error();
  ASSERT_EQ(badImage->defects.size(), 1u);
  EXPECT_EQ(badImage->defects[0].file, 1u);
  const fv::File& peim = badImage->volumes[0].files[1];
  EXPECT_EQ(peim.images.size(), 1u);
  EXPECT_EQ(peim.ui_name, "Existing");
  // The depex before the bad section still yields its dependency.
  EXPECT_EQ(peim.dependencies.size(), 1u);

  // A damaged volume among others: the volumes before and after it are read.
  Bytes three = Base();
  Bytes damaged = Base();
  // The middle of three volumes gets a bad header checksum. It is not listed as a volume, and its
  // bytes become a gap.
  damaged[fv::kVolumeChecksumOffset] ^= 1;
  three.insert(three.end(), damaged.begin(), damaged.end());
  const Bytes last = Base();
  three.insert(three.end(), last.begin(), last.end());
  const auto around = fv::ListFirmwareImage(three);
  ASSERT_TRUE(around) << around.error();
  ASSERT_EQ(around->volumes.size(), 2u);
  // The third volume, at 0x8000, becomes the second listed one.
  EXPECT_EQ(around->volumes[1].offset, 2 * kPeiVolumeLength);
  ASSERT_EQ(around->defects.size(), 1u);
  EXPECT_EQ(around->defects[0].location, "volume at 0x4000 (from the image file)");
  ASSERT_EQ(around->gaps.size(), 1u);
  EXPECT_EQ(around->gaps[0].offset, kPeiVolumeLength);
  EXPECT_EQ(around->gaps[0].size, kPeiVolumeLength);
}

// Volumes are found on 8-byte boundaries wherever they lie, as in a whole flash image whose
// volumes follow other regions, and the bytes between them are named.
TEST(ReadImage, FindsVolumesWhereTheyLieAndNamesTheGaps) {
  const Bytes volume = Base();
  Bytes file(0x1000, 0xFF);  // a region before the volumes
  file.insert(file.end(), volume.begin(), volume.end());
  file.insert(file.end(), 0x18, 0x00);  // not a multiple of anything a volume needs
  // A signature alone is not a volume.
  file[0x800 + fv::kVolumeSignatureOffset] = '_';
  // Writes the signature alone into the erased region at 0x800. The other header checks must
  // reject it, so it adds neither a volume nor a defect.
  std::copy(std::begin(fv::kVolumeSignature), std::end(fv::kVolumeSignature),
            file.begin() + 0x800 + fv::kVolumeSignatureOffset);
  file.insert(file.end(), volume.begin(), volume.end());
  file.insert(file.end(), 5, 0xAB);

  const auto image = fv::ListFirmwareImage(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->defects.empty()) << image->defects[0].location << ": " << image->defects[0].message;
  ASSERT_EQ(image->volumes.size(), 2u);
  EXPECT_EQ(image->volumes[0].offset, 0x1000u);
  EXPECT_EQ(image->volumes[0].path, "volume at 0x1000 (from the image file)");
  // The second volume follows the first and the 0x18 filler, an offset that is still 8-aligned.
  EXPECT_EQ(image->volumes[1].offset, 0x1000 + kPeiVolumeLength + 0x18);
  EXPECT_EQ(image->volumes[1].files.size(), 2u);
  ASSERT_EQ(image->gaps.size(), 3u);
  EXPECT_EQ(image->gaps[0].offset, 0u);
  EXPECT_EQ(image->gaps[0].size, 0x1000u);
  EXPECT_EQ(image->gaps[1].offset, 0x1000 + kPeiVolumeLength);
  EXPECT_EQ(image->gaps[1].size, 0x18u);
  // The trailing 5 bytes form the last gap, which ends exactly at the file's end.
  EXPECT_EQ(image->gaps[2].size, 5u);
  EXPECT_EQ(image->gaps[2].offset + image->gaps[2].size, file.size());
}

TEST(ReadImage, BoundsNestingAndDecodedBytes) {
  const Bytes nested = NestedImage();
  ASSERT_TRUE(fv::ReadFirmwareImage(nested));

  fv::ReadLimits shallow;
  // The nested image goes past two levels as the reader counts them, so a depth limit of 2 refuses
  // it.
  shallow.depth = 2;
  const auto deep = fv::ReadFirmwareImage(nested, shallow);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nest more than 2 deep"), std::string::npos) << deep.error();

  fv::ReadLimits small;
  // The decoded PEI volume alone is 0x4000 bytes, so a 0x1000 budget cannot hold it.
  small.decoded_bytes = 0x1000;
  const auto big = fv::ReadFirmwareImage(nested, small);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("more than the 4096 allowed"), std::string::npos) << big.error();
}

// A block map that covers more or less than the length is a note: the volume's length is
// taken, its files are read, and a writer may still edit it.
TEST(ReadImage, ABlockMapOffTheLengthIsANoteAndTheFilesAreRead) {
  struct Case {
    int64_t blocks;  // added to the first entry's count
    const char* covers;
  };
  // The fixture has 0x40 blocks of 0x100 bytes. One fewer block covers 0x3F00. Adding 0x3FFC0
  // blocks gives 0x40000 blocks of 0x100, which covers 0x4000000.
  for (const Case c : {Case{-1, "0x3F00"}, Case{0x3FFC0, "0x4000000"}}) {
    const Bytes bytes = WithVolumeField(
        fv::kVolumeBlockMapOffset, [&c](uint8_t* p) { StoreLe32(p, static_cast<uint32_t>(LoadLe32(p) + c.blocks)); });
    // The strict reader succeeds, so a note is not a defect.
    const auto listed = fv::ReadFirmwareImage(bytes);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->notes.size(), 1u);
    EXPECT_EQ(listed->notes[0].location, kVolume0);
    EXPECT_EQ(listed->notes[0].message, "the block map covers " + std::string(c.covers) +
                                            " bytes, not the volume's length 0x4000: the length is taken");
    EXPECT_EQ(listed->notes[0].volume, 0u);
    EXPECT_EQ(listed->volumes[0].files.size(), 2u);
  }
}

// Past the records a reader keeps, defects and dependency expressions are counted where they
// lie rather than kept: memory follows a constant, not what an input packs into its bytes.
TEST(ReadImage, CountsWhatItDoesNotKeep) {
  VolumeShape shape;
  shape.length = 0x1000;
  // A one-byte expression without END, which does not parse.
  const SectionShape invalid = testsupport::PeiDepexSection({0xFF});
  const SectionShape valid = testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd});
  shape.files = {testsupport::SectionedFile(kPeimName, fv::kFileTypePeim, 0, {valid, invalid, valid, invalid}),
                 testsupport::SectionedFile(kNewName, fv::kFileTypePeim, 0, {invalid})};
  fv::ReadLimits limits;
  limits.defects = 2;
  // The limits span the whole image. The three invalid expressions keep 2 defects and count 1. The
  // first file keeps its first, valid, expression and counts the other three. The second file,
  // coming after the one kept slot is used, counts its only expression.
  limits.dependencies = 1;
  const auto listed = fv::ListFirmwareImage(BuildVolume(shape).bytes, limits);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->defects.size(), 2u);
  EXPECT_EQ(listed->defects_not_kept, 1u);
  EXPECT_EQ(listed->DefectCount(), 3u);
  const std::vector<fv::File>& files = listed->volumes[0].files;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[0].dependencies.size(), 1u);
  EXPECT_TRUE(files[0].dependencies[0].valid);
  EXPECT_EQ(files[0].dependencies_not_kept, 3u);
  EXPECT_EQ(files[1].dependencies.size(), 0u);
  EXPECT_EQ(files[1].dependencies_not_kept, 1u);
  // Sections are listed in full even when their expressions are only counted.
  EXPECT_EQ(files[0].sections.size(), 4u);
}

// The same for encapsulation sections, of each kind the reader records and nested ones: the
// first `encapsulations` over the image are kept, the rest counted in their files.
TEST(ReadImage, CountsEncapsulationsItDoesNotKeep) {
  const SectionShape raw = testsupport::RawSection({1, 2, 3});
  const SectionShape empty = testsupport::CompressionSection(fv::kCompressionNone, {});
  const SectionShape opaque = testsupport::CompressionSection(2, {raw});
  const SectionShape crc = testsupport::Crc32Section({raw});
  const SectionShape nested = testsupport::CompressionSection(fv::kCompressionNone, {empty, crc});
  VolumeShape shape;
  shape.length = 0x1000;
  shape.files = {testsupport::SectionedFile(kPeimName, fv::kFileTypeFreeform, 0, {empty, opaque, nested}),
                 testsupport::SectionedFile(kNewName, fv::kFileTypeFreeform, 0, {crc, empty})};
  fv::ReadLimits limits;
  // In reading order: empty, opaque, then nested fill the three kept slots. Nested's empty and crc
  // follow and are counted in the first file, 2 in all. Opaque's type 2 is not decoded, so its raw
  // section adds nothing. The second file's crc and empty are both counted.
  limits.encapsulations = 3;
  const auto listed = fv::ListFirmwareImage(BuildVolume(shape).bytes, limits);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->DefectCount(), 0u);
  const std::vector<fv::File>& files = listed->volumes[0].files;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[0].encapsulations.size(), 3u);
  EXPECT_EQ(files[0].encapsulations[0].kind, fv::EncapsulationKind::kCompressionNone);
  EXPECT_EQ(files[0].encapsulations[1].kind, fv::EncapsulationKind::kCompressionNotDecoded);
  EXPECT_EQ(files[0].encapsulations[2].kind, fv::EncapsulationKind::kCompressionNone);
  EXPECT_EQ(files[0].encapsulations_not_kept, 2u);
  EXPECT_EQ(files[1].encapsulations.size(), 0u);
  EXPECT_EQ(files[1].encapsulations_not_kept, 2u);
  // The contents of encapsulations are not added to the file's own section list.
  EXPECT_EQ(files[0].sections.size(), 3u);
}

// One budget over the image: what a failed stream decoded is spent, and a size a header
// declares over data that is not there costs nothing.
Bytes OneFileOfLzmaSections(const std::vector<Bytes>& streams) {
  VolumeShape shape;
  shape.length = 0x20000;
  std::vector<SectionShape> sections;
  for (const Bytes& stream : streams) {
    sections.push_back(LzmaWithStream(stream));
  }
  shape.files = {testsupport::SectionedFile(kPeimName, fv::kFileTypeFreeform, 0, sections)};
  return BuildVolume(shape).bytes;
}

// A raw section of `size` bytes in all, of bytes LZMA barely shrinks.
Bytes IncompressibleSection(size_t size) {
  Bytes data(size - fv::kSectionHeaderSize);
  uint32_t state = 1;
  for (uint8_t& b : data) {
    // Each step of the linear congruential generator takes bits 16–23 of the state as the next
    // byte.
    state = state * 1103515245 + 12345;
    b = static_cast<uint8_t>(state >> 16);
  }
  return testsupport::SectionBytes({testsupport::RawSection(data)});
}

TEST(ReadImage, ChargesAFailedStreamWithWhatItDecoded) {
  const Bytes data = IncompressibleSection(0x8000);  // cutting its stream short loses little of it
  Bytes cut = LzmaStreamOf(data);
  // Cutting 0x100 bytes off the end makes the stream fail after decoding most of its 0x8000 bytes.
  cut.resize(cut.size() - 0x100);
  const Bytes image = OneFileOfLzmaSections({cut, LzmaStreamOf(data)});
  fv::ReadLimits limits;
  limits.decoded_bytes = 0xC000;  // the whole stream once, not twice
  const auto listed = fv::ListFirmwareImage(image, limits);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->defects.size(), 2u);
  // The cut stream spends nearly 0x8000 of the 0xC000 budget. The intact stream's declared 0x8000
  // then no longer fits and is refused before decoding.
  EXPECT_NE(listed->defects[0].message.find("does not decode"), std::string::npos) << listed->defects[0].message;
  EXPECT_NE(listed->defects[1].message.find("declares 32768 bytes, more than the"), std::string::npos)
      << listed->defects[1].message;

  // With 0x10000, only the cut stream is a defect. The intact one decodes into a second space
  // beside the file's own.
  limits.decoded_bytes = 0x10000;  // room for both
  const auto roomy = fv::ListFirmwareImage(image, limits);
  ASSERT_TRUE(roomy) << roomy.error();
  EXPECT_EQ(roomy->defects.size(), 1u);
  EXPECT_EQ(roomy->spaces.size(), 2u);
}

// 400 sections of 40 bytes, each declaring 64 MiB over 3 bytes of data, before a stream that
// decodes: each is marked, and none takes what it declares from the budget or the time.
TEST(ReadImage, DeclaredSizesCostNothingUntilDataBacksThem) {
  // 5D, a 1 MiB dictionary, 64 MiB declared, 3 bytes of data.
  Bytes bomb = {0x5D, 0x00, 0x00, 0x10, 0x00};
  // Pads the header to its full size before writing the declared size into it.
  bomb.resize(fv::kLzmaHeaderSize);
  StoreLe64(bomb.data() + fv::kLzmaUncompressedSizeOffset, 64u << 20);
  bomb.insert(bomb.end(), {0x00, 0x41, 0x42});
  // If declared sizes were charged, 400 × 64 MiB would exhaust any budget long before the last
  // stream.
  std::vector<Bytes> streams(400, bomb);
  streams.push_back(LzmaStreamOf(IncompressibleSection(0x1000)));
  const auto listed = fv::ListFirmwareImage(OneFileOfLzmaSections(streams));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->defects.size(), 400u);
  for (const fv::Defect& defect : listed->defects) {
    EXPECT_NE(defect.message.find("does not decode"), std::string::npos) << defect.message;
  }
  // The last stream still decodes and gives the second space.
  EXPECT_EQ(listed->spaces.size(), 2u);
}

// A defect deep in a nested volume: each step of its location names the start its offset
// counts from, and each offset is the one the fixture's layout gives.
TEST(ReadImage, NestedLocationCountsEachOffsetFromTheStartItNames) {
  VolumeShape pei;
  // The broken PEIM's image is 64 zero bytes, so the strict reader stops there.
  pei.files = {PeiCoreFile(), PeimFile(kPeimName, u"Broken", Bytes(64, 0))};
  pei.length = kPeiVolumeLength;
  const testsupport::BuiltVolume inner = BuildVolume(pei);
  const testsupport::BuiltVolume outer = BuildVolume(OuterShape(inner.bytes));
  const auto read = fv::ReadFirmwareImage(outer.bytes);
  ASSERT_FALSE(read);

  // The outer file's data opens with the LZMA section. Decoded: an 8-byte raw section, then
  // the volume-image section holding the PEI volume. In the broken PEIM the PEI depex (two
  // opcodes) comes before the PE32 section.
  const uint64_t lzmaSection = fv::kFileHeaderSize;
  // Decoded data opens with an 8-byte raw section, so the volume-image section starts at 4 + 8 =
  // 12, already on the 4-byte boundary. The volume then starts at 16.
  const uint64_t volumeSection = hostlib::AlignUp(fv::kSectionHeaderSize + 8, fv::kSectionAlignment);
  const uint64_t peiVolume = volumeSection + fv::kSectionHeaderSize;
  // The depex section is 4 + 2 bytes, rounded to 8, so the PE32 section starts at 24 + 8 = 32.
  const uint64_t pe32Section =
      fv::kFileHeaderSize + hostlib::AlignUp(fv::kSectionHeaderSize + 2, fv::kSectionAlignment);
  using hostlib::Hex;
  const std::string expected = "volume at 0x0 (from the image file): file at " + Hex(outer.file_offsets[0]) +
                               " (from the volume): section at " + Hex(lzmaSection) + " (from the file): section at " +
                               Hex(volumeSection) + " (from the decoded LZMA data): volume at " + Hex(peiVolume) +
                               " (from the decoded LZMA data): file at " + Hex(inner.file_offsets[1]) +
                               " (from the volume): section at " + Hex(pe32Section) + " (from the file): PE32 image: ";
  // Only the prefix is compared; the PE32 reader's own reason follows it.
  EXPECT_EQ(read.error().rfind(expected, 0), 0u) << read.error() << "\nexpected to start with\n" << expected;
  // Every hex offset in the path is written in upper case.
  EXPECT_FALSE(std::regex_search(read.error(), std::regex("0x[0-9A-F]*[a-f]"))) << read.error();
}

TEST(ReadFfsFile, ReadsOneFileOfExactlyItsSize) {
  const Bytes file = NewPeimFile();
  const auto read = fv::ReadFfsFile(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(hostlib::SameGuid(read->name, kNewName));
  EXPECT_EQ(read->ui_name, "NewPeim");
  ASSERT_EQ(read->images.size(), 1u);
  // 24-byte header, 8 bytes of depex section, then the 4-byte PE32 section header.
  EXPECT_EQ(read->images[0].volume_offset, 36u);
  // Depex (6 bytes, rounded to 8), the PE32 section, the user-interface section to the end.
  ASSERT_EQ(read->sections.size(), 3u);
  const std::vector<uint8_t> types = {read->sections[0].type, read->sections[1].type, read->sections[2].type};
  EXPECT_EQ(types, (std::vector<uint8_t>{fv::kSectionPeiDepex, fv::kSectionPe32, fv::kSectionUserInterface}));
  EXPECT_EQ(read->sections[0].offset, fv::kFileHeaderSize);
  EXPECT_EQ(read->sections[0].size, 6u);
  EXPECT_EQ(read->sections[1].offset, 32u);
  // The user-interface section runs exactly to the end of the file.
  EXPECT_EQ(read->sections[2].offset + read->sections[2].size, file.size());

  // One byte past the declared size is refused, because the input must be exactly one file.
  Bytes longer = file;
  longer.push_back(0xFF);
  const auto refused = fv::ReadFfsFile(longer);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("size field"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace fvtest

namespace fvtest {
namespace {

// ---- Encapsulations ----------------------------------------------------------------------

struct EncapsulationCase {
  const char* name;
  std::function<SectionShape()> section;  // holds, when it is read, the user-interface name "Inside"
  fv::EncapsulationKind kind;
  bool read;           // whether what it holds was read
  const char* defect;  // a part of the one defect it draws, or null
};

void PrintTo(const EncapsulationCase& c, std::ostream* os) { *os << c.name; }

// A 5-byte raw section comes before the name so the UI section is not first. An encapsulation
// whose contents are read exposes "Inside" as the file's name.
std::vector<SectionShape> Inside() {
  return {testsupport::RawSection(Bytes(5, 0xE8)), testsupport::UiSection(u"Inside")};
}

class EncapsulationTest : public ::testing::TestWithParam<EncapsulationCase> {};

// A second file named After checks that the reader carries on past whatever the first file holds.
TEST_P(EncapsulationTest, IsListedAndReadOrMarked) {
  const EncapsulationCase& c = GetParam();
  VolumeShape shape;
  shape.files = {testsupport::SectionedFile(kPeimName, fv::kFileTypeFreeform, 0, {c.section()}),
                 testsupport::SectionedFile(kNewName, fv::kFileTypeFreeform, 0, {testsupport::UiSection(u"After")})};
  const auto image = fv::ListFirmwareImage(BuildVolume(shape).bytes);
  ASSERT_TRUE(image) << image.error();
  const fv::Volume& volume = image->volumes[0];
  ASSERT_EQ(volume.files.size(), 2u);
  EXPECT_EQ(volume.files[1].ui_name, "After");
  const fv::File& file = volume.files[0];
  ASSERT_EQ(file.encapsulations.size(), 1u);
  const fv::Encapsulation& e = file.encapsulations[0];
  EXPECT_EQ(e.kind, c.kind);
  EXPECT_EQ(e.location, "section at 0x18 (from the file)");
  // The name shows up only when the encapsulation's contents were read.
  EXPECT_EQ(file.ui_name, c.read ? "Inside" : "");
  if (c.defect == nullptr) {
    EXPECT_TRUE(image->defects.empty()) << image->defects[0].message;
    return;
  }
  ASSERT_EQ(image->defects.size(), 1u);
  EXPECT_EQ(image->defects[0].location,
            "volume at 0x0 (from the image file): file at 0x60 (from the volume): section at 0x18 (from the file)");
  EXPECT_NE(image->defects[0].message.find(c.defect), std::string::npos) << image->defects[0].message;
}

using fv::EncapsulationKind;

const EncapsulationCase kEncapsulations[] = {
    {"Lzma", [] { return testsupport::LzmaSection(Inside()); }, EncapsulationKind::kLzma, true, nullptr},
    {"LzmaX86", [] { return testsupport::LzmaX86Section(Inside()); }, EncapsulationKind::kLzmaX86, true, nullptr},
    {"LzmaX86Damaged",
     [] {
       SectionShape s = testsupport::LzmaX86Section(Inside());
       // Dropping 4 bytes from the body cuts the LZMA stream short.
       s.body.resize(s.body.size() - 4);
       return s;
     },
     EncapsulationKind::kLzmaX86, false, "LZMA stream"},
    {"Crc32", [] { return testsupport::Crc32Section(Inside()); }, EncapsulationKind::kCrc32, true, nullptr},
    {"Crc32Mismatch", [] { return testsupport::Crc32Section(Inside(), 1); }, EncapsulationKind::kCrc32, true, "CRC32"},
    {"Crc32NoRoom",
     [] {
       SectionShape s = testsupport::Crc32Section(Inside());
       // A data offset of 26 leaves 2 bytes after the 24-byte GUID-defined header, short of the
       // 4-byte CRC32.
       StoreLe16(s.body.data() + fv::kGuidSectionDataOffsetOffset - fv::kSectionHeaderSize, 26);
       return s;
     },
     EncapsulationKind::kCrc32, false, "no room for the CRC32"},
    {"GuidAsItStands",
     [] { return testsupport::GuidDefinedSection(testsupport::TestGuid(8), 0, testsupport::SectionBytes(Inside())); },
     EncapsulationKind::kGuidAsItStands, true, nullptr},
    {"GuidNotDecoded",
     [] {
       // Processing is required and the GUID is unknown, so the contents are listed but not
       // decoded, without a defect.
       return testsupport::GuidDefinedSection(testsupport::TestGuid(8), fv::kGuidSectionProcessingRequired,
                                              testsupport::SectionBytes(Inside()));
     },
     EncapsulationKind::kGuidNotDecoded, false, nullptr},
    {"CompressionNone", [] { return testsupport::CompressionSection(fv::kCompressionNone, Inside()); },
     EncapsulationKind::kCompressionNone, true, nullptr},
    {"CompressionNoneWrongSize",
     [] {
       SectionShape s = testsupport::CompressionSection(fv::kCompressionNone, Inside());
       // Flipping a bit of the stored uncompressed length makes it disagree with the contents,
       // which are still read.
       s.body[fv::kCompressionLengthOffset - fv::kSectionHeaderSize] ^= 1;
       return s;
     },
     EncapsulationKind::kCompressionNone, true, "its uncompressed length says"},
    {"CompressionStandard", [] { return testsupport::CompressionSection(fv::kCompressionStandard, Inside()); },
     EncapsulationKind::kCompressionNotDecoded, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Encapsulations, EncapsulationTest, ::testing::ValuesIn(kEncapsulations),
                         CaseName<EncapsulationCase>);

// The CRC32 of a section with the extended header sits 4 bytes further on, and so does its data.
TEST(ReadImage, ChecksTheCrc32AfterAnExtendedHeader) {
  SectionShape s = testsupport::Crc32Section(Inside());
  s.extended = true;
  // With the extended header the section header grows by 4. The data offset must then cover the
  // extended header, the GUID-defined fields and the CRC32.
  StoreLe16(s.body.data() + fv::kGuidSectionDataOffsetOffset - fv::kSectionHeaderSize,
            fv::kSectionExtendedHeaderSize + fv::kGuidSectionFieldsSize + fv::kCrc32Size);
  VolumeShape shape;
  shape.files = {testsupport::SectionedFile(kPeimName, fv::kFileTypeFreeform, 0, {s})};
  const auto image = fv::ListFirmwareImage(BuildVolume(shape).bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->defects.empty()) << image->defects[0].message;
  EXPECT_EQ(image->volumes[0].files[0].ui_name, "Inside");
}

// A dependency expression that does not parse is marked; the file is read all the same.
TEST(ReadImage, MarksAMalformedDependencyExpression) {
  VolumeShape shape;
  shape.files = {testsupport::SectionedFile(
      kPeimName, fv::kFileTypeDriver, 0,
      {testsupport::DependencySection(fv::kSectionDxeDepex, {fv::kDepexTrue}), testsupport::UiSection(u"Driver")})};
  const auto image = fv::ListFirmwareImage(BuildVolume(shape).bytes);
  ASSERT_TRUE(image) << image.error();
  const fv::File& file = image->volumes[0].files[0];
  EXPECT_EQ(file.ui_name, "Driver");
  ASSERT_EQ(file.dependencies.size(), 1u);
  EXPECT_FALSE(file.dependencies[0].valid);
  ASSERT_EQ(image->defects.size(), 1u);
  EXPECT_EQ(image->defects[0].location,
            "volume at 0x0 (from the image file): file at 0x60 (from the volume): section at 0x18 (from the file)");
  EXPECT_NE(image->defects[0].message.find("its dependency expression: the expression does not end with END"),
            std::string::npos)
      << image->defects[0].message;
}

}  // namespace
}  // namespace fvtest
