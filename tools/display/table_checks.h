// Checks of the files a user hands the tool, made before the module sees a byte of them.
// Pure functions over the file's bytes (no I/O), so that they can be fuzzed. Variable stores
// are located by the store library (tools/store/locate.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace peimrun {

// The option that lets a command take a table that does not start with "$VBT". Every command
// that takes a table names it when CheckDisplayTableSignature refuses one.
inline constexpr char kAnySignatureOption[] = "--any-signature";

// The first four bytes of `vbt` (fewer when it is shorter) between double quotes: printable
// ASCII as it is, every other byte, and `"` and `\`, as \xNN, so that what a binary file
// starts with reads unambiguously.
std::string SignatureText(std::span<const uint8_t> vbt);

// The reason in words why `vbt` is not taken for a display table (it does not start with
// "$VBT"; its first four bytes are shown escaped), or none when it starts so. A firmware
// volume or a variable store long enough for the patch would otherwise be patched, and no
// longer read as what it was.
std::optional<std::string> CheckDisplayTableSignature(std::span<const uint8_t> vbt);

// The reason in words why the module cannot be run on `vbt`, or none when every byte the
// module reads or writes lies inside the file and the table-size field covers the checksum.
std::optional<std::string> CheckDisplayTable(std::span<const uint8_t> vbt);

}  // namespace peimrun
