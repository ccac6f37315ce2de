#include "tools/firmware/prepared_image.h"

#include <cstdlib>
#include <system_error>

#include "tools/firmware/firmware_files.h"
#include "tools/firmware/image_cache.h"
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

std::string PreparedImageName(const std::string& codePath, const std::string& form) {
  // A file name has room for 255 bytes; the form and the suffix need a few.
  constexpr size_t kLongestStem = 200;
  std::string stem = fs::path(codePath).filename().string();
  if (stem.ends_with(".fd")) {
    stem.resize(stem.size() - 3);
  }
  if (stem.empty() || stem == "." || stem == "..") {
    stem = "image";
  }
  return stem.substr(0, kLongestStem) + "-" + form + ".fd";
}

PreparedImage PrepareImage(const FirmwareOptions& options, std::ostream& err) {
  const std::optional<fs::path> filesDir = FindFirmwareFiles(ProgramDirectory());
  if (!filesDir) {
    throw RuntimeError(std::string("cannot find the module's and the stand-in's FFS files (") + kStandInFfsName +
                       ") beside this program: run `make firmware`, or `make install`");
  }
  const fs::path moduleFfs = *filesDir / (options.form == "te" ? kModuleTeFfsName : kModuleFfsName);
  const fs::path standInFfs = *filesDir / kStandInFfsName;
  const std::vector<uint8_t> code = ReadInputFile(options.code, "firmware code image");
  const std::vector<uint8_t> module = ReadInputFile(moduleFfs.string(), "module FFS file");
  const std::vector<uint8_t> standIn = ReadInputFile(standInFfs.string(), "stand-in FFS file");
  const CacheInput inputs[] = {{"code image", code}, {"module FFS file", module}, {"stand-in FFS file", standIn}};
  const std::optional<fs::path> cache =
      options.cache ? std::optional<fs::path>(*options.cache) : DefaultCacheDirectory();
  const std::string entryName = PreparedImageName(options.code, options.form);
  auto make = [&] {
    err << kCommand << ": preparing the firmware image " << Quoted(cache ? (*cache / entryName).string() : entryName)
        << " (the module's " << options.form << " file and the stand-in inserted into " << Quoted(options.code)
        << ")\n";
    const std::vector<fv::NewFile> files = {{Quoted(moduleFfs.string()), module}, {Quoted(standInFfs.string()), standIn}};
    hostlib::Result<fv::InsertResult> inserted = fv::InsertFiles(code, files, {});
    if (!inserted) {
      throw RuntimeError("cannot insert the module and the stand-in into " + Quoted(options.code) + ": " +
                         inserted.error());
    }
    return std::move(inserted->bytes);
  };
  CachedImage cached = CachedOrMade(cache, entryName, inputs, make, kCommand, err);
  return {cached.path, std::move(cached.bytes), cached.reused};
}

}  // namespace peimrun
