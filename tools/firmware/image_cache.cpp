/*
 * Decides whether a prepared firmware image in the cache folder can be reused, and otherwise makes
 * and stores it. CachedOrMade opens and vets the folder, then reads the entry and its record.
 * RecordDisagrees checks the record against the image bytes and the given inputs. On any
 * disagreement, make is called, the image is written and then the record built by RecordText, and
 * Prune runs. Entry modification times serve as last-use times: a reuse touches the entry, and
 * Prune keeps the newest.
 */
#include "tools/firmware/image_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "tools/firmware/private_files.h"
#include "tools/shared/file_descriptor.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace fs = std::filesystem;

namespace {

// The record's first line: anything else there makes RecordDisagrees call the record damaged.
constexpr char kRecordHeader[] = "peim-run prepared firmware image";
constexpr char kImageWord[] = "image ";
constexpr char kInputWord[] = "input ";
// The entries used last that the folder keeps: each is about 3.5 MiB.
constexpr size_t kKeptEntries = 8;
// One hour: a temporary file older than this is taken as left by a run that died.
constexpr int64_t kStaleTemporarySeconds = 3600;

// A view over the string's bytes, valid only while `text` lives unchanged.
std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// With two inputs the text is the header, "image <64 hex>", "input <64 hex> code image" and "input
// <64 hex> module FFS file", each line ending in a newline.
std::string RecordText(std::span<const uint8_t> image, std::span<const CacheInput> inputs) {
  std::string text = std::string(kRecordHeader) + "\n" + kImageWord + Sha256Hex(image) + "\n";
  for (const CacheInput& input : inputs) {
    text += std::string(kInputWord) + Sha256Hex(input.bytes) + " " + input.what + "\n";
  }
  return text;
}

// Why the record does not vouch for the image with these inputs; none when it does. The
// inputs first: an entry of another build is named as such rather than as changed bytes.
std::optional<std::string> RecordDisagrees(const std::string& recorded, std::span<const uint8_t> image,
                                           std::span<const CacheInput> inputs) {
  std::istringstream lines(recorded);
  std::string line;
  std::string imageHash;
  std::vector<std::string> inputLines;
  if (!std::getline(lines, line) || line != kRecordHeader) {
    return "its record is damaged";
  }
  // Any line other than image or input lines makes the record damaged; with several image lines
  // the last one counts.
  while (std::getline(lines, line)) {
    if (line.starts_with(kImageWord)) {
      imageHash = line.substr(sizeof(kImageWord) - 1);
    } else if (line.starts_with(kInputWord)) {
      inputLines.push_back(line);
    } else {
      return "its record is damaged";
    }
  }
  // Input lines must match, in order, what RecordText would write now, so a reordered input list
  // is also reported as made from another input, naming the first one that differs.
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string expected = std::string(kInputWord) + Sha256Hex(inputs[i].bytes) + " " + inputs[i].what;
    if (i >= inputLines.size() || inputLines[i] != expected) {
      return "it was made from another " + inputs[i].what;
    }
  }
  // Reached only when every given input matched but the record holds extra input lines.
  if (inputLines.size() != inputs.size()) {
    return "it was made from other inputs";
  }
  if (imageHash != Sha256Hex(image)) {
    return "its SHA-256 is not the one recorded when it was made";
  }
  return std::nullopt;
}

// The tool's own files in the cache folder: entries, their records, and the temporary files
// a killed run may leave.
bool OwnName(const std::string& name) {
  // Matches entries, records and the dot-prefixed temporaries that WritePrivateFile makes beside
  // them.
  return name.starts_with(kEntryPrefix) || name.starts_with(std::string(".") + kEntryPrefix);
}

// Keeps the kKeptEntries entries used last (with their records) and removes the tool's other
// files, a temporary one only once it is old enough not to be another run's in progress.
void Prune(int dir) {
  // The listing owns the duplicate descriptor and closedir closes it, so `dir` stays open for the
  // caller.
  DIR* listing = ::fdopendir(::dup(dir));
  if (listing == nullptr) {
    return;
  }
  struct Found {
    std::string name;
    int64_t used;
  };
  std::vector<Found> entries;
  std::vector<std::string> stale;
  const int64_t now = ::time(nullptr);
  // Only regular files of the effective user, looked at without following links, are counted;
  // anything else with the prefix is left in place.
  while (const dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    struct stat info {};
    if (!OwnName(name) || ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (name.starts_with(".")) {
      if (now - info.st_mtime > kStaleTemporarySeconds) {
        stale.push_back(name);
      }
    } else if (name.ends_with(".fd")) {
      entries.push_back({name, info.st_mtime});
    } else if (name.ends_with(".fd.sha256")) {
      struct stat entry {};
      // Drops ".sha256" (seven characters) to get the entry's name; a record whose entry is gone
      // is removed.
      const std::string entryName = name.substr(0, name.size() - 7);
      if (::fstatat(dir, entryName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        stale.push_back(name);
      }
    }
  }
  ::closedir(listing);
  // Newest modification time first, so the first kKeptEntries survive: with 10 entries, the two
  // least recently used go, each with its record. Unlink failures below are ignored.
  std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) { return a.used > b.used; });
  for (size_t i = kKeptEntries; i < entries.size(); ++i) {
    stale.push_back(entries[i].name);
    stale.push_back(CacheRecordName(entries[i].name));
  }
  for (const std::string& name : stale) {
    ::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace
// Each digest byte gives two digits, high half first: 0xA7 gives "a7", so 32 bytes give 64 digits.
std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("cannot compute a SHA-256 (libcrypto failed)");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xF]);
  }
  return text;
}

