/*
 * Turns a volume's recorded space and parent into the terms of VolumeLocation. A parent in its
 * holder's space means a volume-image section in the file's bytes. Any other space is classed as
 * LZMA-decoded data.
 */
#include "tools/fv/volume_location.h"

namespace fv {

VolumeLocation LocateVolume(const FirmwareImage& image, size_t volume) {
  const Volume& facts = image.volumes[volume];
  VolumeLocation location;
  if (facts.space == 0) {
    location.file_offset = facts.offset;
  }
  if (!facts.parent) {
    return location;
  }
  const VolumeParent& parent = *facts.parent;
  const Volume& holder = image.volumes[parent.volume];
  location.holder_volume = parent.volume;
  location.holder_file = parent.file;
  if (parent.space == holder.space) {
    location.container = VolumeContainer::kVolumeImageSection;
    // Both offsets lie in the same space, so their difference is the section's offset from the
    // holder's start.
    location.section_offset = parent.section_offset - holder.offset;
    return location;
  }
  location.container = VolumeContainer::kLzmaSection;
  location.decoded_offset = facts.offset;
  const SpaceOrigin& origin = *image.spaces[parent.space].origin;
  if (origin.space == holder.space) {
    location.section_offset = origin.section.offset - holder.offset;
  }
  return location;
}

}  // namespace fv
