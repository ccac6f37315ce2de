#include "tools/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/text.h"
#include "tools/tool_error.h"

namespace peimrun {

namespace {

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

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  const std::filesystem::path target(path);
  if (path.empty() || !target.has_filename()) {
    throw RuntimeError("cannot write " + Quoted(path) + ": not a file name");
  }
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
  std::string temporary = (directory / ".peim-run-XXXXXX").string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) {
    throw RuntimeError("cannot write " + Quoted(path) + ": cannot create a temporary file in " +
                       Quoted(directory.string()) + ": " + SystemError(errno));
  }
  // Whatever fails from here on, the temporary file goes.
  auto fail = [&](const std::string& step, int error) {
    fd.Close();
    ::unlink(temporary.c_str());
    throw RuntimeError("cannot write " + Quoted(path) + ": " + step + ": " + SystemError(error));
  };

  struct stat existing {};
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? (existing.st_mode & 07777)
                          : (0666 & ~CurrentUmask());
  if (::fchmod(fd.get(), mode) != 0) {
    fail("setting permissions", errno);
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("writing", errno);
    }
    written += static_cast<size_t>(put);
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

}  // namespace peimrun
