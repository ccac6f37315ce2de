/*
 * Reads user input files into memory up to a size cap, and compares files by device and inode.
 * ReadInputFile opens and stats a path, then hands the descriptor to ReadOpenFile, which InputEdit
 * also calls with its own locked descriptor. Each failure throws a RuntimeError naming what the
 * file is and its quoted path.
 */
#include "tools/shared/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/shared/file_descriptor.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

[[noreturn]] void ThrowTooLarge(const std::string& path, const std::string& what) {
  // The limit is shown in MiB: 64 << 20 shifted back by 20 gives 64.
  throw RuntimeError(what + " " + Quoted(path) + " is larger than " + std::to_string(kLargestInputFile >> 20) + " MiB");
}

}  // namespace

std::vector<uint8_t> ReadOpenFile(int fd, const struct stat& info, const std::string& path, const std::string& what) {
  if (S_ISDIR(info.st_mode)) {
    throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": it is a directory");
  }
  // A regular file's size is refused before any read. Other kinds are checked only as their bytes
  // arrive.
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
    // This is checked on every chunk, so a FIFO, or a file that grows past its stat size, still
    // stops at the limit. A file of exactly the limit is accepted.
    if (bytes.size() + static_cast<size_t>(got) > kLargestInputFile) {
      ThrowTooLarge(path, what);
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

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
  // Returns false when either path cannot be stat'ed, so a missing OUT never counts as the input.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && SameInode(first, second);
}

}  // namespace peimrun
