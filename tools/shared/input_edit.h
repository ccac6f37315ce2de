// An edit of an input file, which another edit of it cannot interleave with.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace peimrun {

// How long an edit waits for another edit of the same file to finish before it gives up.
constexpr std::chrono::milliseconds kEditLockWait{10000};

// One read-modify-write of an input file. The constructor opens the file, takes an advisory
// lock (flock) on it, waiting at most `wait` for another edit to release it, and reads it; the
// lock is held until the edit is destroyed. The lock is exclusive when `out` names the input
// (an edit in place) and shared otherwise, so that edits of one input into other files run
// side by side while an edit in place waits for them, and they for it. Commit writes OUT, after checking
// that the input still is what was read: the same file under its name, the same size and
// modification time, the same bytes. Two edits of one file thus follow each other, and a
// write by a program that takes no lock is refused rather than lost. An input that is not a
// regular file (a FIFO, a device) is read as a stream, without lock or check.
class InputEdit {
 public:
  InputEdit(const std::string& path, const std::string& what, const std::string& out,
            std::chrono::milliseconds wait = kEditLockWait);
  ~InputEdit();
  InputEdit(const InputEdit&) = delete;
  InputEdit& operator=(const InputEdit&) = delete;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Throws RuntimeError, writing nothing, when the input changed; otherwise WriteFileAtomically.
  void Commit(const std::string& out, std::span<const uint8_t> bytes) const;

 private:
  void OpenLockedAndRead(int lock, std::chrono::milliseconds wait);

  std::string path_;
  std::string what_;
  int fd_ = -1;
  bool locked_ = false;
  struct stat read_status_ {};
  std::vector<uint8_t> bytes_;
};

}  // namespace peimrun
