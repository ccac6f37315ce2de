// What a writer lets into a volume, the reader's checks and then the stricter ones: each case
// builds one file with one defect, everything else valid, and checks the refusal names it
// where it lies; the accepted cases are the forms real builds write.
#include "tools/fv/new_file_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "include/le_access.h"
#include "tests/fv/fv_fixture.h"
#include "tools/fv/read_image.h"
#include "tools/pe/te_image.h"

namespace fvtest {
namespace {

using testsupport::BuildFile;
using testsupport::SectionShape;

// A compression section: its uncompressed length, its type, then `data`.
SectionShape CompressionSection(uint8_t type, const Bytes& data, std::optional<uint32_t> length = std::nullopt) {
  // The body is the part of the compression header past the common section header: the
  // uncompressed length is stored little-endian at its start and the type in its last byte. With a
  // 4-byte common header, a 4-byte length and a 1-byte type, the data starts 9 bytes in. That is
  // why a section inside an uncompressed section at 0x18 is reported at 0x21.
  Bytes body(fv::kCompressionHeaderSize - fv::kSectionHeaderSize);
  // Without an explicit length, the section claims exactly data.size(). UncompressedLengthWrong
  // passes 9 over a 5-byte raw section (4-byte header plus 1 byte) to provoke the "0x9 ... 0x5"
  // mismatch.
  StoreLe32(body.data(), length.value_or(static_cast<uint32_t>(data.size())));
  body.back() = type;
  body.insert(body.end(), data.begin(), data.end());
  return {fv::kSectionCompression, body};
}

// Every sectioned case goes through here under kNewName, so only the type, attributes and sections
// differ between cases.
Bytes FileOf(uint8_t type, std::vector<SectionShape> sections, uint8_t attributes = 0) {
  return BuildFile(testsupport::SectionedFile(kNewName, type, attributes, std::move(sections)));
}

Bytes PeimOf(std::vector<SectionShape> sections) { return FileOf(fv::kFileTypePeim, std::move(sections)); }

// The default four-byte body gives a section whose type alone decides whether it is refused.
SectionShape Section(uint8_t type, Bytes body = {1, 2, 3, 4}) { return {type, std::move(body)}; }

// Dereferences the conversion's result, so every case using Te() relies on the small PE32
// converting to TE.
Bytes Te() { return *pe::MakeTeImage(SmallPe32()); }

struct CheckCase {
  const char* name;
  std::function<Bytes()> file;
  std::string refusal;  // empty: accepted
  // Only LargeFileInFfs3 overrides this, which is why the same large-file attribute is accepted
  // there and refused in LargeFileInFfs2.
  EFI_GUID file_system = fv::kFfs2FileSystemGuid;
};

// Lets gtest print a case by its name instead of trying to print the std::function inside it.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class NewFileCheckTest : public ::testing::TestWithParam<CheckCase> {};

// What insert applies to a new file: the reader, then the check.
hostlib::Status ReadAndCheck(const Bytes& bytes, const EFI_GUID& fileSystem) {
  // A refusal can come from the reader or from CheckNewFile, and the test only matches text, so a
  // case's expected fragment may name either stage's message.
  const auto file = fv::ReadFfsFile(bytes);
  if (!file) {
    return hostlib::Error{file.error()};
  }
  return fv::CheckNewFile(bytes, *file, fileSystem);
}

TEST_P(NewFileCheckTest, AcceptsDefinedFormsAndNamesTheFirstDefect) {
  const CheckCase& c = GetParam();
  // The file is built afresh each time the test body runs, from the case's lambda.
  const hostlib::Status checked = ReadAndCheck(c.file(), c.file_system);
  if (c.refusal.empty()) {
    EXPECT_TRUE(checked) << checked.error();
  } else {
    // ASSERT rather than EXPECT, so error() is never read from an accepted status.
    ASSERT_FALSE(checked);
    // A substring match: most cases give a fragment of the message. Those that start with "section
    // at 0x.. (from ...)" also pin where the defect lies.
    EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
  }
}

const CheckCase kCases[] = {
    // Forms real builds write.
    {"NewPeim", [] { return NewPeimFile(); }, ""},
    {"OemDataFile", [] { return BuildFile(testsupport::DataFile(kNewName, 0xC0, Bytes(5, 1))); }, ""},
    {"DebugDataFile", [] { return BuildFile(testsupport::DataFile(kNewName, 0xEF, Bytes(5, 1))); }, ""},
    {"RawFile", [] { return BuildFile(testsupport::DataFile(kNewName, fv::kFileTypeRaw, Bytes(5, 1))); }, ""},
    {"LargeFileInFfs3",
     [] { return FileOf(fv::kFileTypeFreeform, {testsupport::RawSection({1})}, fv::kFileAttributeLargeFile); }, "",
     fv::kFfs3FileSystemGuid},
    {"SecondAlignmentBit",
     [] { return FileOf(fv::kFileTypeFreeform, {testsupport::RawSection({1})}, fv::kFileAttributeDataAlignment2); },
     ""},
    {"PicHoldingPe32", [] { return PeimOf({Section(fv::kSectionPic, SmallPe32())}); }, ""},
    {"TeImage", [] { return PeimOf({testsupport::TeSection(Te())}); }, ""},
    {"SubtypeGuidWithItsGuid", [] { return PeimOf({Section(fv::kSectionFreeformSubtypeGuid, Bytes(16, 7))}); }, ""},
    {"VersionSection",
     [] {
       // A 16-bit build number (1) followed by the UTF-16 text "A" and its terminating NUL.
       return PeimOf({Section(fv::kSectionVersion, {1, 0, 'A', 0, 0, 0})});
     },
     ""},
    {"DxeDepexInADriver",
     [] {
       // SOR is accepted here because it is the first opcode of a DXE expression in a driver. In a
       // PEIM's PEI expression the same opcode is refused, as in PeiDepexWithADxeOpcode.
       return FileOf(fv::kFileTypeDriver,
                     {Section(fv::kSectionDxeDepex, {fv::kDepexSor, fv::kDepexTrue, fv::kDepexEnd})});
     },
     ""},
    {"StandardCompressionStaysOpaque", [] { return PeimOf({CompressionSection(1, Bytes(11, 0xEE))}); }, ""},
    {"UncompressedSections",
     [] { return PeimOf({CompressionSection(0, testsupport::SectionBytes({testsupport::UiSection(u"In")}))}); }, ""},
    {"LzmaOfDefinedSections",
     [] {
       // The check decodes the LZMA data and walks the sections inside, so a defined raw section
       // there is accepted.
       return PeimOf({testsupport::LzmaSection({testsupport::RawSection({1, 2})})});
     },
     ""},
    {"UnknownGuidEncodingStaysOpaque",
     [] {
       // The GUID is not one the check knows, so the section's data is not looked into even though
       // processing is marked required.
       return PeimOf({testsupport::GuidDefinedSection(testsupport::TestGuid(50), fv::kGuidSectionProcessingRequired,
                                                      {0x20, 0, 0, 0})});
     },
     ""},

    // Attributes.
    {"FixedBit", [] { return FileOf(fv::kFileTypeFreeform, {testsupport::RawSection({1})}, 0x04); },
     "attribute bits 0x4 are not ones this tool honours"},
    {"TopBit", [] { return FileOf(fv::kFileTypeFreeform, {testsupport::RawSection({1})}, 0x80); },
     "attribute bits 0x80"},
    {"LargeFileInFfs2",
     [] { return FileOf(fv::kFileTypeFreeform, {testsupport::RawSection({1})}, fv::kFileAttributeLargeFile); },
     "large-file attribute (0x01), which an FFS2 volume does not take"},

    // File types outside the defined sets.
    {"FileType00", [] { return BuildFile(testsupport::DataFile(kNewName, 0x00, Bytes(4, 1))); },
     "file type 0x0 is not a defined one"},
    {"FileType16", [] { return BuildFile(testsupport::DataFile(kNewName, 0x16, Bytes(4, 1))); }, "file type 0x16"},
    {"FileType1B", [] { return BuildFile(testsupport::DataFile(kNewName, 0x1B, Bytes(4, 1))); }, "file type 0x1B"},
    {"FileType20", [] { return BuildFile(testsupport::DataFile(kNewName, 0x20, Bytes(4, 1))); }, "file type 0x20"},
    {"FileTypeF1", [] { return BuildFile(testsupport::DataFile(kNewName, 0xF1, Bytes(4, 1))); }, "file type 0xF1"},
    {"FileTypeFF", [] { return BuildFile(testsupport::DataFile(kNewName, 0xFF, Bytes(4, 1))); }, "file type 0xFF"},

    // Sections.
    {"SectionType00", [] { return PeimOf({Section(0x00)}); },
     "section at 0x18 (from the file): section type 0x0 is not one a new file may hold"},
    {"SectionType03",
     [] {
       // The file header ends at 0x18. The raw section is 4 + 1 = 5 bytes, padded to 8, so the
       // second section starts at 0x18 + 8 = 0x20.
       return PeimOf({testsupport::RawSection({1}), Section(0x03)});
     },
     "section at 0x20 (from the file): section type 0x3"},
    {"SectionType1A", [] { return PeimOf({Section(0x1A)}); }, "section type 0x1A"},
    {"SectionType20", [] { return PeimOf({Section(0x20)}); }, "section type 0x20"},
    {"PicWithoutPe32", [] { return PeimOf({Section(fv::kSectionPic, Bytes(64, 0))}); },
     "its PE32 image: no DOS header"},
    {"PicHoldingTe", [] { return PeimOf({Section(fv::kSectionPic, Te())}); },
     "a position-independent (PIC) section holds a TE image"},
    {"SubtypeGuidTooShort", [] { return PeimOf({Section(fv::kSectionFreeformSubtypeGuid, Bytes(15, 7))}); },
     "too short for its GUID"},
    {"GuidDefinedTooShort", [] { return PeimOf({Section(fv::kSectionGuidDefined, Bytes(10, 7))}); },
     "shorter than its header"},
    {"SectionPastItsFile",
     [] {
       // The raw section occupies the 8 bytes from 0x18 to the file's end, so a size of 9 overruns
       // by one.
       Bytes file = PeimOf({testsupport::RawSection({1, 2, 3, 4})});
       StoreLe16(file.data() + fv::kFileHeaderSize + fv::kSectionSizeOffset, 9);
       // The file is sealed again after the patch, so the refusal is expected to come from the
       // section size rather than from the file header.
       testsupport::SealFileAt(file, 0);
       return file;
     },
     "section at 0x18 (from the file): size 0x9 is under its header or over the 0x8 bytes that remain"},
    {"UiNotTerminated",
     [] {
       // Two UTF-16 characters with no NUL after them.
       return PeimOf({Section(fv::kSectionUserInterface, {'A', 0, 'B', 0})});
     },
     "UTF-16 text ending with NUL"},
    {"UnknownCompressionType", [] { return PeimOf({CompressionSection(2, Bytes(8, 0))}); },
     "compression type 2 is not a known one"},
    {"UncompressedLengthWrong",
     [] { return PeimOf({CompressionSection(0, testsupport::SectionBytes({testsupport::RawSection({1})}), 9)}); },
     "its uncompressed length says 0x9 bytes, but 0x5 follow"},
    {"UndefinedSectionInUncompressedData",
     [] { return PeimOf({CompressionSection(0, testsupport::SectionBytes({Section(0x20)}))}); },
     "section at 0x18 (from the file): section at 0x21 (from the file): section type 0x20"},
    {"UndefinedSectionInLzmaData",
     [] {
       // Offsets inside the decoded data count from its own start: the first raw section is 5
       // bytes, padded to 8, so the undefined one sits at 0x8.
       return PeimOf({testsupport::LzmaSection({testsupport::RawSection({1}), Section(0x20)})});
     },
     "section at 0x18 (from the file): section at 0x8 (from the decoded LZMA data): section type 0x20"},

    // Dependency expressions.
    {"PeiDepexWithoutEnd", [] { return PeimOf({testsupport::PeiDepexSection({fv::kDepexTrue})}); },
     "its PEI dependency expression: the expression does not end with END"},
    {"PeiDepexWithADxeOpcode",
     [] {
       // SOR is a DXE opcode, so it is refused inside a PEI expression even though the expression
       // is well formed.
       return PeimOf({testsupport::PeiDepexSection({fv::kDepexSor, fv::kDepexTrue, fv::kDepexEnd})});
     },
     "is not a PEI dependency expression opcode"},
    {"PeiDepexInADriver",
     [] {
       // A well-formed PEI expression is refused only because the file is a driver (type 0x7).
       return FileOf(fv::kFileTypeDriver, {testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd})});
     },
     "a PEI dependency expression in a file of type 0x7"},
    {"MmDepexMalformed",
     [] {
       // AND at offset 0 has no operands before it, so the expression is refused at 0x0.
       return PeimOf({Section(fv::kSectionMmDepex, {fv::kDepexAnd, fv::kDepexEnd})});
     },
     "its dependency expression: AND at 0x0"},
};

INSTANTIATE_TEST_SUITE_P(Files, NewFileCheckTest, ::testing::ValuesIn(kCases), CaseName<CheckCase>);

}  // namespace
}  // namespace fvtest
