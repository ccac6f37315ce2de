// Sample firmware volumes shared by the firmware image tests and the fuzz seeds: a PEI volume
// like the OVMF one (a PEI Foundation and a PEIM, images linked where the volume runs) at the
// top of an image file or nested, as OVMF nests it, in an LZMA section of a volume-image file.
#pragma once

#include <optional>
#include <string>

#include "freestanding/image_layout.h"
#include "tests/support/pe32_builder.h"
#include "tests/support/volume_builder.h"

namespace fvsample {

using testsupport::Bytes;

constexpr uint64_t kPeiBase = 0x820000;
constexpr uint32_t kLinkedBase = 0x400000;
constexpr uint64_t kPeiVolumeLength = 0x4000;
constexpr uint64_t kOuterVolumeLength = 0x8000;

inline const EFI_GUID kPeiCoreName = testsupport::TestGuid(1);
inline const EFI_GUID kPeimName = testsupport::TestGuid(2);
inline const EFI_GUID kNewName = testsupport::TestGuid(3);
inline const EFI_GUID kOuterFileName = testsupport::TestGuid(4);

// Code, then data holding two absolute addresses (into the code and into itself), which a
// rebase moves.
inline testsupport::Pe32Shape SmallShape(uint32_t alignment = 32) {
  testsupport::Pe32Shape shape;
  shape.sections = {{".text", pe::kScnCntCode | pe::kScnMemExecute, Bytes(40, 0x90)},
                    {".data", 0xC0000040, Bytes(16, 0)}};
  shape.addresses = {{1, 0, 0, 4}, {1, 8, 1, 12}};
  shape.alignment = alignment;
  shape.imageBase = kLinkedBase;
  return shape;
}

inline Bytes SmallPe32(uint32_t alignment = 32) { return testsupport::BuildPe32(SmallShape(alignment)).bytes; }

inline testsupport::FileShape PeiCoreFile() {
  return testsupport::SectionedFile(kPeiCoreName, fv::kFileTypePeiCore, 0,
                                    {testsupport::Pe32Section(SmallPe32()), testsupport::UiSection(u"PeiCore")});
}

inline testsupport::FileShape PeimFile(const EFI_GUID& name, const std::u16string& ui, Bytes image,
                                       uint8_t attributes = 0) {
  return testsupport::SectionedFile(name, fv::kFileTypePeim, attributes,
                                    {testsupport::PeiDepexSection({fv::kDepexTrue, fv::kDepexEnd}),
                                     testsupport::Pe32Section(std::move(image)), testsupport::UiSection(ui)});
}

inline testsupport::VolumeShape PeiVolumeShape() {
  testsupport::VolumeShape shape;
  shape.files = {PeiCoreFile(), PeimFile(kPeimName, u"Existing", SmallPe32(), fv::kFileAttributeChecksum)};
  shape.length = kPeiVolumeLength;
  shape.run_base = kPeiBase;
  return shape;
}

// OVMF's nesting: one volume-image file whose LZMA section holds a raw pad section and the
// PEI volume in a volume-image section.
inline testsupport::VolumeShape OuterShape(const Bytes& peiVolume) {
  testsupport::VolumeShape shape;
  shape.files = {testsupport::SectionedFile(
      kOuterFileName, fv::kFileTypeVolumeImage, 0,
      {testsupport::LzmaSection({testsupport::RawSection(Bytes(8, 0)), testsupport::VolumeImageSection(peiVolume)})})};
  shape.length = kOuterVolumeLength;
  shape.attributes = fv::kVolumeAttributeErasePolarity | (4u << fv::kVolumeAttributeAlignmentShift);
  return shape;
}

inline Bytes NestedImage() {
  return testsupport::BuildVolume(OuterShape(testsupport::BuildVolume(PeiVolumeShape()).bytes)).bytes;
}

// Alignment bits 3-5 asking for the data 128-byte aligned, as OVMF's PEIMs do.
constexpr uint8_t kAlign128 = 2 << fv::kFileAttributeAlignmentShift;

// A new PEIM as a build writes it: its data 128-byte aligned, its image linked elsewhere.
inline Bytes NewPeimFile(const EFI_GUID& name = kNewName, uint8_t attributes = kAlign128 | fv::kFileAttributeChecksum,
                         Bytes image = SmallPe32()) {
  return testsupport::BuildFile(PeimFile(name, u"NewPeim", std::move(image), attributes));
}

// ---- A board's image -------------------------------------------------------------------------
// A DXE volume of PE32+ images inside an LZMA section, then an uncompressed IA-32 PEI volume at
// the top of a 4 GiB mapping: its images linked where the flash lies, a pad file before the
// volume top file, which ends exactly at the volume's end.

constexpr uint64_t kBoardDxeVolumeLength = 0x8000;
constexpr uint64_t kBoardPeiVolumeLength = 0x4000;
constexpr uint64_t kBoardImageSize = kBoardDxeVolumeLength + kBoardPeiVolumeLength;
constexpr uint64_t kBoardPeiBase = (uint64_t{1} << 32) - kBoardPeiVolumeLength;
constexpr size_t kBoardVtfDataSize = 40;
constexpr uint64_t kWideLinkedBase = 0x1'0000'0000;

inline const EFI_GUID kDxeDriverName = testsupport::TestGuid(5);
inline const EFI_GUID kBoardOuterName = testsupport::TestGuid(6);
inline const EFI_GUID kPadName = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

inline testsupport::Pe32Shape WideShape() {
  testsupport::Pe32Shape shape = SmallShape();
  shape.wide = true;
  shape.wideBase = kWideLinkedBase;
  shape.machine = pe::kMachineX64;
  return shape;
}

inline Bytes WidePe32() { return testsupport::BuildPe32(WideShape()).bytes; }

// `runBase`: where the PEI volume's images are linked to run; none leaves them as linked.
inline testsupport::VolumeShape BoardPeiShape(std::optional<uint64_t> runBase = kBoardPeiBase) {
  testsupport::VolumeShape shape = PeiVolumeShape();
  shape.length = kBoardPeiVolumeLength;
  shape.run_base = runBase;
  const uint64_t filesEnd = testsupport::BuildVolume(shape).free_offset;
  const uint64_t vtfSize = fv::kFileHeaderSize + kBoardVtfDataSize;
  shape.files.push_back(
      testsupport::DataFile(kPadName, fv::kFileTypePad,
                            Bytes(kBoardPeiVolumeLength - filesEnd - vtfSize - fv::kFileHeaderSize, fv::kErasedByte)));
  shape.files.push_back(
      testsupport::DataFile(fv::kVolumeTopFileName, fv::kFileTypeRaw, Bytes(kBoardVtfDataSize, 0xF4)));
  return shape;
}

inline Bytes BoardImage(std::optional<uint64_t> runBase = kBoardPeiBase) {
  testsupport::VolumeShape dxe;
  dxe.files = {testsupport::SectionedFile(kDxeDriverName, fv::kFileTypeDriver, 0,
                                          {testsupport::Pe32Section(WidePe32()), testsupport::UiSection(u"Dxe")})};
  dxe.length = 0x2000;
  testsupport::VolumeShape outer;
  outer.files = {testsupport::SectionedFile(
      kBoardOuterName, fv::kFileTypeVolumeImage, 0,
      {testsupport::LzmaSection({testsupport::VolumeImageSection(testsupport::BuildVolume(dxe).bytes)})})};
  outer.length = kBoardDxeVolumeLength;
  Bytes image = testsupport::BuildVolume(outer).bytes;
  const Bytes pei = testsupport::BuildVolume(BoardPeiShape(runBase)).bytes;
  image.insert(image.end(), pei.begin(), pei.end());
  return image;
}

}  // namespace fvsample
