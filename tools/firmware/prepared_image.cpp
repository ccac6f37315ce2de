/*
 * Builds the firmware image a boot runs, from the code image and the three FFS files that
 * ReadBootFfsFiles reads first. PrepareImage finds which of those files the code image already
 * holds by their GUID names. It hands CachedOrMade an entry name derived from all the input bytes,
 * the inputs to record, and a make function that inserts or replaces the files. The result also
 * says where the module's earlier file lay when it was replaced.
 */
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

std::string PreparedImageName(std::span<const uint8_t> code, const std::string& form, const std::string& filesDigest) {
  return CacheEntryName(code, form, filesDigest);
}

std::optional<fs::path> DefaultCacheDirectory() {
  // Only absolute values count: a relative or empty XDG_CACHE_HOME falls through to HOME, and a
  // relative HOME gives no folder.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "peim-run";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".cache" / "peim-run";
  }
  return std::nullopt;
}

namespace {

struct HeldFile {
  size_t volume = 0;
  const fv::File* file = nullptr;
};

// The first file of `name` in any volume; none when no volume holds one.
std::optional<HeldFile> FindFile(const fv::FirmwareImage& image, const EFI_GUID& name) {
  // Volumes, and files within each, are searched in order, so a name held twice is found at its
  // first place.
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    for (const fv::File& file : image.volumes[v].files) {
      if (hostlib::SameGuid(file.name, name)) {
        return HeldFile{v, &file};
      }
    }
  }
  return std::nullopt;
}

// The SHA-256 of the files' digests.
std::string FilesDigest(std::initializer_list<std::span<const uint8_t>> files) {
  std::string digests;
  for (const std::span<const uint8_t> file : files) {
    digests += Sha256Hex(file);
  }
  return Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(digests.data()), digests.size()));
}

// The GUID from the FFS file's header, which FindFile looks for; an unreadable file is refused
// with its path.
EFI_GUID FfsName(const std::vector<uint8_t>& ffs, const fs::path& path) {
  const hostlib::Result<fv::File> file = fv::ReadFfsFile(ffs);
  if (!file) {
    throw RuntimeError("FFS file " + Quoted(path.string()) + " refused: " + file.error());
  }
  return file->name;
}

}  // namespace

BootFfsFiles ReadBootFfsFiles(const FirmwareOptions& options) {
  BootFfsFiles files;
  // Naming any one of the three on the command line means the set is no longer all as built.
  files.built = !options.module_ffs && !options.standin_ffs && !options.watch_ffs;
  std::optional<fs::path> filesDir;
  // The program's files folder is looked up only when some file is not named, and its absence is
  // an error only then.
  if (!options.module_ffs || !options.standin_ffs || !options.watch_ffs) {
    const fs::path programDir = ProgramDirectory();
    filesDir = FindFirmwareFiles(programDir);
    if (!filesDir) {
      throw RuntimeError(FirmwareFilesMissing(programDir) +
                         "; or name other files with --module-ffs, --standin-ffs and --watch-ffs");
    }
  }
  // filesDir is dereferenced only for an unnamed file, exactly the case in which it was found
  // above.
  auto pick = [&](const std::optional<std::string>& given, const char* built) {
    return given ? fs::path(*given) : *filesDir / built;
  };
  files.module_path = pick(options.module_ffs, options.form == "te" ? kModuleTeFfsName : kModuleFfsName);
  files.standin_path = pick(options.standin_ffs, kStandInFfsName);
  files.watch_path = pick(options.watch_ffs, kWatchFfsName);
  files.module = ReadInputFile(files.module_path.string(), "module FFS file");
  files.standin = ReadInputFile(files.standin_path.string(), "stand-in FFS file");
  files.watch = ReadInputFile(files.watch_path.string(), "watch FFS file");
  files.form = options.form;
  // A named module file sets the form from its first image's section type, overriding
  // options.form, so the entry name and messages give the form the file holds.
  if (options.module_ffs) {
    const hostlib::Result<fv::File> file = fv::ReadFfsFile(files.module);
    if (!file || file->images.empty()) {
      throw RuntimeError("module FFS file " + Quoted(*options.module_ffs) +
                         " refused: " + (file ? std::string("it holds no PE32 or TE image") : file.error()));
    }
    files.form = file->images.front().section_type == fv::kSectionTe ? "te" : "pe32";
  }
  return files;
}

