// Small text helpers shared by the reports.
#pragma once

#include "tools/common/hex_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace peimrun {

using hostlib::Hex;

// `text` (UTF-8, or any bytes) with control characters escaped, so that a path or name fits
// on one line and shows what it holds: ASCII controls, and every byte that is not part of a
// well-formed UTF-8 sequence, as \xNN; C1 controls and bidirectional formatting characters
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) as \uNNNN.
std::string Printable(const std::string& text);

// `text` padded with spaces to `width` characters, counting UTF-8 sequences as one.
std::string PadRight(const std::string& text, size_t width);

// A path in single quotes, made printable, for messages.
std::string Quoted(const std::string& path);

}  // namespace peimrun
