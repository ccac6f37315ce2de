// Where a volume runs, as its images tell, and the image base each image needs to run in
// place there. A volume that runs in place (from flash, or from the one copy early firmware
// makes) holds images linked at the address their bytes will have.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/fv/firmware_image.h"

namespace fv {

enum class RunBaseBasis {
  kImages,     // every image stored in the volume as it stands agrees on it
  kNoImages,   // no image is stored in the volume as it stands
  kDisagree,   // two images imply different bases, or one implies none
};

struct RunBase {
  std::optional<uint64_t> address;
  RunBaseBasis basis = RunBaseBasis::kNoImages;
  size_t images = 0;  // the images the inference read
  // kDisagree: the first base implied and the first that differs from it (none when an image
  // implies no base at all: its image base lies below its own offset).
  std::optional<uint64_t> first;
  std::optional<uint64_t> other;
};

// The image base an image needs when its bytes (its section's data) lie at `address`: that
// address for a PE32 image; for a TE image, the address less its stripped size plus its
// 40-byte header. None when the arithmetic leaves 64 bits.
std::optional<uint64_t> ImageBaseAt(const Image& image, uint64_t address);

// The volume base an image stored in the volume implies; none for an image not stored there
// as it stands, or whose base lies below what its offset allows.
std::optional<uint64_t> ImpliedVolumeBase(const Image& image);

RunBase InferRunBase(const Volume& volume);

// The image base an image of `volume` needs when the volume runs at `base`; none for an image
// not stored in it as it stands.
std::optional<uint64_t> RunImageBase(const Image& image, uint64_t base);

}  // namespace fv
