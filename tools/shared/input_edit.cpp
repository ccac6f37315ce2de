/*
 * Carries out the read side of an input edit and its final check. The constructor opens, locks and
 * reads the file, and Commit checks it again before handing the new bytes to WriteFileAtomically.
 * The descriptor opened in OpenLockedAndRead stays open for the whole edit, because closing it
 * would drop the flock. Commit reads through that same descriptor and compares what it finds with
 * read_status_ and bytes_, both recorded at open. A file that is not regular leaves locked_ false,
 * so Commit skips every check for it.
 */
#include "tools/shared/input_edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "tools/shared/file_descriptor.h"
#include "tools/shared/input_file.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// How often a waiting edit tries the lock again.
constexpr std::chrono::milliseconds kLockRetry{10};

// Whole seconds print as seconds and anything else as milliseconds: the default 10000 ms reads "10
// s", and 1500 ms reads "1500 ms".
std::string WaitText(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s" : std::to_string(wait.count()) + " ms";
}

}  // namespace

InputEdit::InputEdit(const std::string& path, const std::string& what, const std::string& out,
                     std::chrono::milliseconds wait)
    : path_(path), what_(what) {
  try {
    // The lock is exclusive only when OUT is the input itself. SameFile is false while OUT does
    // not exist, so a new output takes the shared lock.
    OpenLockedAndRead(SameFile(path, out) ? LOCK_EX : LOCK_SH, wait);
  } catch (...) {
    // A destructor does not run when its constructor throws, so a descriptor left open by a failed
    // lock or read is closed here.
    if (fd_ >= 0) {
      ::close(fd_);
    }
    throw;
  }
}

void InputEdit::OpenLockedAndRead(int lock, std::chrono::milliseconds wait) {
  const std::string& path = path_;
  const std::string& what = what_;
  // There is one deadline for the whole call, so a retry after a replaced file shares the wait
  // rather than starting a fresh one.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw RuntimeError("cannot open " + what + " " + Quoted(path) + ": " + SystemError(errno));
    }
    if (::fstat(fd_, &read_status_) != 0) {
      throw RuntimeError("cannot read " + what + " " + Quoted(path) + ": " + SystemError(errno));
    }
    // A FIFO or a device is read without a lock, and locked_ stays false.
    if (!S_ISREG(read_status_.st_mode)) {
      break;
    }
    // LOCK_NB keeps the wait bounded: a busy lock fails with EWOULDBLOCK and is tried again every
    // kLockRetry until the deadline passes.
    while (::flock(fd_, lock | LOCK_NB) != 0) {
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
    // When the name no longer leads to the locked inode, this descriptor is closed and the name is
    // opened again.
    if (::stat(path.c_str(), &named) == 0 && SameInode(named, read_status_)) {
      locked_ = true;
      break;
    }
    ::close(fd_);
    fd_ = -1;
  }
  // Reads from the current offset, which is still the start of the file because nothing has been
  // read through fd_ yet.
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
    // The checks run from cheapest to dearest (the name, then size and modification time, then the
    // bytes), and each refuses the write with its own reason.
    if (::stat(path_.c_str(), &named) != 0 || !SameInode(named, read_status_)) {
      throw changed("another file now has its name");
    }
    if (::fstat(fd_, &now) != 0 || now.st_size != read_status_.st_size ||
        now.st_mtim.tv_sec != read_status_.st_mtim.tv_sec || now.st_mtim.tv_nsec != read_status_.st_mtim.tv_nsec) {
      throw changed("its size or modification time differs");
    }
    // The buffer is one byte longer than what was read, so bytes beyond the old end make got
    // larger than bytes_.size(). pread takes explicit offsets, so the position left by the first
    // read does not matter.
    std::vector<uint8_t> again(bytes_.size() + 1);
    size_t got = 0;
    while (got < again.size()) {
      const ssize_t read = ::pread(fd_, again.data() + got, again.size() - got, static_cast<off_t>(got));
      if (read < 0 && errno == EINTR) {
        continue;
      }
      // End of file and a read error both end the loop. An error leaves got short, which then
      // counts as a change.
      if (read <= 0) {
        break;
      }
      got += static_cast<size_t>(read);
    }
    if (got != bytes_.size() || !std::equal(bytes_.begin(), bytes_.end(), again.begin())) {
      throw changed("its bytes differ");
    }
  }
  // A non-regular input reaches this write with no checks at all.
  WriteFileAtomically(out, bytes);
}

}  // namespace peimrun
