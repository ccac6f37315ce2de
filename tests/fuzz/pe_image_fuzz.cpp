// The PE32/TE reader, the rebase, the TE conversion and the PEIM file writer on any bytes.
//
// Input layout: u64 new base (little-endian), one byte whose value modulo 17 is the exponent
// of the FFS image alignment, then the image, placed flush against a guard page.
// Invariants: a refused rebase leaves the image untouched; an accepted one changes only the
// bytes its HIGHLOW relocations cover and the base field, and reads back at the new base; a
// TE conversion reads back with the PE32's sections and relocations; a PEIM file is exactly
// as long as its size field says and holds the image unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "emu/guarded_buffer.h"
#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/peim_file.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/rebase.h"
#include "tools/pe/te_image.h"

namespace {

constexpr const char* kTarget = "pe_image_fuzz";

// Wraps fuzz::Require so every failure in this target is reported under kTarget.
void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

// The four-iterator std::equal also compares lengths, so spans of different sizes are never the
// same.
bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Every section's data must lie inside the file buffer, and every HIGHLOW relocation target that
// reads at all must be exactly kHighLowSize bytes. Because the file ends flush against a guard
// page, any read past its end faults instead of passing quietly.
void CheckReader(const pe::Image& image) {
  for (const pe::Section& s : image.sections) {
    const auto data = image.SectionData(s);
    Require(data.data() >= image.file.data() && data.data() + data.size() <= image.file.data() + image.file.size(),
            "section data outside the file");
  }
  // When the relocations do not read, there is nothing further to check here.
  const auto entries = image.Relocations();
  if (entries) {
    for (const pe::Relocation& r : *entries) {
      const auto bytes = image.Bytes(r.rva, pe::kHighLowSize);
      Require(!bytes || bytes->size() == pe::kHighLowSize, "a relocation target of the wrong size");
    }
  }
}

// Rebases a copy of the file. A refusal must carry a reason and leave the copy byte for byte equal
// to the original. An acceptance must parse again, name newBase, and differ from the original only
// in bytes the covered map allows.
void CheckRebase(const pe::Image& image, uint64_t newBase) {
  std::vector<uint8_t> moved(image.file.begin(), image.file.end());
  const hostlib::Status status = pe::RebaseImage(moved, newBase);
  if (!status) {
    Require(!status.error().empty(), "a rebase refused without a reason");
    Require(SameBytes(moved, image.file), "a refused rebase changed the image");
    return;
  }
  const auto after = pe::ParseImage(moved);
  Require(after.ok(), "a rebased image no longer reads");
  Require(after->imageBase == newBase, "a rebased image names another base");
  // Bytes allowed to change: the base field (8 bytes in a TE header, 4 in the PE32 optional
  // header) and, only when the base really moves, the 4 bytes at each HIGHLOW relocation's file
  // offset.
  std::vector<bool> covered(moved.size(), false);
  const size_t baseField = image.form == pe::ImageForm::Te ? pe::kTeImageBaseOffset
                                                           : image.optionalHeaderOffset + pe::kOptionalImageBaseOffset;
  std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(baseField), image.form == pe::ImageForm::Te ? 8 : 4, true);
  const auto entries = image.Relocations();
  // When newBase equals the current base, only the base field may change, and the relocations do
  // not need to read.
  if (newBase != image.imageBase) {
    Require(entries.ok(), "a rebase moved an image whose relocations do not read");
    for (const pe::Relocation& r : *entries) {
      if (r.type == pe::kRelBasedHighLow) {
        const size_t at = *image.FileOffsetOf(r.rva, pe::kHighLowSize);
        std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(at), pe::kHighLowSize, true);
      }
    }
  }
  for (size_t i = 0; i < moved.size(); ++i) {
    Require(covered[i] || moved[i] == image.file[i], "a rebase changed a byte no relocation covers");
  }
}

