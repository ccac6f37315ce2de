#include "tools/firmware/prepared_image.h"

#include <cstdlib>
#include <system_error>

#include "tools/common/guid.h"
#include "tools/firmware/firmware_files.h"
#include "tools/firmware/image_cache.h"
#include "tools/fv/edit.h"
#include "tools/fv/read_image.h"
#include "tools/shared/input_file.h"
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

namespace {

struct HeldFile {
  size_t volume = 0;
  const fv::File* file = nullptr;
};

// The first file of `name` in any volume; none when no volume holds one.
std::optional<HeldFile> FindFile(const fv::FirmwareImage& image, const EFI_GUID& name) {
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    for (const fv::File& file : image.volumes[v].files) {
      if (hostlib::SameGuid(file.name, name)) {
        return HeldFile{v, &file};
      }
    }
  }
  return std::nullopt;
}

EFI_GUID FfsName(const std::vector<uint8_t>& ffs, const fs::path& path) {
  const hostlib::Result<fv::File> file = fv::ReadFfsFile(ffs);
  if (!file) {
    throw RuntimeError("FFS file " + Quoted(path.string()) + " refused: " + file.error());
  }
  return file->name;
}

}  // namespace

PreparedImage PrepareImage(const FirmwareOptions& options, std::ostream& err) {
  const fs::path programDir = ProgramDirectory();
  const std::optional<fs::path> filesDir = FindFirmwareFiles(programDir);
  if (!filesDir) {
    throw RuntimeError(FirmwareFilesMissing(programDir));
  }
  const fs::path moduleFfs = *filesDir / (options.form == "te" ? kModuleTeFfsName : kModuleFfsName);
  const fs::path standInFfs = *filesDir / kStandInFfsName;
  const std::vector<uint8_t> code = ReadInputFile(options.code, "firmware code image");
  const std::vector<uint8_t> module = ReadInputFile(moduleFfs.string(), "module FFS file");
  const std::vector<uint8_t> standIn = ReadInputFile(standInFfs.string(), "stand-in FFS file");
  const CacheInput inputs[] = {{"code image", code}, {"module FFS file", module}, {"stand-in FFS file", standIn}};

  auto refused = [&](const std::string& why) {
    return RuntimeError("cannot insert the module and the stand-in into " + Quoted(options.code) + ": " + why);
  };
  const hostlib::Result<fv::FirmwareImage> read = fv::ReadFirmwareImage(code);
  if (!read) {
    throw refused(read.error());
  }
  const std::optional<HeldFile> heldModule = FindFile(*read, FfsName(module, moduleFfs));
  const bool holdsStandIn = FindFile(*read, FfsName(standIn, standInFfs)).has_value();
  std::optional<ReplacedModule> replaced;
  if (heldModule) {
    replaced = ReplacedModule{heldModule->volume, read->volumes[heldModule->volume].path, heldModule->file->offset,
                              heldModule->file->size, module.size()};
  }

  const std::optional<fs::path> cache =
      options.cache ? std::optional<fs::path>(*options.cache) : DefaultCacheDirectory();
  const std::string entryName = PreparedImageName(options.code, options.form);
  auto make = [&] {
    err << kCommand << ": preparing the firmware image " << Quoted(cache ? (*cache / entryName).string() : entryName)
        << " (the module's " << options.form << " file and the stand-in "
        << (heldModule || holdsStandIn ? "put" : "inserted") << " into " << Quoted(options.code) << ")\n";
    const fv::NewFile moduleFile{Quoted(moduleFfs.string()), module};
    const fv::NewFile standInFile{Quoted(standInFfs.string()), standIn};
    if (!heldModule && !holdsStandIn) {
      hostlib::Result<fv::EditResult> inserted = fv::InsertFiles(code, {moduleFile, standInFile}, {});
      if (!inserted) {
        throw refused(inserted.error());
      }
      return std::move(inserted->bytes);
    }
    // One at a time: each replaces its own file when the image holds one, the stand-in after
    // the module, as it is dispatched after it.
    std::vector<uint8_t> bytes = code;
    for (const auto& [file, held] :
         {std::pair{&moduleFile, heldModule.has_value()}, std::pair{&standInFile, holdsStandIn}}) {
      hostlib::Result<fv::EditResult> edited =
          held ? fv::ReplaceFile(bytes, *file, {}) : fv::InsertFiles(bytes, {*file}, {});
      if (!edited) {
        throw refused(edited.error());
      }
      bytes = std::move(edited->bytes);
    }
    return bytes;
  };
  CachedImage cached = CachedOrMade(cache, entryName, inputs, make, kCommand, err);
  return {cached.path, std::move(cached.bytes), cached.reused, replaced};
}

}  // namespace peimrun
