#include "tools/firmware/prepared_image.h"

#include <cstdlib>
#include <system_error>

#include "tools/common/hex_text.h"
#include "tools/firmware/firmware_files.h"
#include "tools/fv/insert.h"
#include "tools/shared/file_io.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace fs = std::filesystem;

namespace {

constexpr char kCommand[] = "peim-run firmware";

}  // namespace

std::optional<fs::path> DefaultCacheDirectory() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "peim-run";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".cache" / "peim-run";
  }
  return std::nullopt;
}

std::string PreparedImageName(const std::string& form, std::span<const std::vector<uint8_t>> inputs) {
  // FNV-1a over each input's length and bytes: the key of a cache, not a defence against
  // someone who can write the cache.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  };
  for (const std::vector<uint8_t>& input : inputs) {
    for (int shift = 0; shift < 64; shift += 8) {
      mix(static_cast<uint8_t>(static_cast<uint64_t>(input.size()) >> shift));
    }
    for (const uint8_t byte : input) {
      mix(byte);
    }
  }
  return "ovmf32-" + form + "-" + hostlib::Hex(hash, 16).substr(2) + ".fd";
}

PreparedImage PrepareImage(const FirmwareOptions& options, std::ostream& err) {
  const std::optional<fs::path> filesDir = FindFirmwareFiles(ProgramDirectory());
  if (!filesDir) {
    throw RuntimeError(std::string("cannot find the module's and the stand-in's FFS files (") + kStandInFfsName +
                       ") beside this program: run `make firmware`, or `make install`");
  }
  const fs::path moduleFfs = *filesDir / (options.form == "te" ? kModuleTeFfsName : kModuleFfsName);
  const fs::path standInFfs = *filesDir / kStandInFfsName;
  const std::vector<std::vector<uint8_t>> inputs = {ReadInputFile(options.code, "firmware code image"),
                                                    ReadInputFile(moduleFfs.string(), "module FFS file"),
                                                    ReadInputFile(standInFfs.string(), "stand-in FFS file")};
  std::optional<fs::path> cache = options.cache ? std::optional<fs::path>(*options.cache) : DefaultCacheDirectory();
  if (!cache) {
    throw RuntimeError("no cache folder: HOME and XDG_CACHE_HOME are unset; give --cache DIR");
  }
  PreparedImage image{*cache / PreparedImageName(options.form, inputs), false};
  std::error_code error;
  if (fs::is_regular_file(image.path, error) && fs::file_size(image.path, error) == inputs[0].size() && !error) {
    err << kCommand << ": reusing the prepared firmware image " << Quoted(image.path.string()) << "\n";
    image.reused = true;
    return image;
  }
  err << kCommand << ": preparing the firmware image " << Quoted(image.path.string()) << " (the module's "
      << options.form << " file and the stand-in inserted into " << Quoted(options.code) << ")\n";
  const std::vector<fv::NewFile> files = {{Quoted(moduleFfs.string()), inputs[1]},
                                          {Quoted(standInFfs.string()), inputs[2]}};
  const hostlib::Result<fv::InsertResult> inserted = fv::InsertFiles(inputs[0], files, {});
  if (!inserted) {
    throw RuntimeError("cannot insert the module and the stand-in into " + Quoted(options.code) + ": " +
                       inserted.error());
  }
  fs::create_directories(*cache, error);
  if (error) {
    throw RuntimeError("cannot make the cache folder " + Quoted(cache->string()) + ": " + error.message());
  }
  WriteFileAtomically(image.path.string(), inserted->bytes);
  return image;
}

}  // namespace peimrun