// Converts the PE32 into a TE image, which must parse as TE with the same number of sections and
// each section's bytes unchanged, pair by pair in order. Relocations must read in both images or
// in neither, and match entry by entry in rva and type.
void CheckTe(const pe::Image& image) {
  const auto te = pe::MakeTeImage(image.file);
  if (!te) {
    Require(!te.error().empty(), "a TE conversion refused without a reason");
    return;
  }
  const auto made = pe::ParseImage(*te);
  Require(made.ok(), "a TE image made here does not read");
  Require(made->form == pe::ImageForm::Te, "a TE image made here reads as a PE32");
  Require(made->sections.size() == image.sections.size(), "the TE image lost sections");
  for (size_t i = 0; i < image.sections.size(); ++i) {
    Require(SameBytes(made->SectionData(made->sections[i]), image.SectionData(image.sections[i])),
            "a section's bytes changed in the TE image");
  }
  const auto before = image.Relocations();
  const auto after = made->Relocations();
  Require(before.ok() == after.ok(), "the TE image's relocations read differently");
  if (before.ok()) {
    Require(before->size() == after->size(), "the TE image's relocations differ");
    for (size_t i = 0; i < before->size(); ++i) {
      Require((*before)[i].rva == (*after)[i].rva && (*before)[i].type == (*after)[i].type,
              "a relocation changed in the TE image");
    }
  }
}

// Wraps the image in a PEIM file with a TRUE END dependency expression, a section type chosen by
// the image's form and the alignment taken from the input.
void CheckPeimFile(const pe::Image& image, uint32_t alignment) {
  fv::PeimFileParts parts;
  parts.uiName = "Fuzz";
  parts.depex = {fv::kDepexTrue, fv::kDepexEnd};
  parts.image = image.file;
  parts.imageSectionType = image.form == pe::ImageForm::Te ? fv::kSectionTe : fv::kSectionPe32;
  parts.imageAlignment = alignment;
  const auto file = fv::BuildPeimFile(parts);
  if (!file) {
    Require(!file.error().empty(), "a PEIM file refused without a reason");
    return;
  }
  Require(file->size() >= fv::kFileHeaderSize, "a PEIM file shorter than its header");
  // The size field is 24 bits: a 16-bit little-endian value plus a third byte as bits 16 to 23.
  // For example, bytes 0x10 0x02 0x01 give 0x010210.
  const uint32_t size =
      LoadLe16(file->data() + fv::kFileSizeOffset) | (uint32_t{(*file)[fv::kFileSizeOffset + 2]} << 16);
  Require(size == file->size(), "a PEIM file's size field is not its size");
  // std::search demands that the image appear as one contiguous, unchanged run somewhere in the
  // file.
  Require(std::search(file->begin(), file->end(), image.file.begin(), image.file.end()) != file->end(),
          "the PEIM file does not hold the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  // Two u32 reads, the low half first, form the 64-bit base.
  const uint64_t newBase = uint64_t{input.U32()} | (uint64_t{input.U32()} << 32);
  // The exponent runs from 0 to 16, so the alignment runs from 1 to 65536. For example, a byte of
  // 20 gives 20 % 17 = 3, an alignment of 8.
  const uint32_t alignment = uint32_t{1} << (input.U8() % 17);
  const std::vector<uint8_t> bytes = input.Rest();
  // A zero-length input gives a zero-length buffer, and the memcpy is skipped.
  emu::GuardedBuffer file(bytes.size(), 1);
  if (!bytes.empty()) {
    std::memcpy(file.data(), bytes.data(), bytes.size());
  }
  const std::span<const uint8_t> view(file.data(), file.size());

  const auto image = pe::ParseImage(view);
  const auto info = pe::ReadImageInfo(view);
  // The full parse and the header summary must accept exactly the same inputs.
  Require(image.ok() == info.ok(), "the reader and the header summary disagree");
  if (!image) {
    Require(!image.error().empty(), "an image refused without a reason");
    std::vector<uint8_t> copy(bytes);
    // An image the reader refuses must also be refused by the rebase, which must leave its copy
    // unchanged.
    Require(!pe::RebaseImage(copy, newBase).ok() && copy == bytes, "a rebase accepted what the reader refuses");
    return 0;
  }
  CheckReader(*image);
  CheckRebase(*image, newBase);
  // Only a PE32 is converted. An image that is already TE goes straight to the PEIM file check.
  if (image->form == pe::ImageForm::Pe32) {
    CheckTe(*image);
  }
  CheckPeimFile(*image, alignment);
  return 0;
}
