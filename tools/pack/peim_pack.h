// peim-pack: makes the TE form of a PE32 image, and a PEIM's FFS file from an image.
#pragma once

#include <ostream>
#include <string_view>

namespace peimpack {

// Runs the packer on its command line; the exit code is 0 done, 1 runtime error, 2 usage error.
// `version` is what `--version` prints after the name (main() passes the build's).
int RunPeimPack(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::string_view version = {});

}  // namespace peimpack
