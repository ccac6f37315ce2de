/*
 * Relates a volume's run address to its images' link bases, in both directions. ImpliedVolumeBase
 * undoes ImageBaseAt's TE adjustment on an image's recorded base, then subtracts the image's
 * offset in the volume. InferRunBase folds those implied bases over every file into one agreed
 * base or a disagreement. RunImageBase goes the other way, from a chosen base to the image base
 * each image needs. Each sum and difference is checked against 64-bit wrap and yields none instead
 * of wrapping.
 */
#include "tools/fv/run_base.h"

#include <limits>

#include "freestanding/image_layout.h"

namespace fv {

namespace {

constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

}  // namespace

std::optional<uint64_t> ImageBaseAt(const Image& image, uint64_t address) {
  if (image.section_type != kSectionTe) {
    return address;
  }
  // A TE image's base is its address moved back by the stripped size and on by the header: address
  // 0x1000, stripped 0x200 and the 40-byte header give 0xE28. None if adding the header wraps, or
  // if the sum lies below the stripped size.
  if (address > kMost - pe::kTeHeaderSize || address + pe::kTeHeaderSize < image.te_stripped_size) {
    return std::nullopt;
  }
  return address + pe::kTeHeaderSize - image.te_stripped_size;
}

std::optional<uint64_t> ImpliedVolumeBase(const Image& image) {
  if (!image.volume_offset) {
    return std::nullopt;
  }
  // The address of the image's bytes, undoing ImageBaseAt.
  uint64_t address = image.image_base;
  if (image.section_type == kSectionTe) {
    if (address > kMost - image.te_stripped_size || address + image.te_stripped_size < pe::kTeHeaderSize) {
      return std::nullopt;
    }
    address = address + image.te_stripped_size - pe::kTeHeaderSize;
  }
  if (address < *image.volume_offset) {
    return std::nullopt;
  }
  return address - *image.volume_offset;
}

RunBase InferRunBase(const Volume& volume) {
  RunBase result;
  for (const File& file : volume.files) {
    for (const Image& image : file.images) {
      if (!image.volume_offset) {
        continue;
      }
      const std::optional<uint64_t> implied = ImpliedVolumeBase(image);
      ++result.images;
      // The first stored image decides the basis, and one with no implied base makes it kDisagree
      // at once with `first` none. After a disagreement, later images are only counted, so `other`
      // keeps the first base that differs.
      if (result.images == 1) {
        result.first = implied;
        result.basis = implied ? RunBaseBasis::kImages : RunBaseBasis::kDisagree;
      } else if (result.basis == RunBaseBasis::kImages && implied != result.first) {
        result.basis = RunBaseBasis::kDisagree;
        result.other = implied;
      }
    }
  }
  if (result.basis == RunBaseBasis::kImages) {
    result.address = result.first;
  }
  return result;
}

std::optional<uint64_t> RunImageBase(const Image& image, uint64_t base) {
  if (!image.volume_offset || base > kMost - *image.volume_offset) {
    return std::nullopt;
  }
  return ImageBaseAt(image, base + *image.volume_offset);
}

}  // namespace fv