std::string CacheRecordName(const std::string& entryName) { return entryName + ".sha256"; }

// Each hash is cut to its first 32 digits (128 bits): form "te" gives "peim-run-te-<32>-<32>.fd".
std::string CacheEntryName(std::span<const uint8_t> code, const std::string& form, const std::string& filesDigest) {
  return std::string(kEntryPrefix) + form + "-" + Sha256Hex(code).substr(0, 32) + "-" + filesDigest.substr(0, 32) +
         ".fd";
}

CachedImage CachedOrMade(const std::optional<fs::path>& folder, const std::string& entryName,
                         std::span<const CacheInput> inputs, const std::function<std::vector<uint8_t>()>& make,
                         const std::string& command, std::ostream& err) {
  // The two lambdas differ only in their message; each calls make, whose exceptions pass to the
  // caller, and returns bytes without a path.
  const std::string prefix = command + ": ";
  auto madeWithoutCache = [&](const std::string& why) {
    err << prefix << "the prepared firmware image is made for this run only: " << why << "\n";
    return CachedImage{std::nullopt, make(), false};
  };
  auto notCached = [&](const std::string& why) {
    err << prefix << "the prepared firmware image is not cached: " << why << "\n";
    return CachedImage{std::nullopt, make(), false};
  };
  if (!folder) {
    return madeWithoutCache("no cache folder (HOME and XDG_CACHE_HOME are unset; --cache DIR gives one)");
  }
  const fs::path entry = *folder / entryName;
  const std::string recordName = CacheRecordName(entryName);
  int opened = -1;
  try {
    opened = OpenOrMakeFolder(*folder);
  } catch (const RuntimeError& failure) {
    return notCached(failure.what());
  }
  // From here folderFd owns the descriptor, so every return closes it.
  const FileDescriptor folderFd(opened);
  const FileDescriptor* dir = &folderFd;
  struct stat info {};
  // Owner and mode come from the opened descriptor, so they describe the folder actually used,
  // whatever the path names later.
  if (::fstat(dir->get(), &info) != 0) {
    return notCached("cannot read the cache folder " + Quoted(folder->string()) + ": " + SystemError(errno));
  }
  if (const std::optional<std::string> why = UntrustedFolder(info, *folder)) {
    return notCached(*why);
  }
  std::optional<std::vector<uint8_t>> image;
  std::optional<std::vector<uint8_t>> recorded;
  try {
    // A missing entry gives none and leads to making it; the record is read only when an entry
    // exists.
    image = ReadPrivateFile(dir->get(), entryName);
    if (image) {
      recorded = ReadPrivateFile(dir->get(), recordName);
    }
  } catch (const RuntimeError& failure) {
    return madeWithoutCache("cannot read the cache entry " + Quoted(entry.string()) + " or its record (" +
                            failure.what() + ")");
  }
  if (image) {
    // Stays set when no record exists, so an entry without one is made again.
    std::optional<std::string> remake = "no record of how it was made beside it";
    if (recorded) {
      remake = RecordDisagrees(std::string(recorded->begin(), recorded->end()), *image, inputs);
    }
    if (!remake) {
      err << prefix << "reusing the prepared firmware image " << Quoted(entry.string()) << "\n";
      // Its time is when it was used last, which Prune keeps by.
      ::utimensat(dir->get(), entryName.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
      // The bytes just checked are the ones booted: the entry's name is not looked at again.
      return CachedImage{entry, std::move(*image), true};
    }
    err << prefix << "preparing the cached firmware image " << Quoted(entry.string()) << " again: " << *remake << "\n";
  }
  CachedImage made{std::nullopt, make(), false};
  try {
    // The image first: a record that names other bytes than the entry's makes it again.
    WritePrivateFile(dir->get(), entryName, made.bytes);
    WritePrivateFile(dir->get(), recordName, AsBytes(RecordText(made.bytes, inputs)));
  } catch (const RuntimeError& failure) {
    err << prefix << "the prepared firmware image is not cached: " << failure.what() << "\n";
    return made;
  }
  Prune(dir->get());
  // The path is set only once both files are written; a write failure returns the bytes alone.
  made.path = entry;
  return made;
}

}  // namespace peimrun
