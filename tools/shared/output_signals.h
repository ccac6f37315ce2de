// The signals that would end the program while OUT's temporary file exists: they take the
// file with them. Also the signal whose default would hide a write error.
#pragma once

#include <signal.h>

#include <string>

namespace peimrun {

// For the whole process: SIGINT, SIGTERM, SIGHUP and SIGPIPE (a reader that went away) remove
// the temporary file of a write in progress before they end the program (an inherited
// "ignore" is kept); SIGXFSZ is ignored, so that passing the file-size limit is an EFBIG
// error. For main(), before anything is written.
void InstallOutputSignalHandling();

// The terminating signals held back for as long as it lives.
class TerminationBlocked {
 public:
  TerminationBlocked();
  ~TerminationBlocked();
  TerminationBlocked(const TerminationBlocked&) = delete;
  TerminationBlocked& operator=(const TerminationBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The temporary file a terminating signal removes; set and cleared only while a
// TerminationBlocked lives, so the handler never sees half a name.
void RememberTemporary(const std::string& path);
void ForgetTemporary();

}  // namespace peimrun
