// The TE form keeps every section's bytes and every relocation's meaning, and is refused for
// what a TE header cannot describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "include/le_access.h"
#include "tests/pe/pe_fixture.h"
#include "tests/support/image_compare.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/te_image.h"

namespace {

using testsupport::BuildPe32;

class TeRoundTripTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TeRoundTripTest, KeepsEverySectionAndRelocation) {
  const std::vector<uint8_t> pe32 = BuildPe32(petest::SampleShape(GetParam())).bytes;
  const auto te = pe::MakeTeImage(pe32);
  ASSERT_TRUE(te) << te.error();
  const auto source = pe::ParseImage(pe32);
  const auto made = pe::ParseImage(*te);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(made) << made.error();
  // Everything before the section table is dropped and the TE header takes its place, so the
  // stripped size is the section table's offset; e.g. a table at 0x178 in a 0x1000-byte PE32 gives
  // a TE image of 0x1000 - 0x178 + kTeHeaderSize bytes.
  const size_t stripped = source->sectionTableOffset;

  const uint8_t* h = te->data();
  EXPECT_EQ(h[0], 'V');
  EXPECT_EQ(h[1], 'Z');
  EXPECT_EQ(LoadLe16(h + pe::kTeMachineOffset), pe::kMachineI386);
  // The section count is a single byte here, which is why 255 sections fit and 256 are refused
  // below.
  EXPECT_EQ(h[pe::kTeSectionCountOffset], source->sections.size());
  EXPECT_EQ(h[pe::kTeSubsystemOffset], pe::kSubsystemEfiBootServiceDriver);
  // The stripped size is read as 16 bits, so it must equal the section table's offset exactly,
  // with no truncation.
  EXPECT_EQ(LoadLe16(h + pe::kTeStrippedSizeOffset), stripped);
  EXPECT_EQ(LoadLe32(h + pe::kTeEntryPointOffset), source->entryPoint);
  EXPECT_EQ(LoadLe32(h + pe::kTeBaseOfCodeOffset), source->baseOfCode);
  EXPECT_EQ(LoadLe64(h + pe::kTeImageBaseOffset), source->imageBase) << "the PE32's base, unchanged";
  const pe::DataDirectory relocations = source->Directory(pe::kBaseRelocationDirectory);
  EXPECT_EQ(LoadLe32(h + pe::kTeRelocationDirectoryOffset), relocations.rva);
  EXPECT_EQ(LoadLe32(h + pe::kTeRelocationDirectoryOffset + 4), relocations.size);
  // The relocation directory is carried over and the debug directory is zeroed: its RVA and size
  // read together as one 64-bit zero.
  EXPECT_EQ(LoadLe64(h + pe::kTeDebugDirectoryOffset), 0u);

  // Everything from the section table on is the PE32's, byte for byte.
  ASSERT_EQ(te->size(), pe32.size() - stripped + pe::kTeHeaderSize);
  // The iterator offset is cast to a signed type because iterator arithmetic takes a difference
  // type, not size_t.
  EXPECT_TRUE(std::equal(te->begin() + pe::kTeHeaderSize, te->end(), pe32.begin() + static_cast<long>(stripped)));

  // Parsing both images and comparing them checks that the TE form is read back to the same
  // sections and relocation meanings, not only that its bytes were copied.
  testsupport::ExpectSameSectionsAndRelocations(*source, *made);
}

// Each alignment is handed to SampleShape and also names its test, e.g. Alignment4096.
INSTANTIATE_TEST_SUITE_P(TeImage, TeRoundTripTest, ::testing::Values(32u, 64u, 512u, 4096u),
                         [](const auto& info) { return "Alignment" + std::to_string(info.param); });

// The PE32 with its headers moved `by` bytes further into the file: the section table and
// every section's data follow, their RVAs stay.
std::vector<uint8_t> MoveHeaders(const std::vector<uint8_t>& pe32, size_t by) {
  // Keeps the DOS header, then pads with `by` zero bytes so that everything after it starts `by`
  // bytes later.
  std::vector<uint8_t> moved(pe32.begin(), pe32.begin() + pe::kDosHeaderSize);
  moved.resize(pe::kDosHeaderSize + by, 0);
  moved.insert(moved.end(), pe32.begin() + pe::kDosHeaderSize, pe32.end());
  // e_lfanew must follow the moved PE header, or the parser would read the padding as the header.
  StoreLe32(moved.data() + pe::kDosLfanewOffset, static_cast<uint32_t>(testsupport::kPeHeaderAt + by));
  // The section count is read at the COFF header's new position, shifted by `by`.
  const size_t count = LoadLe16(moved.data() + testsupport::kCoffAt + by + pe::kCoffSectionCountOffset);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* raw =
        moved.data() + testsupport::kSectionTableAt + by + pe::kSectionHeaderSize * i + pe::kSectionRawOffsetOffset;
    // Section data moved with the headers, so each raw-data file offset grows by `by`; RVAs stay
    // as they were.
    StoreLe32(raw, static_cast<uint32_t>(LoadLe32(raw) + by));
  }
  return moved;
}

