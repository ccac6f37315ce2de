// The image `fd extract` and `fd diff` cases take apart: a volume whose one file holds, in an
// LZMA section, a second volume with a PE32 PEIM and a TE PEIM of one UI name, and a freeform
// file of a raw section. Images are kept as linked (the volume names no run base), so what
// comes out is what went in.
#pragma once

#include <cstdint>
#include <string>

#include "tests/fv/fv_fixture.h"
#include "tools/pe/te_image.h"
#include "tools/shared/efi_names.h"

namespace tooltest {

using testsupport::Bytes;

inline const EFI_GUID kTwinPe32 = testsupport::TestGuid(21);
inline const EFI_GUID kTwinTe = testsupport::TestGuid(22);
inline const EFI_GUID kBlob = testsupport::TestGuid(23);
inline const EFI_GUID kHolder = testsupport::TestGuid(24);

inline std::string Registry(const EFI_GUID& guid) { return peimrun::GuidText(guid); }

inline Bytes TeImage() { return *pe::MakeTeImage(fvsample::SmallPe32()); }

inline const Bytes kBlobBody = {1, 2, 3, 4, 5, 6, 7, 8, 9};

inline testsupport::FileShape BlobFile(const Bytes& body = kBlobBody, uint8_t attributes = 0) {
  return testsupport::SectionedFile(kBlob, fv::kFileTypeFreeform, attributes,
                                    {testsupport::RawSection(body), testsupport::UiSection(u"Blob")});
}

inline testsupport::VolumeShape InnerShape(const Bytes& blob = kBlobBody, uint8_t blobAttributes = 0) {
  testsupport::VolumeShape shape;
  shape.files = {
      testsupport::SectionedFile(kTwinPe32, fv::kFileTypePeim, 0,
                                 {testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd}),
                                  testsupport::Pe32Section(fvsample::SmallPe32()), testsupport::UiSection(u"Twin")}),
      testsupport::SectionedFile(kTwinTe, fv::kFileTypePeim, 0,
                                 {testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd}),
                                  testsupport::TeSection(TeImage()), testsupport::UiSection(u"Twin")}),
      BlobFile(blob, blobAttributes)};
  shape.name = testsupport::TestGuid(25);
  return shape;
}

inline Bytes InnerVolume(const Bytes& blob = kBlobBody, uint8_t blobAttributes = 0) {
  return testsupport::BuildVolume(InnerShape(blob, blobAttributes)).bytes;
}

enum class Holding { kLzma, kAsItStands };

// `holding`: how the holder file stores the inner volume, in an LZMA section or in a
// compression section of type 0 (none): other bytes, the same sections inside.
inline Bytes ExtractSample(Holding holding = Holding::kLzma, const Bytes& inner = InnerVolume()) {
  const std::vector<testsupport::SectionShape> sections = {testsupport::VolumeImageSection(inner)};
  testsupport::VolumeShape outer;
  outer.files = {testsupport::SectionedFile(
      kHolder, fv::kFileTypeVolumeImage, 0,
      {holding == Holding::kLzma ? testsupport::LzmaSection(sections)
                                 : testsupport::CompressionSection(fv::kCompressionNone, sections)})};
  outer.length = 0x8000;
  return testsupport::BuildVolume(outer).bytes;
}

}  // namespace tooltest
