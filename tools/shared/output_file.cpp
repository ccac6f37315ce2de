#include "tools/shared/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

#include "tools/shared/file_descriptor.h"
#include "tools/shared/input_file.h"
#include "tools/shared/output_signals.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMostLinksFollowed = 40;

// What a temporary file's name adds to OUT's, and the longest name a directory entry takes.
constexpr const char* kTemporarySuffix = ".peim-run-tmp-XXXXXX";
constexpr size_t kLongestFileName = NAME_MAX;

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// "user NAME (UID) and group NAME (GID)", a number alone where the system knows no name.
std::string OwnerWords(const struct stat& status) {
  std::string user = std::to_string(status.st_uid);
  std::string group = std::to_string(status.st_gid);
  std::vector<char> buffer(16384);
  struct passwd account {};
  struct passwd* foundUser = nullptr;
  if (::getpwuid_r(status.st_uid, &account, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser != nullptr) {
    user = std::string(foundUser->pw_name) + " (" + user + ")";
  }
  struct group entry {};
  struct group* foundGroup = nullptr;
  if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup != nullptr) {
    group = std::string(foundGroup->gr_name) + " (" + group + ")";
  }
  return "user " + user + " and group " + group;
}

// `bytes` written whole to `fd`; the error number of the failing write, or 0.
int WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    written += static_cast<size_t>(put);
  }
  return 0;
}

// The name OUT's symbolic links lead to, followed one by one, and what is there (none when
// nothing is yet): the file a rename must replace, where the kernel would only open it.
struct ResolvedOutput {
  std::filesystem::path path;
  std::optional<struct stat> status;
};

ResolvedOutput FollowLinks(const std::string& out) {
  std::filesystem::path current(out);
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        return {current, std::nullopt};
      }
      throw RuntimeError("cannot write " + Quoted(out) + ": " + SystemError(errno));
    }
    if (!S_ISLNK(status.st_mode)) {
      return {current, status};
    }
    if (followed == kMostLinksFollowed) {
      throw RuntimeError("cannot write " + Quoted(out) + ": " + SystemError(ELOOP));
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof(target));
    if (length < 0 || static_cast<size_t>(length) >= sizeof(target)) {
      throw RuntimeError("cannot write " + Quoted(out) + ": cannot read the link " + Quoted(current.string()) + ": " +
                         SystemError(length < 0 ? errno : ENAMETOOLONG));
    }
    const std::filesystem::path next(std::string(target, static_cast<size_t>(length)));
    // A relative target counts from the link's own directory; no lexical clean-up, so that
    // ".." past a linked directory means what the kernel makes of it.
    current = next.is_absolute() || !current.has_parent_path() ? next : current.parent_path() / next;
  }
}

// A device or a FIFO takes the bytes as a stream: there is nothing to rename over, and
// replacing the node would destroy it.
void WriteInto(const std::string& out, std::span<const uint8_t> bytes) {
  FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw RuntimeError("cannot write " + Quoted(out) + ": " + SystemError(errno));
  }
  if (const int error = WriteAll(fd.get(), bytes)) {
    throw RuntimeError("cannot write " + Quoted(out) + ": writing: " + SystemError(error));
  }
  if (fd.Close() != 0) {
    throw RuntimeError("cannot write " + Quoted(out) + ": closing: " + SystemError(errno));
  }
}

