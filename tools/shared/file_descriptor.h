// An open file descriptor that closes itself, and the words for a system error number: what
// the readers and the writer of the user's files share.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

namespace peimrun {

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

inline std::string SystemError(int error) { return std::strerror(error); }

}  // namespace peimrun
