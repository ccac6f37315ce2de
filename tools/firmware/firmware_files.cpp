#include "tools/firmware/firmware_files.h"

#include <system_error>

namespace peimrun {

namespace fs = std::filesystem;

std::optional<fs::path> FindFirmwareFiles(const fs::path& programDir) {
  for (const fs::path& dir : {programDir / ".." / "share" / "displaypatchpei", programDir / ".." / "firmware"}) {
    std::error_code error;
    if (fs::is_regular_file(dir / kStandInFfsName, error)) {
      return dir.lexically_normal();
    }
  }
  return std::nullopt;
}

fs::path ProgramDirectory() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

}  // namespace peimrun
