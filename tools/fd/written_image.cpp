/*
 * Reads the bytes an edit produced back into an image, finds the changed volume in it by its path,
 * and compares that volume's pad files before and after the edit.
 */
#include "tools/fd/written_image.h"

#include <span>

#include "tools/fv/read_image.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

WrittenImage ReadWrittenImage(const fv::EditResult& result) {
  hostlib::Result<fv::FirmwareImage> read = fv::ListFirmwareImage(std::span<const uint8_t>(result.bytes));
  if (!read) {
    throw RuntimeError("cannot read back the result: " + read.error() + "; nothing written");
  }
  WrittenImage written;
  written.image = std::move(*read);
  // Nothing before the changed volume moves, so its path names it in the image written.
  written.volume = result.volume;
  const std::string& path = result.image.volumes[result.volume].path;
  // The first volume with the same path wins; if none matches, the edit's own volume index is
  // kept.
  for (size_t v = 0; v < written.image.volumes.size(); ++v) {
    if (written.image.volumes[v].path == path) {
      written.volume = v;
      break;
    }
  }
  written.pads = fv::PadChanges(result.image.volumes[result.volume], written.image.volumes[written.volume]);
  return written;
}

}  // namespace peimrun
