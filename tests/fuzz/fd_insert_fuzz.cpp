// Inserting one FFS file into the PEI volume of any image, replacing the file of its name, or
// removing the file named by its first 16 bytes: a refusal is one line; a result reads back
// with the new file where it was placed, linked to run there, and the same length.
//
// Input layout (little-endian; missing bytes read as zero):
//   0      u8    flags: bit 0 give the PEI base below instead of inferring it; bit 1 take it
//                even where it contradicts the base the volume's images agree on; bit 2
//                replace, bit 3 remove (bit 2 clear), instead of insert
//   1      u32   the PEI base
//   5      u16   n, the length of the FFS file
//   7      n bytes: the FFS file
//   7+n... the firmware image
// The reader runs with a 1 MiB budget of LZMA output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "tools/common/guid.h"
#include "tools/fv/edit.h"
#include "tools/fv/read_image.h"
#include "tools/fv/run_base.h"

namespace {

constexpr const char* kTarget = "fd_insert_fuzz";

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

void CheckResult(const fv::EditResult& result, size_t imageSize, const fv::ReadLimits& limits) {
  Require(result.bytes.size() == imageSize, "the result's length differs from the image's");
  const hostlib::Result<fv::FirmwareImage> again = fv::ReadFirmwareImage(result.bytes, limits);
  Require(again.ok(), "the result does not read back");
  Require(again->volumes.size() == result.image.volumes.size(), "the result has other volumes");
  const fv::Volume& volume = again->volumes[result.volume];
  if (result.files.empty()) {
    Require(result.removed.has_value(), "nothing inserted, nothing removed");
    return;
  }
  const fv::InsertedFile& inserted = result.files.front();
  const fv::File* found = nullptr;
  for (const fv::File& file : volume.files) {
    if (file.offset == inserted.offset) {
      found = &file;
    }
  }
  Require(found != nullptr && hostlib::SameGuid(found->name, inserted.name), "the file is not where it was placed");
  Require(found->state == fv::CompleteFileState(volume), "the file is not in the complete state");
  Require((found->offset + found->header_size) % inserted.data_alignment == 0, "the file's data is not aligned");
  for (const fv::Image& image : found->images) {
    Require(!image.volume_offset || image.image_base == fv::RunImageBase(image, *result.run_base),
            "an image is not linked where it runs");
  }
  const fv::Volume& earlier = result.image.volumes[result.volume];
  if (result.recompressed.empty() && !volume.parent && !result.removed && inserted.offset >= earlier.free_offset) {
    // Only the free space the file took changed.
    const fv::Volume& before = result.image.volumes[result.volume];
    const uint64_t begin = before.offset + before.free_offset;
    const uint64_t end = volume.offset + volume.free_offset;
    const std::vector<uint8_t>& original = result.image.spaces[0].bytes;
    for (size_t i = 0; i < original.size(); ++i) {
      Require(i >= begin && i < end ? true : original[i] == result.bytes[i], "a byte outside the new files changed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Input input(bytes, size);
  const uint8_t flags = input.U8();
  const uint32_t base = input.U32();
  const std::vector<uint8_t> ffs = input.Bytes(input.U16());
  const std::vector<uint8_t> image = input.Rest();

  fv::EditOptions options;
  options.limits.decoded_bytes = 1u << 20;
  if ((flags & 1) != 0) {
    options.pei_base = base;
  }
  options.force_pei_base = (flags & 2) != 0;
  const fv::NewFile file{"new.ffs", ffs};
  hostlib::Result<fv::EditResult> result = hostlib::Error{""};
  if ((flags & 4) != 0) {
    result = fv::ReplaceFile(image, file, options);
  } else if ((flags & 8) != 0) {
    const EFI_GUID name = ffs.size() >= sizeof(EFI_GUID) ? hostlib::LoadGuid(ffs.data()) : EFI_GUID{};
    result = fv::RemoveFile(image, name, options);
  } else {
    result = fv::InsertFiles(image, {file}, options);
  }
  if (!result) {
    // A message may quote the image's own bytes (a section name); the tool escapes them.
    Require(!result.error().empty(), "a refusal without a reason");
    return 0;
  }
  CheckResult(*result, image.size(), options.limits);
  return 0;
}