void ReplaceByRename(const std::string& out, const std::filesystem::path& path,
                     const std::optional<struct stat>& existing, std::span<const uint8_t> bytes) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  // Named after OUT, so that one a SIGKILL leaves behind says whose it is; a long name is cut
  // to leave the directory entry within its limit.
  const std::string suffix = kTemporarySuffix;
  std::string base = "." + path.filename().string();
  base.resize(std::min(base.size(), kLongestFileName - suffix.size()));
  std::string temporary = (directory / (base + suffix)).string();
  std::optional<FileDescriptor> created;
  {
    const TerminationBlocked blocked;
    created.emplace(::mkstemp(temporary.data()));
    if (created->get() >= 0) {
      RememberTemporary(temporary);
    }
  }
  FileDescriptor& fd = *created;
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      throw RuntimeError("cannot write " + Quoted(out) + ": the folder " + Quoted(directory.string()) +
                         " does not exist");
    }
    throw RuntimeError("cannot write " + Quoted(out) + ": cannot create a temporary file in " +
                       Quoted(directory.string()) + ": " + SystemError(errno));
  }
  // Whatever fails from here on, the temporary file goes.
  auto refuse = [&](const std::string& why) {
    fd.Close();
    const TerminationBlocked blocked;
    ::unlink(temporary.c_str());
    ForgetTemporary();
    throw RuntimeError("cannot write " + Quoted(out) + ": " + why);
  };
  auto fail = [&](const std::string& step, int error) { refuse(step + ": " + SystemError(error)); };

  // A rewrite keeps the file's owner and group. A user who cannot give them to the new file
  // (another user's group-writable file) is refused: the file would otherwise change hands.
  if (existing) {
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) {
      fail("reading the temporary file's owner", errno);
    }
    if ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
        ::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) {
      if (errno != EPERM) {
        fail("setting the owner", errno);
      }
      refuse("it belongs to " + OwnerWords(*existing) +
             ", and a rewrite by this user would give it another owner or group; nothing written (give --out "
             "another file, or rewrite it as its owner)");
    }
  }
  // New content: the set-user-ID and set-group-ID bits are not carried over to it.
  const mode_t mode = existing ? (existing->st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) : (0666 & ~CurrentUmask());
  if (::fchmod(fd.get(), mode) != 0) {
    fail("setting permissions", errno);
  }
  if (const int error = WriteAll(fd.get(), bytes)) {
    fail("writing", error);
  }
  if (::fsync(fd.get()) != 0) {
    fail("flushing", errno);
  }
  if (fd.Close() != 0) {
    fail("closing", errno);
  }
  const TerminationBlocked blocked;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    fail("renaming the temporary file into place", errno);
  }
  ForgetTemporary();
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  // Standard output, by "-" or by any name for what it is open on, takes the bytes where the
  // shell placed the stream, as `cat` writes them: at its position, in append mode when it was
  // opened so; never renamed over, which would lose what others wrote before and after.
  if (IsStandardOutput(path)) {
    if (const int error = WriteAll(STDOUT_FILENO, bytes)) {
      throw RuntimeError((path == "-" ? std::string("cannot write to standard output")
                                      : "cannot write " + Quoted(path) + " (standard output)") +
                         ": " + SystemError(error));
    }
    return;
  }
  if (path.empty() || !std::filesystem::path(path).has_filename()) {
    throw RuntimeError("cannot write " + Quoted(path) + ": not a file name");
  }
  // What the kernel reaches through every link decides; it also follows the links of /proc
  // (/dev/stdout to a pipe), which name no file that could be renamed over.
  struct stat reached {};
  const bool exists = ::stat(path.c_str(), &reached) == 0;
  if (!exists && errno != ENOENT) {
    throw RuntimeError("cannot write " + Quoted(path) + ": " + SystemError(errno));
  }
  if (exists && (S_ISCHR(reached.st_mode) || S_ISBLK(reached.st_mode) || S_ISFIFO(reached.st_mode))) {
    WriteInto(path, bytes);
    return;
  }
  if (exists && S_ISDIR(reached.st_mode)) {
    throw RuntimeError("cannot write " + Quoted(path) + ": it is a directory");
  }
  if (exists && !S_ISREG(reached.st_mode)) {
    throw RuntimeError("cannot write " + Quoted(path) + ": it is neither a regular file, a device nor a FIFO");
  }
  const ResolvedOutput target = FollowLinks(path);
  const bool sameFile =
      exists ? target.status && target.status->st_dev == reached.st_dev && target.status->st_ino == reached.st_ino
             : !target.status;
  if (!sameFile || !target.path.has_filename()) {
    throw RuntimeError("cannot write " + Quoted(path) + ": its links lead to no file name that can be replaced");
  }
  // The rename needs only the directory's permission; a file the user may not write is kept,
  // as `cp` keeps it. Root passes, as it passes open().
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    throw RuntimeError("cannot write " + Quoted(path) + ": " + SystemError(errno));
  }
  ReplaceByRename(path, target.path, target.status, bytes);
}

bool IsStandardOutput(const std::string& path) {
  if (path == "-") {
    return true;
  }
  struct stat output {};
  struct stat named {};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &named) == 0 && SameInode(output, named);
}

}  // namespace peimrun
