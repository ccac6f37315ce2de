/*
 * Decides the base that a volume's new images are linked for, ranking three sources: a given
 * pei_base, the base the volume's stored images agree on, then the volume's flash address. That
 * flash address comes from a given flash end, or from a 4 GiB end implied by a volume top file. A
 * volume holding no PEI core, PEIM or security core file gets the inference but no address.
 * Options that contradict the images are refused before any source is chosen, and a missing base
 * is refused only when the caller needs one.
 */
#include "tools/fv/run_base_decision.h"

#include <algorithm>

#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::Hex;

// Reached only when no base was inferred. A kDisagree with `first` or `other` missing means some
// image implied no base, since InferRunBase sets `other` only from a base that differs.
std::string RunBaseReason(const RunBase& inferred) {
  if (inferred.basis == RunBaseBasis::kNoImages) {
    return "it holds no image stored as it stands";
  }
  if (!inferred.first || !inferred.other) {
    return "one of its images is linked below its own offset";
  }
  return "its images disagree (" + Hex(*inferred.first) + " and " + Hex(*inferred.other) + ")";
}

// A volume whose images run where they lie: one the PEI phase runs from. Other volumes' images
// are loaded, wherever they are stored.
bool RunsInPlace(const Volume& volume) {
  return std::any_of(volume.files.begin(), volume.files.end(), [](const File& f) {
    return f.type == kFileTypePeiCore || f.type == kFileTypePeim || f.type == kFileTypeSecurityCore;
  });
}

// The flash address of a volume in the image file, when the image's end in the address space
// is known: given, or 4 GiB when its last volume ends with a volume top file.
std::optional<uint64_t> FlashBase(const FirmwareImage& image, uint64_t imageSize, const Volume& volume,
                                  const RunBaseRequest& options, RunBaseSource& source) {
  // A nested volume has no flash address of its own.
  if (volume.parent) {
    return std::nullopt;
  }
  std::optional<uint64_t> end;
  if (options.flash_end) {
    end = options.flash_end;
    source = RunBaseSource::kFlashEnd;
  } else {
    const Volume* top = nullptr;
    // The top volume is the outer one at the highest offset. Only when its last file is the volume
    // top file is the image taken to end at 4 GiB.
    for (const Volume& v : image.volumes) {
      if (!v.parent && (!top || v.offset > top->offset)) {
        top = &v;
      }
    }
    if (top && !top->files.empty() && hostlib::SameGuid(top->files.back().name, kVolumeTopFileName)) {
      end = uint64_t{1} << 32;
      source = RunBaseSource::kFlashTop;
    }
  }
  if (!end) {
    return std::nullopt;
  }
  // The image file's byte 0 lies at end - imageSize: an end of 0x100000000, 0x800000 bytes and a
  // volume offset of 0x10000 give 0xFF810000.
  return *end - imageSize + volume.offset;  // DecideRunBase refused an end below the image's size
}

}  // namespace

hostlib::Result<RunBaseDecision> DecideRunBase(const FirmwareImage& image, size_t volumeIndex, uint64_t imageSize,
                                               const std::string& volumeWords, bool needed,
                                               const RunBaseRequest& request) {
  const Volume& volume = image.volumes[volumeIndex];
  if (request.flash_end && *request.flash_end < imageSize) {
    return Error{"--flash-end " + Hex(*request.flash_end) + " is impossible: the image file (" + Hex(imageSize) +
                 " bytes) cannot end there, it would begin below address 0"};
  }
  RunBaseDecision decision;
  decision.inferred = InferRunBase(volume);
  // A loaded volume returns with no address, so `needed` never refuses it.
  if (!RunsInPlace(volume)) {
    return decision;
  }
  const RunBase& inferred = decision.inferred;
  // A flash_end given alone must agree with the images' base. With pei_base also given, flash_end
  // is not compared here, and a nested volume has no flash address to compare.
  if (request.flash_end && !request.pei_base && inferred.address && !volume.parent) {
    const uint64_t placed = *request.flash_end - imageSize + volume.offset;
    if (placed != *inferred.address) {
      return Error{"--flash-end " + Hex(*request.flash_end) + " puts " + volumeWords + " at " + Hex(placed) +
                   ", which contradicts " + Hex(*inferred.address) + ", where its " + std::to_string(inferred.images) +
                   (inferred.images == 1 ? " image is" : " images are") + " linked to run"};
    }
  }
  if (request.pei_base && inferred.address && *request.pei_base != *inferred.address && !request.force_pei_base) {
    return Error{
        "--pei-base " + Hex(*request.pei_base) + " contradicts " + Hex(*inferred.address) + ", where " + volumeWords +
        "'s " + std::to_string(inferred.images) + (inferred.images == 1 ? " image is" : " images are") +
        " linked to run; give --force-pei-base to link the new files for " + Hex(*request.pei_base) + " all the same"};
  }
  if (request.pei_base) {
    decision.address = request.pei_base;
    decision.source = RunBaseSource::kGiven;
  } else if (inferred.address) {
    decision.address = inferred.address;
    decision.source = RunBaseSource::kImages;
  } else {
    RunBaseSource source = RunBaseSource::kNone;
    decision.address = FlashBase(image, imageSize, volume, request, source);
    if (decision.address) {
      decision.source = source;
    }
  }
  if (!decision.address && needed) {
    return Error{"where " + volumeWords + " runs is not known: " + RunBaseReason(inferred) +
                 (request.offers_options ? "; give it with --pei-base, or where the image ends with --flash-end" : "")};
  }
  return decision;
}

}  // namespace fv
