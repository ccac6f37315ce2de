// Reading the user's input files and writing the one output file, which appears whole or not
// at all; an edit of an input file, which another edit of it cannot interleave with.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace peimrun {

// Inputs larger than this are refused rather than read: no table or store the module
// handles comes near it.
constexpr size_t kLargestInputFile = 64u << 20;

// The whole file; throws RuntimeError naming `what` and the path when it cannot be read.
std::vector<uint8_t> ReadInputFile(const std::string& path, const std::string& what);

// Whether both paths name one existing file (same device and inode), whatever links or
// spellings lead there.
bool SameFile(const std::string& a, const std::string& b);

// Writes `bytes` to what `path` names once its symbolic links are followed ("-" is standard
// output). A regular file, or nothing yet, gets a temporary file beside it,
// `.NAME.peim-run-tmp-XXXXXX`, that is renamed over it, so `path` may be one of the inputs,
// and an existing file keeps its permission bits; a link stays a link. An existing file the
// user could not open for writing is refused, as `cp` would. A device or a FIFO is written
// straight into, never replaced; a directory is refused. Throws RuntimeError and leaves no
// temporary file behind when any step fails or a terminating signal arrives (see
// InstallOutputSignalHandling).
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// Whether writing `path` writes where standard output goes: "-", or a name for the file,
// device or pipe that file descriptor 1 is open on (/dev/stdout, /proc/self/fd/1, the file
// the shell redirected it to). The report then goes to standard error.
bool IsStandardOutput(const std::string& path);

// For the whole process: SIGINT, SIGTERM and SIGHUP remove the temporary file of a write in
// progress before they end the program (an inherited "ignore" is kept); SIGPIPE is ignored,
// so that a closed pipe is an EPIPE error the caller reports; SIGXFSZ is ignored, so that
// passing the file-size limit is an EFBIG error. For main(), before anything is written.
void InstallOutputSignalHandling();

// How long an edit waits for another edit of the same file to finish before it gives up.
constexpr std::chrono::milliseconds kEditLockWait{10000};

// One read-modify-write of an input file. The constructor opens the file, takes an exclusive
// advisory lock (flock) on it, waiting at most `wait` for another edit to release it, and
// reads it; the lock is held until the edit is destroyed. Commit writes OUT, after checking
// that the input still is what was read: the same file under its name, the same size and
// modification time, the same bytes. Two edits of one file thus follow each other, and a
// write by a program that takes no lock is refused rather than lost. An input that is not a
// regular file (a FIFO, a device) is read as a stream, without lock or check.
class InputEdit {
 public:
  InputEdit(const std::string& path, const std::string& what, std::chrono::milliseconds wait = kEditLockWait);
  ~InputEdit();
  InputEdit(const InputEdit&) = delete;
  InputEdit& operator=(const InputEdit&) = delete;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Throws RuntimeError, writing nothing, when the input changed; otherwise WriteFileAtomically.
  void Commit(const std::string& out, std::span<const uint8_t> bytes) const;

 private:
  void OpenLockedAndRead(std::chrono::milliseconds wait);

  std::string path_;
  std::string what_;
  int fd_ = -1;
  bool locked_ = false;
  struct stat read_status_ {};
  std::vector<uint8_t> bytes_;
};

}  // namespace peimrun
