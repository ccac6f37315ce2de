#include "tools/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/text.h"
#include "tools/tool_error.h"

namespace peimrun {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMostLinksFollowed = 40;

std::string SystemError(int error) { return std::strerror(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int Close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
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
      throw RuntimeError("cannot write " + Quoted(out) + ": cannot read the link " + Quoted(current.string()) +
                         ": " + SystemError(length < 0 ? errno : ENAMETOOLONG));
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
  std::string temporary = (directory / ".peim-run-XXXXXX").string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) {
    throw RuntimeError("cannot write " + Quoted(out) + ": cannot create a temporary file in " +
                       Quoted(directory.string()) + ": " + SystemError(errno));
  }
  // Whatever fails from here on, the temporary file goes.
  auto fail = [&](const std::string& step, int error) {
    fd.Close();
    ::unlink(temporary.c_str());
    throw RuntimeError("cannot write " + Quoted(out) + ": " + step + ": " + SystemError(error));
  };

  const mode_t mode = existing ? (existing->st_mode & 07777) : (0666 & ~CurrentUmask());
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
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    fail("renaming the temporary file into place", errno);
  }
}

}  // namespace

std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw RuntimeError("cannot open " + what + " " + Quoted(path) + ": " + SystemError(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": " + SystemError(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": it is a directory");
  }
  auto tooLarge = [&] {
    return RuntimeError(what + " " + Quoted(path) + " is larger than " + std::to_string(kLargestInputFile >> 20) +
                        " MiB");
  };
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > kLargestInputFile) {
    throw tooLarge();
  }
  std::vector<uint8_t> bytes;
  // Once, at the size it has now: growing by doubling would hold up to three times the file.
  if (S_ISREG(info.st_mode)) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": " + SystemError(errno));
    }
    if (got == 0) {
      break;
    }
    if (bytes.size() + static_cast<size_t>(got) > kLargestInputFile) {
      throw tooLarge();
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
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
  const bool sameFile = exists ? target.status && target.status->st_dev == reached.st_dev &&
                                     target.status->st_ino == reached.st_ino
                               : !target.status;
  if (!sameFile || !target.path.has_filename()) {
    throw RuntimeError("cannot write " + Quoted(path) + ": its links lead to no file name that can be replaced");
  }
  ReplaceByRename(path, target.path, target.status, bytes);
}

}  // namespace peimrun
