// Files the tool makes in a folder others may reach: the folder trusted only when it is the
// user's own and no one else can write it, and each file made there without following a
// link, replacing nothing but a regular file of the user's under one of the tool's own names.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/shared/file_descriptor.h"

namespace peimrun {

// Why the folder open on `fd`, with status `info`, is not for the tool's files: owned by
// another user, or writable by group or others; none when it is fine. `path` names it.
std::optional<std::string> UntrustedFolder(const struct stat& info, const std::filesystem::path& path);

// Makes `folder` (and its parents) when missing, the folder itself private (0700, whatever
// the umask), and opens it (the caller closes the descriptor); throws RuntimeError with the
// reason when it cannot.
int OpenOrMakeFolder(const std::filesystem::path& folder);

// Why `name` in the folder open on `dir` may not be replaced: something other than a regular
// file of the user's; none when it may (or nothing bears the name).
std::optional<std::string> NotReplaceable(int dir, const std::string& name);

// Writes `bytes` to `name` in the folder open on `dir` through a new temporary file (made
// without following links, mode 0600) renamed over it; refuses, with RuntimeError, a name
// NotReplaceable refuses.
void WritePrivateFile(int dir, const std::string& name, std::span<const uint8_t> bytes);

// Replaces `name` (as WritePrivateFile would allow) by a new empty file of the user's, made
// without following a link, for a program that opens it by name and follows links.
void MakeEmptyPrivateFile(int dir, const std::string& name);

// The whole regular file `name` of the user's in the folder open on `dir`, read without
// following a link; none when nothing bears the name. Throws RuntimeError otherwise.
std::optional<std::vector<uint8_t>> ReadPrivateFile(int dir, const std::string& name);

}  // namespace peimrun
