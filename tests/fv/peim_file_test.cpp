// The PEIM file writer: the layout a volume expects for both image forms at several section
// alignments, the image aligned wherever the file is placed on its attribute's boundary, and
// what it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "freestanding/image_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tests/support/module_peim_file.h"
#include "tests/support/pe32_builder.h"
#include "tools/common/byte_range.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/peim_file.h"
#include "tools/fv/read_image.h"
#include "tools/pe/te_image.h"

namespace {

using testsupport::kModuleFileGuid;
using testsupport::kVariablePpiDepex;

// Builds small PE32 and TE images at a chosen section alignment, wraps them with one GUID, the
// name DisplayPatchPei and a depex that waits for the read-only variable PPI, and passes them to
// fv::BuildPeimFile. The tests then check three things. DataAlignmentTest maps image alignments to
// the file attribute's data alignment. PeimFileLayoutTest reads each written file back and checks
// that the image lands on its alignment at every listed file-data offset, and that a pad section
// appears only when no earlier start would do. The refusal cases each change one part and expect a
// fragment of the error. Pe32 makes a two-section image, 100 bytes of code and 40 of data, whose
// section alignment is the argument.
std::vector<uint8_t> Pe32(uint32_t alignment) {
  testsupport::Pe32Shape shape;
  shape.sections = {{".text", pe::kScnCntCode | pe::kScnMemExecute, std::vector<uint8_t>(100, 0xC3)},
                    {".rdata", 0x40000040, std::vector<uint8_t>(40, 0x5A)}};
  shape.addresses = {{1, 0, 0, 0}};
  shape.alignment = alignment;
  return testsupport::BuildPe32(shape).bytes;
}

// The TE form is converted from the same PE32, so at any alignment both image forms carry the same
// sections. The result is dereferenced directly because these shapes are expected to convert.
std::vector<uint8_t> Te(uint32_t alignment) { return *pe::MakeTeImage(Pe32(alignment)); }

// Every case in this file starts from these parts and varies only the image, section type and
// alignment. The refusal cases then edit single fields of the returned struct, such as depex or
// uiName.
fv::PeimFileParts Parts(const std::vector<uint8_t>& image, uint8_t sectionType, uint32_t alignment) {
  return {kModuleFileGuid, "DisplayPatchPei", fv::DepexWaitingFor(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
          image,           sectionType,       alignment};
}

// The writer's depex for the variable PPI must equal the fixture's bytes, because the layout test
// uses the fixture's size to find where the depex section ends.
TEST(PeimFile, DepexWaitsForTheVariablePpi) {
  EXPECT_EQ(fv::DepexWaitingFor(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID), kVariablePpiDepex);
}

// Pairs an image alignment with the data-alignment boundary the file attribute must name for it.
struct AttributeCase {
  uint32_t alignment;
  uint32_t dataAlignment;  // 0: refused
};

// Names a case in gtest output by its alignment alone.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << "alignment " << c.alignment; }

class DataAlignmentTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(DataAlignmentTest, IsTheLeastBoundaryAtOrAboveTheImageAlignment) {
  const auto attribute = fv::DataAlignmentAttribute(GetParam().alignment);
  if (GetParam().dataAlignment == 0) {
    EXPECT_FALSE(attribute);
    return;
  }
  ASSERT_TRUE(attribute) << attribute.error();
  // The attribute may set only the alignment bits. Its alignment field, shifted down, indexes
  // kFileDataAlignments, and the entry it picks must be the expected boundary.
  EXPECT_EQ(*attribute & ~fv::kFileAttributeAlignmentMask, 0);
  EXPECT_EQ(fv::kFileDataAlignments[*attribute >> fv::kFileAttributeAlignmentShift], GetParam().dataAlignment);
}

// The table of boundaries has gaps, so each expected value is the least entry at or above the
// alignment. For example, 1 rounds up to 16, 32 to 128, 256 to 512 and 8192 to 32768. 131072 lies
// above the largest entry and is refused, as are 0 and 48.
INSTANTIATE_TEST_SUITE_P(PeimFile, DataAlignmentTest,
                         ::testing::Values(AttributeCase{1, 16}, AttributeCase{16, 16}, AttributeCase{32, 128},
                                           AttributeCase{128, 128}, AttributeCase{256, 512}, AttributeCase{4096, 4096},
                                           AttributeCase{8192, 32768}, AttributeCase{65536, 65536},
                                           AttributeCase{131072, 0}, AttributeCase{0, 0}, AttributeCase{48, 0}),
                         [](const auto& info) { return "Alignment" + std::to_string(info.param.alignment); });

// One image form at one section alignment, each run through PeimFileLayoutTest.
struct LayoutCase {
  uint8_t sectionType;
  uint32_t alignment;
};

// Gives names such as Pe32Alignment4096 or TeAlignment32, used both as the gtest name suffix and
// by PrintTo.
std::string LayoutName(const LayoutCase& c) {
  return std::string(c.sectionType == fv::kSectionTe ? "Te" : "Pe32") + "Alignment" + std::to_string(c.alignment);
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << LayoutName(c); }

class PeimFileLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PeimFileLayoutTest, IsWhatAVolumeExpectsWithTheImageAligned) {
  const uint8_t sectionType = GetParam().sectionType;
  const uint32_t alignment = GetParam().alignment;
  // The image is built at the same alignment the file is asked for. This keeps the writer's check
  // that the requested alignment is not below the PE32's own from firing here.
  const std::vector<uint8_t> image = sectionType == fv::kSectionTe ? Te(alignment) : Pe32(alignment);
  const auto bytes = fv::BuildPeimFile(Parts(image, sectionType, alignment));
  ASSERT_TRUE(bytes) << bytes.error();
  // The expected attribute passed to the file check is the one DataAlignmentAttribute gives for
  // this alignment.
  const auto file = testsupport::ReadModulePeimFile(*bytes, image, sectionType, *fv::DataAlignmentAttribute(alignment));
  ASSERT_TRUE(file);
  // Four sections are taken to mean that a pad section sits before the image. That puts the image
  // section at index 2 instead of 1.
  const bool padded = file->sections.size() == 4;
  const fv::SectionHeader& imageSection = file->sections[padded ? 2 : 1];