TEST(TeImage, HeadersUpTo65535BytesAreStripped) {
  const std::vector<uint8_t> pe32 = BuildPe32(petest::SampleShape()).bytes;
  // Moves the section table to exactly kTeMostStrippedSize, the largest stripped size the 16-bit
  // field holds; one byte more is refused in HeadersOf65536Bytes.
  const size_t by = pe::kTeMostStrippedSize - testsupport::kSectionTableAt;
  const auto te = pe::MakeTeImage(MoveHeaders(pe32, by));
  ASSERT_TRUE(te) << te.error();
  EXPECT_EQ(LoadLe16(te->data() + pe::kTeStrippedSizeOffset), pe::kTeMostStrippedSize);
  const auto made = pe::ParseImage(*te);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->Relocations());
}

TEST(TeImage, TwoHundredFiftyFiveSectionsFit) {
  testsupport::Pe32Shape shape;
  // 255 is the largest count the one-byte TE section count can hold.
  shape.sections.assign(255, {".s", 0x40000040, {1, 2, 3}});
  const auto te = pe::MakeTeImage(BuildPe32(shape).bytes);
  ASSERT_TRUE(te) << te.error();
  EXPECT_EQ((*te)[pe::kTeSectionCountOffset], 255);
}

struct RefusalCase {
  const char* name;
  // A builder rather than bytes, so each case makes its own image when it runs.
  std::function<std::vector<uint8_t>()> image;
  const char* error;
};

// Lists each case by its name instead of dumping its fields.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TeRefusalTest, SaysWhy) {
  const auto te = pe::MakeTeImage(GetParam().image());
  ASSERT_FALSE(te);
  // Only a substring of the error is required, so the message can carry more detail around it.
  EXPECT_NE(te.error().find(GetParam().error), std::string::npos) << te.error();
}

std::vector<uint8_t> Sample() { return BuildPe32(petest::SampleShape()).bytes; }

INSTANTIATE_TEST_SUITE_P(
    TeImage, TeRefusalTest,
    ::testing::Values(
        RefusalCase{"AlreadyTe", [] { return *pe::MakeTeImage(Sample()); }, "already a TE image"},
        RefusalCase{"NotAnImage", [] { return std::vector<uint8_t>(100, 0); }, "no DOS header"},
        RefusalCase{"TwoHundredFiftySixSections",
                    [] {
                      testsupport::Pe32Shape shape;
                      // 256 sections overflow the one-byte count.
                      shape.sections.assign(256, {".s", 0x40000040, {1}});
                      return BuildPe32(shape).bytes;
                    },
                    "256 sections"},
        RefusalCase{"SubsystemAbove255",
                    [] {
                      auto f = Sample();
                      // 0x100 is the smallest subsystem that does not fit the TE header's one-byte
                      // subsystem field.
                      StoreLe16(f.data() + testsupport::kOptionalAt + pe::kOptionalSubsystemOffset, 0x100);
                      return f;
                    },
                    "subsystem 256"},
        RefusalCase{"HeadersOf65536Bytes",
                    [] { return MoveHeaders(Sample(), pe::kTeMostStrippedSize + 1 - testsupport::kSectionTableAt); },
                    "65536 bytes before the section table"},
        RefusalCase{"SectionDataInTheHeaders",
                    [] {
                      auto f = Sample();
                      // A raw offset of 0 places .text's data inside the headers that the
                      // conversion strips.
                      StoreLe32(f.data() + testsupport::kSectionTableAt + pe::kSectionRawOffsetOffset, 0);
                      return f;
                    },
                    "section .text data at 0x0 begins before the section table ends"},
        RefusalCase{"SectionDataInTheSectionTable",
                    [] {
                      auto f = Sample();
                      // The data starts 40 bytes into the section table, which has not ended
                      // there, so stripping would cut off bytes that .text needs.
                      StoreLe32(f.data() + testsupport::kSectionTableAt + pe::kSectionRawOffsetOffset,
                                testsupport::kSectionTableAt + 40);
                      return f;
                    },
                    "begins before the section table ends"},
        RefusalCase{"ImportDirectory",
                    [] {
                      auto f = Sample();
                      // The TE header checked above has fields for only the relocation and debug
                      // directories, so a non-empty import directory (index 1) is refused.
                      testsupport::SetPeDirectory(f, pe::kImportDirectory, 0x200, 20);
                      return f;
                    },
                    "data directory 1 is not empty"}),
    petest::CaseName<RefusalCase>);

}  // namespace
