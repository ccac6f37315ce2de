#include "tools/firmware/firmware_files.h"

#include <system_error>

#include "tools/shared/text.h"

namespace peimrun {

namespace fs = std::filesystem;

std::vector<fs::path> FirmwareFileFolders(const fs::path& programDir) {
  return {(programDir / ".." / "share" / "displaypatchpei").lexically_normal(),
          (programDir / ".." / "firmware").lexically_normal()};
}

std::optional<fs::path> FindFirmwareFiles(const fs::path& programDir) {
  for (const fs::path& dir : FirmwareFileFolders(programDir)) {
    std::error_code error;
    if (fs::is_regular_file(dir / kStandInFfsName, error)) {
      return dir;
    }
  }
  return std::nullopt;
}

std::string FirmwareFilesMissing(const fs::path& programDir) {
  const std::vector<fs::path> folders = FirmwareFileFolders(programDir);
  return std::string("cannot find the module's and the stand-in's FFS files (") + kStandInFfsName +
         ") beside this program: searched " + Quoted(folders[0].string()) + " (where `make install` puts them) and " +
         Quoted(folders[1].string()) + " (where `make firmware` writes them in a build tree); run `make firmware`, " +
         "or `make install`";
}

fs::path ProgramDirectory() {
  std::error_code error;
  // If the running executable's link cannot be read, the current directory is used instead.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

}  // namespace peimrun
