/*
 * Reads and writes files in the cache folder through a directory descriptor, refusing symbolic
 * links, non-regular files and files of other users. OpenOrMakeFolder gives the descriptor and
 * UntrustedFolder judges the folder's stat, while the readers and writers resolve names relative
 * to the descriptor. WritePrivateFile writes a new, randomly named temporary and renames it over
 * the name, checking the name before writing and again just before the rename.
 */
#include "tools/firmware/private_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tools/shared/input_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace fs = std::filesystem;

std::optional<std::string> UntrustedFolder(const struct stat& info, const fs::path& path) {
  // Compared with the effective uid, the one files are made under and checked against elsewhere.
  if (info.st_uid != geteuid()) {
    return "the folder " + Quoted(path.string()) + " belongs to another user (uid " + std::to_string(info.st_uid) +
           "); give --cache a folder of your own";
  }
  // Read access for others is allowed; only group or other write bits refuse the folder.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "the folder " + Quoted(path.string()) + " is writable by group or others (`chmod go-w " +
           Quoted(path.string()) + "` mends it)";
  }
  return std::nullopt;
}

int OpenOrMakeFolder(const fs::path& folder) {
  std::error_code error;
  // Errors making parents are ignored; a missing parent shows up as mkdir's failure below.
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), error);
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // mkdir's mode passes through the umask, which may take the owner's bits too.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    throw RuntimeError("cannot make the cache folder " + Quoted(folder.string()) + ": " + SystemError(errno));
  }
  // O_DIRECTORY makes a non-folder at the path fail here.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    throw RuntimeError("cannot make the cache folder " + Quoted(folder.string()) + ": " + SystemError(errno));
  }
  return dir;
}

std::optional<std::string> NotReplaceable(int dir, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name may be written; any other stat failure becomes the reason.
    return errno == ENOENT ? std::nullopt : std::optional<std::string>(SystemError(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return "it is a symbolic link, which peim-run never makes";
  }
  if (!S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  if (info.st_uid != geteuid()) {
    return "it belongs to another user";
  }
  return std::nullopt;
}

void WritePrivateFile(int dir, const std::string& name, std::span<const uint8_t> bytes) {
  if (const std::optional<std::string> why = NotReplaceable(dir, name)) {
    throw RuntimeError("not replacing " + Quoted(name) + ": " + *why);
  }
  std::string temporary;
  int fd = -1;
  // Up to 16 random names: only a clash (EEXIST) tries again, and any other open error stops at
  // once; O_EXCL with O_NOFOLLOW opens neither an existing file nor a link.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof(random), 0) != sizeof(random)) {
      throw RuntimeError("cannot make a temporary name: " + SystemError(errno));
    }
    temporary = "." + name + ".tmp-" + std::to_string(random);
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    throw RuntimeError("cannot make a file beside " + Quoted(name) + ": " + SystemError(errno));
  }
  FileDescriptor file(fd);
  auto fail = [&](const std::string& what) {
    // errno is saved before unlinkat can change it.
    const int error = errno;
    ::unlinkat(dir, temporary.c_str(), 0);
    throw RuntimeError("cannot write " + Quoted(name) + ": " + what + ": " + SystemError(error));
  };
  size_t written = 0;
  // A short write continues where it stopped and EINTR retries; a write of zero bytes counts as
  // failure.
  while (written < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("write");
    }
    written += static_cast<size_t>(n);
  }
  // Closing before the rename reports errors that appear only at close.
  if (file.Close() != 0) {
    fail("close");
  }
  // Looked at again just before the rename, which replaces a name and never writes through it.
  if (const std::optional<std::string> why = NotReplaceable(dir, name)) {
    ::unlinkat(dir, temporary.c_str(), 0);
    throw RuntimeError("not replacing " + Quoted(name) + ": " + *why);
  }
  // On failure, fail removes the temporary and throws.
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    fail("rename");
  }
}

void MakeEmptyPrivateFile(int dir, const std::string& name) {
  if (const std::optional<std::string> why = NotReplaceable(dir, name)) {
    throw RuntimeError("not replacing " + Quoted(name) + ": " + *why);
  }
  // The earlier file is removed so that the O_EXCL open below makes a fresh empty one owned by the
  // user.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    throw RuntimeError("cannot remove the earlier " + Quoted(name) + ": " + SystemError(errno));
  }
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw RuntimeError("cannot make " + Quoted(name) + ": " + SystemError(errno));
  }
  ::close(fd);
}

std::optional<std::vector<uint8_t>> ReadPrivateFile(int dir, const std::string& name) {
  // O_NOFOLLOW makes a link fail with ELOOP; O_NONBLOCK keeps opening a FIFO from waiting for a
  // writer.
  FileDescriptor file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw RuntimeError(Quoted(name) + ": " +
                       (errno == ELOOP ? "it is a symbolic link, which peim-run never makes" : SystemError(errno)));
  }
  struct stat info {};
  // The checks use the opened descriptor, so they describe the very file read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw RuntimeError(Quoted(name) + ": it is not a regular file");
  }
  if (info.st_uid != geteuid()) {
    throw RuntimeError(Quoted(name) + ": it belongs to another user");
  }
  return ReadOpenFile(file.get(), info, name, "cache file");
}

}  // namespace peimrun
