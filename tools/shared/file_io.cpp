#include "tools/shared/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMostLinksFollowed = 40;

// What a temporary file's name adds to OUT's, and the longest name a directory entry takes.
constexpr const char* kTemporarySuffix = ".peim-run-tmp-XXXXXX";
constexpr size_t kLongestFileName = NAME_MAX;

// How often a waiting edit tries the lock again.
constexpr std::chrono::milliseconds kLockRetry{10};

// The signals that end the program and must take the temporary file with them.
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file being written, for the signal handler: set and cleared only while the
// terminating signals are blocked, so the handler never sees half a name.
char gTemporaryPath[PATH_MAX];
volatile sig_atomic_t gTemporarySet = 0;

void RemoveTemporaryAndEnd(int signal) {
  if (gTemporarySet != 0) {
    ::unlink(gTemporaryPath);
  }
  // The handler was installed with SA_RESETHAND: the signal's own action now ends the program
  // with the status a caller expects of it.
  ::raise(signal);
}

// The terminating signals held back for as long as it lives.
class TerminationBlocked {
 public:
  TerminationBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kTerminatingSignals) {
      sigaddset(&set, signal);
    }
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~TerminationBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  TerminationBlocked(const TerminationBlocked&) = delete;
  TerminationBlocked& operator=(const TerminationBlocked&) = delete;

 private:
  sigset_t previous_;
};

void RememberTemporary(const std::string& path) {
  if (path.size() < sizeof(gTemporaryPath)) {
    std::memcpy(gTemporaryPath, path.c_str(), path.size() + 1);
    gTemporarySet = 1;
  }
}

void ForgetTemporary() { gTemporarySet = 0; }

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
    throw RuntimeError("cannot write " + Quoted(out) + ": cannot create a temporary file in " +
                       Quoted(directory.string()) + ": " + SystemError(errno));
  }
  // Whatever fails from here on, the temporary file goes.
  auto fail = [&](const std::string& step, int error) {
    fd.Close();
    const TerminationBlocked blocked;
    ::unlink(temporary.c_str());
    ForgetTemporary();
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
  const TerminationBlocked blocked;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    fail("renaming the temporary file into place", errno);
  }
  ForgetTemporary();
}

[[noreturn]] void ThrowTooLarge(const std::string& path, const std::string& what) {
  throw RuntimeError(what + " " + Quoted(path) + " is larger than " + std::to_string(kLargestInputFile >> 20) +
                     " MiB");
}

// The rest of the open file `fd`, whose status is `info`, up to the input limit.
std::vector<uint8_t> ReadOpenFile(int fd, const struct stat& info, const std::string& path, const std::string& what) {
  if (S_ISDIR(info.st_mode)) {
    throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": it is a directory");
  }
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > kLargestInputFile) {
    ThrowTooLarge(path, what);
  }
  std::vector<uint8_t> bytes;
  // Once, at the size it has now: growing by doubling would hold up to three times the file.
  if (S_ISREG(info.st_mode)) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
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
      ThrowTooLarge(path, what);
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

std::string WaitText(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s" : std::to_string(wait.count()) + " ms";
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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
  return ReadOpenFile(fd.get(), info, path, what);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  if (path == "-") {
    if (const int error = WriteAll(STDOUT_FILENO, bytes)) {
      throw RuntimeError("cannot write to standard output: " + SystemError(error));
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
  const bool sameFile = exists ? target.status && target.status->st_dev == reached.st_dev &&
                                     target.status->st_ino == reached.st_ino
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

void InstallOutputSignalHandling() {
  struct sigaction cleanup {};
  cleanup.sa_handler = RemoveTemporaryAndEnd;
  cleanup.sa_flags = SA_RESETHAND;
  sigemptyset(&cleanup.sa_mask);
  for (const int signal : kTerminatingSignals) {
    struct sigaction inherited {};
    // A signal the parent ignores (nohup, a background job's SIGINT) stays ignored.
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      ::sigaction(signal, &cleanup, nullptr);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

InputEdit::InputEdit(const std::string& path, const std::string& what, std::chrono::milliseconds wait)
    : path_(path), what_(what) {
  try {
    OpenLockedAndRead(wait);
  } catch (...) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    throw;
  }
}

void InputEdit::OpenLockedAndRead(std::chrono::milliseconds wait) {
  const std::string& path = path_;
  const std::string& what = what_;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw RuntimeError("cannot open " + what + " " + Quoted(path) + ": " + SystemError(errno));
    }
    if (::fstat(fd_, &read_status_) != 0) {
      throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": " + SystemError(errno));
    }
    if (!S_ISREG(read_status_.st_mode)) {
      break;
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        throw RuntimeError("cannot lock " + what + " " + Quoted(path) + ": " + SystemError(errno));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw RuntimeError("cannot lock " + what + " " + Quoted(path) + ": another program has been editing it for " +
                           WaitText(wait) + "; nothing written");
      }
      std::this_thread::sleep_for(kLockRetry);
    }
    // The edit that held the lock may have renamed a new file over the name: that file is
    // the one to edit, and to lock.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && SameInode(named, read_status_)) {
      locked_ = true;
      break;
    }
    ::close(fd_);
    fd_ = -1;
  }
  bytes_ = ReadOpenFile(fd_, read_status_, path, what);
}

InputEdit::~InputEdit() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void InputEdit::Commit(const std::string& out, std::span<const uint8_t> bytes) const {
  if (locked_) {
    const auto changed = [&](const std::string& how) {
      return RuntimeError(what_ + " " + Quoted(path_) + " changed while it was being edited (" + how +
                          "); nothing written");
    };
    struct stat named {};
    struct stat now {};
    if (::stat(path_.c_str(), &named) != 0 || !SameInode(named, read_status_)) {
      throw changed("another file now has its name");
    }
    if (::fstat(fd_, &now) != 0 || now.st_size != read_status_.st_size ||
        now.st_mtim.tv_sec != read_status_.st_mtim.tv_sec || now.st_mtim.tv_nsec != read_status_.st_mtim.tv_nsec) {
      throw changed("its size or modification time differs");
    }
    std::vector<uint8_t> again(bytes_.size() + 1);
    size_t got = 0;
    while (got < again.size()) {
      const ssize_t read = ::pread(fd_, again.data() + got, again.size() - got, static_cast<off_t>(got));
      if (read < 0 && errno == EINTR) {
        continue;
      }
      if (read <= 0) {
        break;
      }
      got += static_cast<size_t>(read);
    }
    if (got != bytes_.size() || !std::equal(bytes_.begin(), bytes_.end(), again.begin())) {
      throw changed("its bytes differ");
    }
  }
  WriteFileAtomically(out, bytes);
}

}  // namespace peimrun
