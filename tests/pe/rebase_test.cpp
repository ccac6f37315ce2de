// Rebasing moves every covered address and the base field, in both image forms, and refuses
// what it cannot move without touching a byte.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "include/le_access.h"
#include "tests/pe/pe_fixture.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/rebase.h"
#include "tools/pe/te_image.h"

namespace {

using petest::kBase;
using testsupport::BuildPe32;
using testsupport::BuiltPe32;

// Gives the form's part of each combined test name, as in "Up_Pe32".
const char* FormName(pe::ImageForm form) { return form == pe::ImageForm::Pe32 ? "Pe32" : "Te"; }

// `pe32` itself, or its TE form.
std::vector<uint8_t> InForm(const std::vector<uint8_t>& pe32, pe::ImageForm form) {
  // A TE conversion that fails is recorded by EXPECT and returns an empty image, because ASSERT
  // cannot be used in a function that returns a value.
  if (form == pe::ImageForm::Pe32) {
    return pe32;
  }
  auto te = pe::MakeTeImage(pe32);
  EXPECT_TRUE(te) << te.error();
  return te ? *te : std::vector<uint8_t>{};
}

// A PE32+ image's addresses are 8 bytes wide, patched by DIR64 entries, and its base may lie
// above 4 GiB.
TEST(Rebase, MovesAPe32PlusImageThroughItsDir64Entries) {
  // The wide sample uses an x64 machine and a base of 2^32, above what a four-byte field could
  // hold.
  testsupport::Pe32Shape shape = petest::SampleShape();
  shape.wide = true;
  shape.wideBase = 0x1'0000'0000;
  shape.machine = pe::kMachineX64;
  const BuiltPe32 built = BuildPe32(shape);
  // Moves to one base below 4 GiB and one above, copying the built bytes anew each time so each
  // move starts from the original.
  for (const uint64_t newBase : {uint64_t{0xFFC84000}, uint64_t{0x7'8000'0000}}) {
    std::vector<uint8_t> after = built.bytes;
    const hostlib::Status status = pe::RebaseImage(after, newBase);
    ASSERT_TRUE(status) << status.error();
    const auto image = pe::ParseImage(after);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->imageBase, newBase);
    for (const testsupport::PeAddress& a : shape.addresses) {
      // Each site is read as eight bytes and must equal the new base plus the target's RVA.
      const auto site = image->FileOffsetOf(built.Rva(a.section, a.offset), 8);
      ASSERT_TRUE(site);
      EXPECT_EQ(LoadLe64(after.data() + *site), newBase + built.Rva(a.targetSection, a.target));
    }
    // Moving back to the original base must give the built image byte for byte.
    ASSERT_TRUE(pe::RebaseImage(after, shape.wideBase));
    EXPECT_EQ(after, built.bytes);
  }
}

struct MoveCase {
  const char* name;
  uint64_t newBase;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// Each move is run on the PE32 and on its TE form.
class RebaseMoveTest : public ::testing::TestWithParam<std::tuple<MoveCase, pe::ImageForm>> {};

// Records each byte a rebase may change, the address sites and the base field, and then requires
// every other byte to be unchanged.
TEST_P(RebaseMoveTest, MovesEveryAddressAndTheBaseFieldOnly) {
  const auto [c, form] = GetParam();
  const testsupport::Pe32Shape shape = petest::SampleShape();
  const BuiltPe32 built = BuildPe32(shape);
  const std::vector<uint8_t> before = InForm(built.bytes, form);
  std::vector<uint8_t> after = before;

  const hostlib::Status status = pe::RebaseImage(after, c.newBase);
  ASSERT_TRUE(status) << status.error();

  const auto image = pe::ParseImage(after);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->imageBase, c.newBase);
  std::set<size_t> changed;
  for (const testsupport::PeAddress& a : shape.addresses) {
    // The site is found through the parsed image, because the same RVA sits at a different file
    // offset in the TE form.
    const auto site = image->FileOffsetOf(built.Rva(a.section, a.offset), 4);
    ASSERT_TRUE(site);
    // A four-byte site holds the sum cut to 32 bits; for Up, a target at RVA r must read 0x820000
    // + r.
    EXPECT_EQ(LoadLe32(after.data() + *site), static_cast<uint32_t>(c.newBase + built.Rva(a.targetSection, a.target)))
        << "the address at section " << a.section << " + " << a.offset;
    for (size_t i = 0; i < 4; ++i) {
      changed.insert(*site + i);
    }
  }
  // The TE header keeps an eight-byte base while the PE32 optional header keeps four bytes, so
  // different bytes are allowed to change.
  const size_t baseField =
      form == pe::ImageForm::Te ? pe::kTeImageBaseOffset : testsupport::kOptionalAt + pe::kOptionalImageBaseOffset;
  for (size_t i = 0; i < (form == pe::ImageForm::Te ? 8u : 4u); ++i) {
    changed.insert(baseField + i);
  }
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (!changed.contains(i)) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i << " changed";
    }
  }

  // And back: the image is what it was.
  ASSERT_TRUE(pe::RebaseImage(after, kBase));
  EXPECT_EQ(after, before);
}

