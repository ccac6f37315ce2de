#include "tools/firmware/image_cache.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace fs = std::filesystem;

namespace {

constexpr char kRecordHeader[] = "peim-run prepared firmware image";
constexpr char kImageWord[] = "image ";
constexpr char kInputWord[] = "input ";

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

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
  while (std::getline(lines, line)) {
    if (line.starts_with(kImageWord)) {
      imageHash = line.substr(sizeof(kImageWord) - 1);
    } else if (line.starts_with(kInputWord)) {
      inputLines.push_back(line);
    } else {
      return "its record is damaged";
    }
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string expected = std::string(kInputWord) + Sha256Hex(inputs[i].bytes) + " " + inputs[i].what;
    if (i >= inputLines.size() || inputLines[i] != expected) {
      return "it was made from another " + inputs[i].what;
    }
  }
  if (inputLines.size() != inputs.size()) {
    return "it was made from other inputs";
  }
  if (imageHash != Sha256Hex(image)) {
    return "its SHA-256 is not the one recorded when it was made";
  }
  return std::nullopt;
}

bool ReadWhole(const fs::path& path, std::string& text) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  try {
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return false;
  }
  return !in.bad();
}

}  // namespace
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

CachedImage CachedOrMade(const std::optional<fs::path>& folder, const std::string& entryName,
                         std::span<const CacheInput> inputs, const std::function<std::vector<uint8_t>()>& make,
                         const std::string& command, std::ostream& err) {
  const std::string prefix = command + ": ";
  auto madeWithoutCache = [&](const std::string& why) {
    err << prefix << "the prepared firmware image is made for this run only: " << why << "\n";
    return CachedImage{std::nullopt, make(), false};
  };
  if (!folder) {
    return madeWithoutCache("no cache folder (HOME and XDG_CACHE_HOME are unset; --cache DIR gives one)");
  }
  const fs::path entry = *folder / entryName;
  const fs::path record = *folder / CacheRecordName(entryName);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(entry, error);
  const bool present = fs::exists(status);
  if (error && status.type() != fs::file_type::not_found) {
    return madeWithoutCache("cannot read the cache folder " + Quoted(folder->string()) + ": " + error.message());
  }
  std::optional<std::string> remake;
  if (present) {
    std::string recorded;
    std::string image;
    if (!fs::exists(record, error)) {
      remake = "no record of how it was made beside it";
    } else if (!ReadWhole(record, recorded) || !ReadWhole(entry, image)) {
      return madeWithoutCache("cannot read the cache entry " + Quoted(entry.string()) + " or its record");
    } else {
      remake = RecordDisagrees(recorded, AsBytes(image), inputs);
      if (!remake) {
        err << prefix << "reusing the prepared firmware image " << Quoted(entry.string()) << "\n";
        return CachedImage{entry, {}, true};
      }
    }
  }
  if (remake) {
    err << prefix << "preparing the cached firmware image " << Quoted(entry.string()) << " again: " << *remake << "\n";
  }
  CachedImage made{std::nullopt, make(), false};
  fs::create_directories(*folder, error);
  if (error) {
    err << prefix << "the prepared firmware image is not cached: cannot make the cache folder "
        << Quoted(folder->string()) << ": " << error.message() << "\n";
    return made;
  }
  try {
    // The image first: a record that names other bytes than the entry's makes it again.
    WriteFileAtomically(entry.string(), made.bytes);
    WriteFileAtomically(record.string(), AsBytes(RecordText(made.bytes, inputs)));
  } catch (const RuntimeError& failure) {
    err << prefix << "the prepared firmware image is not cached: " << failure.what() << "\n";
    return made;
  }
  made.path = entry;
  made.bytes.clear();
  return made;
}

}  // namespace peimrun
