// What `peim-run firmware` boots besides the user's inputs: the module's and the stand-in's
// FFS files where the build or `make install` put them, Debian's 32-bit OVMF, and the cache of
// prepared firmware images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace peimrun {

inline constexpr char kDefaultOvmfCode[] = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";
inline constexpr char kDefaultOvmfVars[] = "/usr/share/OVMF/OVMF32_VARS_4M.fd";

inline constexpr char kModuleFfsName[] = "DisplayPatchPei.ffs";
inline constexpr char kModuleTeFfsName[] = "DisplayPatchPei.te.ffs";
inline constexpr char kStandInFfsName[] = "DisplayPatchPeiStandIn.ffs";

// Where the firmware files lie relative to the running program: `make install` puts them in
// PREFIX/share/displaypatchpei beside PREFIX/bin, the build in build/firmware beside
// build/bin. The first of those folders that holds the stand-in's file; none when neither does.
std::optional<std::filesystem::path> FindFirmwareFiles(const std::filesystem::path& programDir);

// The folder of the running program.
std::filesystem::path ProgramDirectory();

// $XDG_CACHE_HOME/peim-run, else $HOME/.cache/peim-run; none when neither is set.
std::optional<std::filesystem::path> DefaultCacheDirectory();

// The prepared image's file name in the cache: the form and a hash of every input that
// makes it, so a changed OVMF or a rebuilt module never meets an old image.
std::string PreparedImageName(const std::string& form, std::span<const std::vector<uint8_t>> inputs);

}  // namespace peimrun