PreparedImage PrepareImage(const FirmwareOptions& options, const BootFfsFiles& files, std::ostream& err) {
  const fs::path& moduleFfs = files.module_path;
  const fs::path& standInFfs = files.standin_path;
  const fs::path& watchFfs = files.watch_path;
  const std::vector<uint8_t>& module = files.module;
  const std::vector<uint8_t>& standIn = files.standin;
  const std::vector<uint8_t>& watch = files.watch;
  const std::vector<uint8_t> code = ReadInputFile(options.code, "firmware code image");
  // This order is the order of input lines in the cache record; changing it makes every earlier
  // entry count as made from another input.
  const CacheInput inputs[] = {
      {"code image", code}, {"module FFS file", module}, {"stand-in FFS file", standIn}, {"watch FFS file", watch}};

  auto refused = [&](const std::string& why) {
    return RuntimeError("cannot insert the module and the stand-in into " + Quoted(options.code) + ": " + why);
  };
  const hostlib::Result<fv::FirmwareImage> read = fv::ReadFirmwareImage(code);
  if (!read) {
    throw refused(read.error());
  }
  // FfsName throws for an unreadable file before anything is made.
  const std::optional<HeldFile> heldModule = FindFile(*read, FfsName(module, moduleFfs));
  const bool holdsStandIn = FindFile(*read, FfsName(standIn, standInFfs)).has_value();
  const bool holdsWatch = FindFile(*read, FfsName(watch, watchFfs)).has_value();
  std::optional<ReplacedModule> replaced;
  if (heldModule) {
    // Taken from the code image as read; the last value is the new module file's size.
    replaced = ReplacedModule{heldModule->volume, read->volumes[heldModule->volume].path, heldModule->file->offset,
                              heldModule->file->size, module.size()};
  }

  // --cache wins over the environment; none here means an image for this run only.
  const std::optional<fs::path> cache =
      options.cache ? std::optional<fs::path>(*options.cache) : DefaultCacheDirectory();
  // By content: two code images, or two builds of the module, never share an entry.
  const std::string entryName = PreparedImageName(code, files.form, FilesDigest({module, standIn, watch}));
  // `firmware` has none of `fd`'s options for the run base or the file type: its refusals name none.
  fv::EditOptions editOptions;
  // Keeps the edit functions' refusals from suggesting options this command lacks.
  editOptions.offers_options = false;
  // Called only when CachedOrMade finds no usable entry; its RuntimeError passes through
  // CachedOrMade to PrepareImage's caller.
  auto make = [&] {
    // Not named: the image may be for this run only; the report names the entry it went to.
    err << kCommand << ": preparing the firmware image (the module's " << files.form
        << " file, the stand-in and the watch " << (heldModule || holdsStandIn || holdsWatch ? "put" : "inserted")
        << " into " << Quoted(options.code) << ")\n";
    const fv::NewFile moduleFile{Quoted(moduleFfs.string()), module};
    const fv::NewFile standInFile{Quoted(standInFfs.string()), standIn};
    const fv::NewFile watchFile{Quoted(watchFfs.string()), watch};
    // With none of the three held, all go in with one insertion.
    if (!heldModule && !holdsStandIn && !holdsWatch) {
      hostlib::Result<fv::EditResult> inserted =
          fv::InsertFiles(code, {moduleFile, standInFile, watchFile}, editOptions);
      if (!inserted) {
        throw refused(inserted.error());
      }
      return std::move(inserted->bytes);
    }
    // One at a time: each replaces its own file when the image holds one, the stand-in after
    // the module, as it is dispatched after it, and the watch last.
    std::vector<uint8_t> bytes = code;
    // Each step edits the previous step's bytes, and the first refusal stops the whole
    // preparation.
    for (const auto& [file, held] : {std::pair{&moduleFile, heldModule.has_value()},
                                     std::pair{&standInFile, holdsStandIn}, std::pair{&watchFile, holdsWatch}}) {
      hostlib::Result<fv::EditResult> edited =
          held ? fv::ReplaceFile(bytes, *file, editOptions) : fv::InsertFiles(bytes, {*file}, editOptions);
      if (!edited) {
        throw refused(edited.error());
      }
      bytes = std::move(edited->bytes);
    }
    return bytes;
  };
  CachedImage cached = CachedOrMade(cache, entryName, inputs, make, kCommand, err);
  // Path, bytes and reuse come from the cache; `replaced` comes from the code image as read.
  return {cached.path, std::move(cached.bytes), cached.reused, replaced};
}

}  // namespace peimrun
