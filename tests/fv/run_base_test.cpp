// Where a volume runs, as its images say, and where a TE image must be linked to run in place.
#include <gtest/gtest.h>

#include "tests/fv/fv_fixture.h"
#include "tools/fv/run_base.h"

namespace fvtest {
namespace {

// Tests how a volume's run address is inferred from the link bases of its images, and where each
// image must then be linked to run in place. ImageBaseAt turns an image's header address into its
// base, adjusting for the bytes a TE image has stripped. InferRunBase checks that every stored
// image implies the same volume base. RunImageBase goes the other way, from a volume base to each
// image's base.
fv::Image StoredImage(uint8_t type, uint64_t volumeOffset, uint64_t imageBase, uint16_t stripped = 0) {
  fv::Image image;
  image.section_type = type;
  image.volume_offset = volumeOffset;
  image.image_base = imageBase;
  image.te_stripped_size = stripped;
  return image;
}

// Each image goes into its own one-image file.
fv::Volume VolumeOf(std::vector<fv::Image> images) {
  fv::Volume volume;
  for (fv::Image& image : images) {
    fv::File file;
    file.images = {image};
    volume.files.push_back(file);
  }
  return volume;
}

TEST(RunBase, TeImageBaseIsItsHeaderAddressLessTheStrippedBytesPlusTheHeader) {
  const fv::Image te = StoredImage(fv::kSectionTe, 0x200, 0, 0x1C8);
  // Worked: 0x820200 - 0x1C8 + 40 = 0x820060; a PE32 image's base is its header address unchanged.
  EXPECT_EQ(fv::ImageBaseAt(te, 0x820200), 0x820200u - 0x1C8 + 40);
  EXPECT_EQ(fv::ImageBaseAt(StoredImage(fv::kSectionPe32, 0x200, 0), 0x820200), 0x820200u);
  EXPECT_FALSE(fv::ImageBaseAt(te, 0x100));  // below the stripped bytes: no base
}

struct InferCase {
  const char* name;
  std::vector<fv::Image> images;
  fv::RunBaseBasis basis;
  std::optional<uint64_t> address;
};

// Makes gtest name a failing parameter by its case name rather than dumping its bytes.
void PrintTo(const InferCase& c, std::ostream* os) { *os << c.name; }

class InferRunBaseTest : public ::testing::TestWithParam<InferCase> {};

TEST_P(InferRunBaseTest, AgreesOrSaysWhyNot) {
  const fv::RunBase base = fv::InferRunBase(VolumeOf(GetParam().images));
  EXPECT_EQ(base.basis, GetParam().basis);
  EXPECT_EQ(base.address, GetParam().address);
}

// Without a volume offset the image is not stored in place, so inference and RunImageBase both
// skip it.
fv::Image Compressed() {
  fv::Image image = StoredImage(fv::kSectionPe32, 0, 0x10000);
  image.volume_offset.reset();
  return image;
}

// Both agreeing images imply 0x820000 (0x820140 - 0x140). In Disagree the second implies 0x3FFA00.
// A base of 0x100 below offset 0x140 fits no volume base, so it also counts as kDisagree.
INSTANTIATE_TEST_SUITE_P(
    Cases, InferRunBaseTest,
    ::testing::Values(
        InferCase{"NoImages", {}, fv::RunBaseBasis::kNoImages, std::nullopt},
        InferCase{"OnlyCompressedImages", {Compressed()}, fv::RunBaseBasis::kNoImages, std::nullopt},
        InferCase{"Pe32AndTeAgree",
                  {StoredImage(fv::kSectionPe32, 0x140, 0x820140), StoredImage(fv::kSectionTe, 0x600, 0x820600 - 0x1C8 + 40, 0x1C8),
                   Compressed()},
                  fv::RunBaseBasis::kImages, kPeiBase},
        InferCase{"Disagree", {StoredImage(fv::kSectionPe32, 0x140, 0x820140), StoredImage(fv::kSectionPe32, 0x600, 0x400000)},
                  fv::RunBaseBasis::kDisagree, std::nullopt},
        InferCase{"LinkedBelowItsOffset", {StoredImage(fv::kSectionPe32, 0x140, 0x100)}, fv::RunBaseBasis::kDisagree,
                  std::nullopt}),
    CaseName<InferCase>);

TEST(RunBase, AnImageRunsAtTheVolumeBasePlusItsOffset) {
  EXPECT_EQ(fv::RunImageBase(StoredImage(fv::kSectionPe32, 0x140, 0), kPeiBase), kPeiBase + 0x140);
  EXPECT_EQ(fv::RunImageBase(StoredImage(fv::kSectionTe, 0x600, 0, 0x1C8), kPeiBase), kPeiBase + 0x600 - 0x1C8 + 40);
  EXPECT_FALSE(fv::RunImageBase(Compressed(), kPeiBase));
}

}  // namespace
}  // namespace fvtest
