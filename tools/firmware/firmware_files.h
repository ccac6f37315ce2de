// What `peim-run firmware` boots besides the user's inputs: the module's and the stand-in's
// FFS files where the build or `make install` put them, and Debian's 32-bit OVMF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace peimrun {

inline constexpr char kDefaultOvmfCode[] = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
inline constexpr char kDefaultOvmfVars[] = "/usr/share/OVMF/OVMF32_VARS_4M.fd";

inline constexpr char kModuleFfsName[] = "DisplayPatchPei.ffs";
inline constexpr char kModuleTeFfsName[] = "DisplayPatchPei.te.ffs";
inline constexpr char kStandInFfsName[] = "DisplayPatchPeiStandIn.ffs";
inline constexpr char kWatchFfsName[] = "DisplayPatchPeiWatch.ffs";
// The module's link map, and its debug image: the names and source lines of its code.
inline constexpr char kModuleImageName[] = "DisplayPatchPei.efi";
inline constexpr char kModuleMapName[] = "DisplayPatchPei.map";
inline constexpr char kModuleDebugImageName[] = "DisplayPatchPei.debug.efi";

// Where the firmware files may lie relative to the running program, in the order searched:
// `make install` puts them in PREFIX/share/displaypatchpei beside PREFIX/bin, the build in
// build/firmware beside build/bin.
std::vector<std::filesystem::path> FirmwareFileFolders(const std::filesystem::path& programDir);

// The first of those folders that holds the stand-in's file; none when neither does.
std::optional<std::filesystem::path> FindFirmwareFiles(const std::filesystem::path& programDir);

// Why no folder served, naming each one searched. It ends with a whole clause, so that another
// way to give the files can follow it after "; ".
std::string FirmwareFilesMissing(const std::filesystem::path& programDir);

// The folder of the running program.
std::filesystem::path ProgramDirectory();

}  // namespace peimrun