// 0xFFE10278 is not page aligned, and 0x100000000 - 0x4000 still leaves room for the sample image
// below 4 GiB, unlike the 0x1000 of the EndPast4GiB refusal.
INSTANTIATE_TEST_SUITE_P(Rebase, RebaseMoveTest,
                         ::testing::Combine(::testing::Values(MoveCase{"Up", 0x820000}, MoveCase{"Down", 0x1000},
                                                              MoveCase{"ToZero", 0},
                                                              MoveCase{"UnalignedFlashAddress", 0xFFE10278},
                                                              MoveCase{"JustBelow4GiB", 0x100000000 - 0x4000}),
                                            ::testing::Values(pe::ImageForm::Pe32, pe::ImageForm::Te)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + FormName(std::get<1>(info.param));
                         });

// With every address removed, moving to the image's own base must succeed and leave each byte in
// place in both forms.
TEST(Rebase, ToItsOwnBaseNeedsNoRelocations) {
  for (const pe::ImageForm form : {pe::ImageForm::Pe32, pe::ImageForm::Te}) {
    testsupport::Pe32Shape shape = petest::SampleShape();
    shape.addresses.clear();
    std::vector<uint8_t> image = InForm(BuildPe32(shape).bytes, form);
    const std::vector<uint8_t> before = image;
    const hostlib::Status status = pe::RebaseImage(image, kBase);
    EXPECT_TRUE(status) << FormName(form) << ": " << status.error();
    EXPECT_EQ(image, before) << FormName(form);
  }
}

