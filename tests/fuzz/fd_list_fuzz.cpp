// The firmware image reader, the `fd list` report and its flash map over any bytes.
//
// Input layout: the whole input is the image file, placed flush against a guard page in a
// buffer of exactly its length. The reader runs with a 1 MiB budget of decoded output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "emu/guarded_buffer.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/fd/fd_list_report.h"
#include "tools/fd/flash_map.h"
#include "tools/fv/read_image.h"
#include "tools/shared/json_output.h"

namespace {

constexpr const char* kTarget = "fd_list_fuzz";

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

// Every volume lies in its space, every file in its volume before the free space, in order
// and 8-byte aligned, and every image in its space.
void CheckImage(const fv::FirmwareImage& image) {
  for (const fv::Volume& volume : image.volumes) {
    Require(volume.space < image.spaces.size(), "a volume names a space that does not exist");
    const size_t spaceSize = image.spaces[volume.space].bytes.size();
    Require(volume.offset <= spaceSize && volume.length <= spaceSize - volume.offset, "a volume runs past its space");
    Require(volume.free_offset <= volume.length, "the free space starts past the volume");
    uint64_t next = volume.first_file_offset;
    for (const fv::File& file : volume.files) {
      Require(file.offset >= next && file.offset % fv::kFileAlignment == 0, "files overlap or are not aligned");
      Require(file.size >= file.header_size && file.size <= volume.free_offset - file.offset,
              "a file runs past the free space");
      next = file.offset + file.size;
      for (const fv::DependencyExpression& depex : file.dependencies) {
        Require(!depex.valid || (!depex.ops.empty() && depex.ops.back().opcode == fv::kDepexEnd),
                "a whole dependency expression that does not end in END");
      }
      for (const fv::Image& placed : file.images) {
        Require(placed.space < image.spaces.size(), "an image names a space that does not exist");
        const size_t size = image.spaces[placed.space].bytes.size();
        Require(placed.offset <= size && placed.size <= size - placed.offset, "an image runs past its space");
        Require(!placed.volume_offset || *placed.volume_offset + volume.offset == placed.offset,
                "an image's volume offset disagrees with its offset");
      }
    }
  }
  // Every defect is marked on what was listed, and the gaps and volumes do not overlap.
  for (const fv::Defect& defect : image.defects) {
    Require(!defect.location.empty() && !defect.message.empty(), "a defect without a place or a reason");
    Require(!defect.volume || *defect.volume < image.volumes.size(), "a defect in a volume not listed");
    Require(!defect.file || (defect.volume && *defect.file < image.volumes[*defect.volume].files.size()),
            "a defect in a file not listed");
  }
  uint64_t covered = 0;
  size_t gap = 0;
  for (const fv::Volume& volume : image.volumes) {
    if (volume.parent) {
      continue;  // nested: it lies inside a file, not among the image file's volumes
    }
    Require(volume.offset >= covered && volume.offset % fv::kFileAlignment == 0, "top volumes overlap or stray");
    while (gap < image.gaps.size() && image.gaps[gap].offset < volume.offset) {
      Require(image.gaps[gap].offset + image.gaps[gap].size <= volume.offset, "a gap runs into a volume");
      ++gap;
    }
    covered = volume.offset + volume.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  emu::GuardedBuffer file(size, 1);
  if (size != 0) {
    std::memcpy(file.data(), bytes, size);
  }
  fv::ReadLimits limits;
  limits.decoded_bytes = 1u << 20;
  hostlib::Result<fv::FirmwareImage> image = fv::ListFirmwareImage({file.data(), file.size()}, limits);
  if (!image) {
    // A message may quote the image's own bytes (a section name); the tool escapes them.
    Require(!image.error().empty(), "a refusal without a reason");
    return 0;
  }
  CheckImage(*image);
  const peimrun::FdListReport report{"fuzz.fd", size, std::move(*image), {}};
  std::ostringstream out;
  peimrun::PrintFdList(out, report);
  // As the tool prints it: a defect may quote the image's own bytes (a PE section's name).
  peimrun::PrintFdListJson(out, report);
  // The map quotes names from the image too: no control character may reach the document,
  // which XML could not carry, and it is always whole.
  const std::string svg = peimrun::FlashMapSvg("fuzz.fd", size, report.image);
  for (const char c : svg) {
    Require(c == '\n' || static_cast<unsigned char>(c) >= 0x20, "a control character in the map");
  }
  Require(svg.size() >= 7 && svg.compare(svg.size() - 7, 7, "</svg>\n") == 0, "a map that does not end");
  return 0;
}