  // Where the image must be aligned, counted from the file's data.
  const uint16_t stripped = sectionType == fv::kSectionTe ? LoadLe16(image.data() + pe::kTeStrippedSizeOffset) : 0;
  // Converts a section's offset in the file into the aligned point's offset from the start of file
  // data. It skips the section header, subtracts the file header, then applies the TE shift. For
  // example, a PE32 section at 0x40 with a 4-byte section header and a 24-byte file header gives
  // 0x40 + 4 − 24 = 0x2C.
  const auto alignedPoint = [&](size_t imageHeaderAt) {
    return int64_t(imageHeaderAt + fv::kSectionHeaderSize - fv::kFileHeaderSize) +
           (sectionType == fv::kSectionTe ? int64_t{stripped} - int64_t{pe::kTeHeaderSize} : 0);
  };
  // The data alignment is read back from the written file's attributes rather than recomputed, so
  // the checks below test what the file actually declares.
  const uint32_t dataAlignment = fv::kFileDataAlignments[file->attributes >> fv::kFileAttributeAlignmentShift];
  // A volume may place the file data at any multiple of its data alignment, from 0 up to high
  // offsets such as 0xFFFC0000. Each listed value is such a multiple, and the data alignment is at
  // least the image alignment, so the image must come out aligned for all of them.
  for (const uint64_t data :
       {uint64_t{0}, uint64_t{dataAlignment}, uint64_t{7} * dataAlignment, uint64_t{0x830000}, uint64_t{0xFFFC0000}}) {
    EXPECT_EQ((data + static_cast<uint64_t>(alignedPoint(imageSection.offset))) % alignment, 0u)
        << "file data at " << data;
  }
  // The pad is there only when needed, and no shorter one would do.
  const size_t depexEnd = fv::kFileHeaderSize + hostlib::AlignUp(fv::kSectionHeaderSize + kVariablePpiDepex.size(), 4);
  // Tries every earlier start on the section alignment. A start is usable if it is depexEnd itself
  // or leaves at least a section header's room for a pad section. None of the usable starts may
  // already align the image, which proves that the chosen pad is the shortest.
  for (size_t at = depexEnd; at < imageSection.offset; at += fv::kSectionAlignment) {
    const bool room = at == depexEnd || at - depexEnd >= fv::kSectionHeaderSize;
    EXPECT_FALSE(room && alignedPoint(at) % alignment == 0) << "the image section could start at " << at;
  }
  // A pad must appear exactly when the image section does not start at depexEnd.
  EXPECT_EQ(padded, imageSection.offset != depexEnd);
}

// Alignments from 4 to 4096 for both forms. Alignment 16 passes here for PE32 because Pe32(16) is
// itself built at 16, whereas a 32-aligned PE32 asked for 16 is refused below.
INSTANTIATE_TEST_SUITE_P(PeimFile, PeimFileLayoutTest,
                         ::testing::Values(LayoutCase{fv::kSectionPe32, 4}, LayoutCase{fv::kSectionPe32, 16},
                                           LayoutCase{fv::kSectionPe32, 32}, LayoutCase{fv::kSectionPe32, 64},
                                           LayoutCase{fv::kSectionPe32, 512}, LayoutCase{fv::kSectionPe32, 4096},
                                           LayoutCase{fv::kSectionTe, 4}, LayoutCase{fv::kSectionTe, 16},
                                           LayoutCase{fv::kSectionTe, 32}, LayoutCase{fv::kSectionTe, 64},
                                           LayoutCase{fv::kSectionTe, 512}, LayoutCase{fv::kSectionTe, 4096}),
                         [](const auto& info) { return LayoutName(info.param); });

// A TE image whose stripped size moves its base by a multiple of 4 lands aligned too: the
// writer reads the stripped size rather than assuming one.
TEST(PeimFile, TeBaseIsAlignedWhateverTheStrippedSize) {
  // Each extra is a multiple of 4, so the base moves in 4-byte steps and a 4-aligned section start
  // can still align it. OddlyStrippedTe adds 2 instead and is refused.
  for (const uint16_t extra : {4, 8, 12, 16, 20, 24, 28}) {
    std::vector<uint8_t> te = Te(32);
    // A larger stripped size moves the TE's nominal base by extra bytes relative to its header.
    const uint16_t stripped = static_cast<uint16_t>(LoadLe16(te.data() + pe::kTeStrippedSizeOffset) + extra);
    StoreLe16(te.data() + pe::kTeStrippedSizeOffset, stripped);
    // Section pointers move with the stripped size, so the sections stay where they were.
    for (size_t i = 0; i < te[pe::kTeSectionCountOffset]; ++i) {
      // In a TE image, a section's place in the file is its raw-data pointer less the stripped
      // size plus the TE header size. Raising every pointer by extra therefore keeps the bytes
      // where they were.
      uint8_t* raw = te.data() + pe::kTeHeaderSize + pe::kSectionHeaderSize * i + pe::kSectionRawOffsetOffset;
      StoreLe32(raw, LoadLe32(raw) + extra);
    }
    const auto bytes = fv::BuildPeimFile(Parts(te, fv::kSectionTe, 32));
    ASSERT_TRUE(bytes) << bytes.error();
    // Read back with the general FFS reader. The TE section is taken to be the second-to-last
    // section, ahead of the user-interface section.
    const auto file = fv::ReadFfsFile(*bytes);
    ASSERT_TRUE(file) << file.error();
    const size_t teAt = file->sections[file->sections.size() - 2].offset + fv::kSectionHeaderSize;
    // The same aligned-point formula as the layout test, with file data at offset 0. For each
    // extra the result must be a multiple of 32, which holds only if the writer used the changed
    // stripped size.
    EXPECT_EQ((teAt - fv::kFileHeaderSize + stripped - pe::kTeHeaderSize) % 32, 0u) << "stripped " << stripped;
  }
}

// A case builds its parts from the shared PE32 and TE images and names a fragment that the refusal
// message must contain.
struct RefusalCase {
  const char* name;
  std::function<fv::PeimFileParts(const std::vector<uint8_t>& pe32, const std::vector<uint8_t>& te)> parts;
  const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PeimFileRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PeimFileRefusalTest, SaysWhy) {
  // Both images are built at 32, so cases that are not about alignment pass the alignment checks
  // and fail only on their own defect.
  const std::vector<uint8_t> pe32 = Pe32(32);
  std::vector<uint8_t> te = Te(32);
  const auto bytes = fv::BuildPeimFile(GetParam().parts(pe32, te));
  ASSERT_FALSE(bytes);
  // Matching a fragment ties the check to the reason without fixing the full wording.
  EXPECT_NE(bytes.error().find(GetParam().error), std::string::npos) << bytes.error();
}

// The parts only view their images, which must outlive them: these live for the whole run.
const std::vector<uint8_t>& NotAnImage() {
  // 64 zero bytes parse as neither image form, so the writer refuses with its "the image: "
  // prefix.
  static const std::vector<uint8_t> bytes(64, 0);
  return bytes;
}
const std::vector<uint8_t>& OddlyStrippedTe() {
  // Adds 2 to the stripped size without moving the section pointers. The TE base then sits 2 bytes
  // off every 4-byte boundary, and no section start can align it.
  static const std::vector<uint8_t> te = [] {
    std::vector<uint8_t> t = Te(32);
    StoreLe16(t.data() + pe::kTeStrippedSizeOffset,
              static_cast<uint16_t>(LoadLe16(t.data() + pe::kTeStrippedSizeOffset) + 2));
    return t;
  }();
  return te;
}
const std::vector<uint8_t>& HugePe32() {
  // A single code section of kLargestSize24 bytes, together with the PE headers and the file's
  // other sections, makes a file too large for the 24-bit size field. It is static, so this large
  // image is built only once.
  static const std::vector<uint8_t> image = [] {
    testsupport::Pe32Shape shape;
    shape.sections = {{".text", pe::kScnCntCode, std::vector<uint8_t>(fv::kLargestSize24, 0)}};
    return testsupport::BuildPe32(shape).bytes;
  }();
  return image;
}

INSTANTIATE_TEST_SUITE_P(
    PeimFile, PeimFileRefusalTest,
    ::testing::Values(
        RefusalCase{"Pe32InTeSection", [](auto& p, auto&) { return Parts(p, fv::kSectionTe, 32); },
                    "a PE32 image in a TE section"},
        RefusalCase{"TeInPe32Section", [](auto&, auto& t) { return Parts(t, fv::kSectionPe32, 32); },
                    "a TE image in a PE32 section"},
        RefusalCase{"RawSectionType", [](auto& p, auto&) { return Parts(p, fv::kSectionRaw, 32); }, "neither PE32"},
        RefusalCase{"NotAnImage", [](auto&, auto&) { return Parts(NotAnImage(), fv::kSectionPe32, 32); },
                    "the image: "},
        RefusalCase{"AlignmentNotAPowerOfTwo", [](auto& p, auto&) { return Parts(p, fv::kSectionPe32, 48); },
                    "not a power of two"},
        RefusalCase{"AlignmentZero", [](auto& p, auto&) { return Parts(p, fv::kSectionPe32, 0); },
                    "not a power of two"},
        RefusalCase{"AlignmentAbove64KiB", [](auto& p, auto&) { return Parts(p, fv::kSectionPe32, 0x20000); },
                    "above the 64 KiB"},
        RefusalCase{"AlignmentBelowThePe32s", [](auto& p, auto&) { return Parts(p, fv::kSectionPe32, 16); },
                    "section alignment 32 is above 16"},
        RefusalCase{"TeBaseCannotBeAligned", [](auto&, auto&) { return Parts(OddlyStrippedTe(), fv::kSectionTe, 32); },
                    "no 4-byte aligned place"},
        RefusalCase{"DepexWithoutEnd",
                    [](auto& p, auto&) {
                      fv::PeimFileParts parts = Parts(p, fv::kSectionPe32, 32);
                      // Dropping the last byte removes the END opcode that closes the expression.
                      parts.depex.pop_back();
                      return parts;
                    },
                    "does not end with END"},
        RefusalCase{"EmptyDepex",
                    [](auto& p, auto&) {
                      fv::PeimFileParts parts = Parts(p, fv::kSectionPe32, 32);
                      // An empty depex has no END either and draws the same message.
                      parts.depex.clear();
                      return parts;
                    },
                    "does not end with END"},
        RefusalCase{"EmptyName",
                    [](auto& p, auto&) {
                      fv::PeimFileParts parts = Parts(p, fv::kSectionPe32, 32);
                      // An empty name is refused with the same printable-ASCII message as bad
                      // characters.
                      parts.uiName.clear();
                      return parts;
                    },
                    "printable ASCII"},
        RefusalCase{"NameWithAControlCharacter",
                    [](auto& p, auto&) {
                      fv::PeimFileParts parts = Parts(p, fv::kSectionPe32, 32);
                      // A newline is a control character, so it is outside printable ASCII.
                      parts.uiName = "Display\nPatch";
                      return parts;
                    },
                    "printable ASCII"},
        RefusalCase{"NameNotAscii",
                    [](auto& p, auto&) {
                      fv::PeimFileParts parts = Parts(p, fv::kSectionPe32, 32);
                      // The two bytes above 0x7F are not ASCII at all.
                      parts.uiName = "Displ\xC3\xA4y";
                      return parts;
                    },
                    "printable ASCII"},
        RefusalCase{"ImagePast24BitSize", [](auto&, auto&) { return Parts(HugePe32(), fv::kSectionPe32, 32); },
                    "24-bit size"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
