/*
 * Builds the user's GUID-to-name map. LoadGuidNames reads the file at UserNamesPath, if there is
 * one, and then each --names file in turn, passing the text to GuidNames::Read. Read splits the
 * text into lines, skips blank lines and '#' comments, and stores each good line under its
 * GuidText key, so a later line or a later file replaces an earlier name for the same GUID. Name
 * prefers a user name over KnownGuidName, and Text and UserNameJson format the result for reports.
 * Problems with the default file only produce warnings, while an unreadable --names file throws.
 */
#include "tools/shared/guid_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/shared/efi_names.h"
#include "tools/shared/file_descriptor.h"
#include "tools/shared/input_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// The list includes '\r' so that lines ending in CRLF trim cleanly.
constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// A file given by mistake (an image) would bury the report under its lines.
constexpr size_t kBadLinesShown = 10;

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  // For example, "  ab \r" gives "ab"; a line made only of blanks gives an empty view.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Why `line` is bad, or "" after taking its name into `names`.
std::string TakeLine(std::string_view line, std::map<std::string, std::string, std::less<>>& names) {
  // If there is no blank, the whole line is taken as the GUID, the name comes out empty, and the
  // line is rejected below.
  const size_t blank = line.find_first_of(kBlanks);
  const std::string_view guidText = line.substr(0, blank);
  const std::optional<EFI_GUID> guid = ParseGuid(guidText);
  if (!guid) {
    return Quoted(std::string(guidText)) + " is not a GUID in registry form {8-4-4-4-12}";
  }
  // Only the ends of the name are trimmed, so "GUID  My Ppi" stores "My Ppi" with its inner space
  // kept.
  const std::string name(Trimmed(blank == std::string_view::npos ? std::string_view() : line.substr(blank)));
  if (name.empty()) {
    return "no name after the GUID";
  }
  // A name is rejected whenever Printable would change it, so every stored name prints exactly as
  // written.
  if (Printable(name) != name) {
    return "the name " + Quoted(name) +
           " holds a control character, a byte that is not UTF-8 or a bidirectional formatting character";
  }
  // Keying on GuidText means braced, unbraced, upper-case and lower-case spellings of one GUID
  // share a single entry, and the last one read wins.
  names[GuidText(*guid)] = name;
  return "";
}

void Warn(std::ostream& warnings, const std::string& path, const std::string& message) {
  // The message is appended directly after the quoted path, so callers start it with " line" or
  // ":".
  warnings << "peim-run: names file " << Quoted(path) << message << "\n";
}

// The user's file when it is there; a warning, not an error, when it cannot be read, since
// it is read by every command that names GUIDs.
std::optional<std::vector<uint8_t>> ReadUserFile(const std::string& path, std::ostream& warnings) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file, or a missing directory along its path, is the usual case and is passed over
    // silently.
    if (errno != ENOENT && errno != ENOTDIR) {
      warnings << "peim-run: cannot open names file " << Quoted(path) << ": " << SystemError(errno)
               << "; its names are not used\n";
    }
    return std::nullopt;
  }
  struct stat info {};
  // An fstat failure is thrown so that it reaches the same catch as ReadOpenFile's errors (a
  // directory or a file that is too large), and each ends as one warning.
  try {
    if (::fstat(fd.get(), &info) != 0) {
      throw RuntimeError("cannot read names file " + Quoted(path) + ": " + SystemError(errno));
    }
    return ReadOpenFile(fd.get(), info, path, "names file");
  } catch (const RuntimeError& error) {
    warnings << "peim-run: " << error.what() << "; its names are not used\n";
    return std::nullopt;
  }
}

}  // namespace

void GuidNames::Read(std::string_view text, const std::string& path, std::ostream& warnings) {
  // A byte-order mark is stripped only at the very start of the text.
  if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  size_t number = 0;
  size_t bad = 0;
  while (!text.empty()) {
    // The count includes blank and comment lines so that reported line numbers match the file; a
    // last line without a newline is handled through npos.
    const size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::string why = TakeLine(line, user_);
    // Every bad line is counted but only the first ten are reported; with 13 bad lines, ten
    // warnings appear, followed by "3 more bad lines skipped".
    if (!why.empty() && ++bad <= kBadLinesShown) {
      Warn(warnings, path, " line " + std::to_string(number) + ": " + why + "; line skipped");
    }
  }
  if (bad > kBadLinesShown) {
    Warn(warnings, path, ": " + std::to_string(bad - kBadLinesShown) + " more bad lines skipped");
  }
}

std::optional<std::string> GuidNames::UserName(const EFI_GUID& guid) const {
  if (user_.empty()) {
    return std::nullopt;
  }
  const auto found = user_.find(GuidText(guid));
  return found == user_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::string GuidNames::Name(const EFI_GUID& guid) const {
  std::optional<std::string> user = UserName(guid);
  // A user's name overrides both the tool's name and the module's name.
  return user ? std::move(*user) : KnownGuidName(guid);
}

std::string GuidNames::Text(const EFI_GUID& guid) const {
  const std::string name = Name(guid);
  // For example, a GUID named "X" gives its GuidText followed by " (X)"; a GUID with no name gives
  // its GuidText alone.
  return GuidText(guid) + (name.empty() ? "" : " (" + Printable(name) + ")");
}

nlohmann::ordered_json GuidNames::UserNameJson(const EFI_GUID& guid) const {
  const std::optional<std::string> user = UserName(guid);
  // Only user names appear here; for a GUID named only by the tool or the module, the result is
  // JSON null.
  return user ? nlohmann::ordered_json(*user) : nlohmann::ordered_json(nullptr);
}

OptionSyntax NamesOption() {
  // The fields follow OptionSyntax in order: a repeatable, optional Text option; max and min stay
  // 0.
  return {"--names",
          ValueKind::Text,
          "FILE",
          0,
          "a file of `GUID name` lines naming GUIDs in the report, after the user's own file; a later file wins",
          false,
          true};
}

std::optional<std::string> UserNamesPath() {
  constexpr const char* kRelativePath = "/peim-run/names";
  // A relative XDG_CONFIG_HOME is not used: it would depend on the directory the tool runs in.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An XDG_CONFIG_HOME that is empty or relative is skipped, so the lookup falls through to HOME.
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + kRelativePath;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.config" + kRelativePath;
  }
  return std::nullopt;
}

GuidNames LoadGuidNames(const std::vector<std::string>& files, std::ostream& warnings) {
  GuidNames names;
  if (const std::optional<std::string> path = UserNamesPath()) {
    if (const std::optional<std::vector<uint8_t>> bytes = ReadUserFile(*path, warnings)) {
      names.Read(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), *path, warnings);
    }
  }
  for (const std::string& path : files) {
    // Unlike the default file, a file named with --names throws if it cannot be read, through
    // ReadInputFile.
    const std::vector<uint8_t> bytes = ReadInputFile(path, "names file");
    names.Read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path, warnings);
  }
  return names;
}

}  // namespace peimrun
