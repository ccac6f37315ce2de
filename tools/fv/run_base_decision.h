// Where a changed volume runs, when its images run where they lie (the PEI phase runs them
// from flash or from its one copy): the base given, the one its images agree on, or its flash
// address when the image file's end in the address space is known. New images are rebased to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"
#include "tools/fv/run_base.h"

namespace fv {

// What an edit is asked about the run base.
struct RunBaseRequest {
  std::optional<uint64_t> pei_base;  // where the volume runs, instead of the inferred base
  // A `pei_base` other than the base the volume's images agree on is taken only with this.
  bool force_pei_base = false;
  // Where the image file ends in the address space, for a volume in it whose images do not
  // agree on a base; without it an image ending with a volume top file ends at 4 GiB.
  std::optional<uint64_t> flash_end;
  // Whether the command has --pei-base, --flash-end and --any-type, which refusals then suggest.
  bool offers_options = true;
};

// Where the base came from.
enum class RunBaseSource {
  kNone,      // not known (no image needed it)
  kGiven,     // the pei_base option
  kImages,    // the volume's images agree on it
  kFlashEnd,  // the volume's flash address, the image ending at the flash_end option
  kFlashTop,  // the volume's flash address, the image ending at 4 GiB below its volume top file
};

struct RunBaseDecision {
  RunBase inferred;                 // what the volume's images say
  std::optional<uint64_t> address;  // none for a volume whose images are loaded, or when not known
  RunBaseSource source = RunBaseSource::kNone;
};

// The run base of volume `volume` of `image` (an image file of `imageSize` bytes), named
// `volumeWords` in messages. Refused: a `flash_end` below the image file's size, a `flash_end`
// that places the volume elsewhere than its images agree it runs (no override: `pei_base` with
// `force_pei_base` places images elsewhere), a `pei_base` against the images' base unless
// forced, and no base known when `needed` (new images stored as they stand must be rebased).
hostlib::Result<RunBaseDecision> DecideRunBase(const FirmwareImage& image, size_t volume, uint64_t imageSize,
                                               const std::string& volumeWords, bool needed,
                                               const RunBaseRequest& request);

}  // namespace fv