// One defect at a time, made in the PE32 before it is put in the form under test.
struct RefusalCase {
  const char* name;
  // Damages the built PE32 bytes, using `built` for section RVAs.
  std::function<void(std::vector<uint8_t>& pe32, const BuiltPe32& built)> damage;
  uint64_t newBase;
  const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The first relocation entry of the sample's .reloc section (its last section).
size_t FirstEntryAt(const BuiltPe32& built) { return built.rvas.back() + pe::kRelocationBlockHeaderSize; }

class RebaseRefusalTest : public ::testing::TestWithParam<std::tuple<RefusalCase, pe::ImageForm>> {};

// The test demands that a refused rebase leaves every byte of the image as it was.
TEST_P(RebaseRefusalTest, LeavesTheImageUntouched) {
  const auto [c, form] = GetParam();
  BuiltPe32 built = BuildPe32(petest::SampleShape());
  // The damage goes into the PE32 before conversion, so the TE form carries the same defect.
  c.damage(built.bytes, built);
  std::vector<uint8_t> image = InForm(built.bytes, form);
  const std::vector<uint8_t> before = image;
  const hostlib::Status status = pe::RebaseImage(image, c.newBase);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
  EXPECT_EQ(image, before);
}

std::string RefusalName(const ::testing::TestParamInfo<RebaseRefusalTest::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + FormName(std::get<1>(info.param));
}

// A relocation entry keeps its type in the top four bits: 0xA000 is type 10 and 0x4000 is type 4,
// both refused in this image.
INSTANTIATE_TEST_SUITE_P(Rebase, RebaseRefusalTest,
                         ::testing::Combine(::testing::Values(RefusalCase{"EmptyRelocationDirectory",
                                                                          [](auto& f, const auto&) {
                                                                            testsupport::SetPeDirectory(
                                                                                f, pe::kBaseRelocationDirectory, 0, 0);
                                                                          },
                                                                          0x820000, "no base relocations"},
                                                              RefusalCase{"Dir64Relocation",
                                                                          [](auto& f, const auto& b) {
                                                                            StoreLe16(f.data() + FirstEntryAt(b),
                                                                                      0xA000);
                                                                          },
                                                                          0x820000, "type 10"},
                                                              RefusalCase{"HighAdjRelocation",
                                                                          [](auto& f, const auto& b) {
                                                                            StoreLe16(f.data() + FirstEntryAt(b),
                                                                                      0x4000);
                                                                          },
                                                                          0x820000, "type 4"},
                                                              RefusalCase{"TargetInTheHeaders",
                                                                          [](auto& f, const auto& b) {
                                                                            // Page RVA 0 with entry 0x3010 (type 3, offset 0x10)
                                                                            // aims a four-byte patch at RVA 0x10, inside the
                                                                            // headers.
                                                                            StoreLe32(f.data() + b.rvas.back() +
                                                                                          pe::kRelocationPageOffset,
                                                                                      0);
                                                                            StoreLe16(f.data() + FirstEntryAt(b),
                                                                                      0x3010);
                                                                          },
                                                                          0x820000, "does not patch"},
                                                              RefusalCase{"TargetCrossesTheSectionEnd",
                                                                          [](auto& f, const auto& b) {
                                                                            // The page is .rdata's page and the offset puts the
                                                                            // target at .rdata + 22; since .rdata holds 24
                                                                            // bytes, a four-byte patch there crosses its end by
                                                                            // two.
                                                                            StoreLe32(f.data() + b.rvas.back() +
                                                                                          pe::kRelocationPageOffset,
                                                                                      b.rvas[2] & ~0xFFFu);
                                                                            StoreLe16(f.data() + FirstEntryAt(b),
                                                                                      static_cast<uint16_t>(
                                                                                          0x3000 |
                                                                                          ((b.rvas[2] + 22) & 0xFFF)));
                                                                          },
                                                                          0x820000, "does not patch"},
                                                              RefusalCase{"BlockPastTheDirectory",
                                                                          [](auto& f, const auto& b) {
                                                                            // A block size of 0x1000 reaches beyond the
                                                                            // relocation directory's stated size.
                                                                            StoreLe32(
                                                                                f.data() + b.rvas.back() +
                                                                                    pe::kRelocationBlockSizeOffset,
                                                                                0x1000);
                                                                          },
                                                                          0x820000, "has size"},
                                                              RefusalCase{"DirectoryOutsideTheSections",
                                                                          [](auto& f, const auto&) {
                                                                            // A directory at RVA 0x100000 lies in no section of
                                                                            // the sample.
                                                                            testsupport::SetPeDirectory(
                                                                                f, pe::kBaseRelocationDirectory,
                                                                                0x100000, 16);
                                                                          },
                                                                          0x820000, "does not lie in a section"},
                                                              RefusalCase{"EndPast4GiB", [](auto&, const auto&) {},
                                                                          0x100000000 - 0x1000, "past 4 GiB"},
                                                              RefusalCase{"BasePast4GiB", [](auto&, const auto&) {},
                                                                          0x100000000, "past 4 GiB"}),
                                            ::testing::Values(pe::ImageForm::Pe32, pe::ImageForm::Te)),
                         RefusalName);

// What only the PE32 form can carry: the flag, and damage before the DOS header's signature.
INSTANTIATE_TEST_SUITE_P(
    RebasePe32, RebaseRefusalTest,
    ::testing::Combine(::testing::Values(RefusalCase{"RelocationsStrippedFlag",
                                                     [](auto& f, const auto&) {
                                                       // Bit 0 of the COFF characteristics is the
                                                       // relocations-stripped flag.
                                                       f[testsupport::kCoffAt + pe::kCoffCharacteristicsOffset] |= 1;
                                                     },
                                                     0x820000, "stripped"},
                                         RefusalCase{"NotAnImage", [](auto& f, const auto&) { f[0] = 'X'; }, 0x820000,
                                                     "no DOS header"}),
                       ::testing::Values(pe::ImageForm::Pe32)),
    RefusalName);

}  // namespace
