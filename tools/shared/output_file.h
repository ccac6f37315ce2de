// Writing the one output file, which appears whole or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace peimrun {

// Writes `bytes` to what `path` names once its symbolic links are followed. Standard output
// ("-", or a name for what it is open on) is written through its own descriptor at its
// position, as `cat` writes, whatever it is. A regular file, or nothing yet, gets a temporary file beside it,
// `.NAME.peim-run-tmp-XXXXXX`, that is renamed over it, so `path` may be one of the inputs;
// an existing file keeps its owner, group and permission bits, less the set-id bits, and is
// refused when the user cannot give the new file its owner or group; a link stays a link. An existing file the
// user could not open for writing is refused, as `cp` would. A device or a FIFO is written
// straight into, never replaced; a directory is refused. Throws RuntimeError and leaves no
// temporary file behind when any step fails or a terminating signal arrives (see
// InstallOutputSignalHandling).
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// Whether writing `path` writes where standard output goes: "-", or a name for the file,
// device or pipe that file descriptor 1 is open on (/dev/stdout, /proc/self/fd/1, the file
// the shell redirected it to). The report then goes to standard error.
bool IsStandardOutput(const std::string& path);

}  // namespace peimrun
