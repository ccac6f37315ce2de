// What `vars set` notices before it writes and goes ahead with: a variable whose attributes
// it changes, and an authenticated variable whose new record carries no signature. `--strict`
// makes them errors.
#pragma once

#include <string>
#include <vector>

#include "tools/store/reader.h"
#include "tools/store/writer.h"

namespace peimrun {

// The attribute bits that make firmware accept a write only with a signature.
constexpr uint32_t kAuthenticatedWriteBits = 0x10 | 0x20;

// One sentence per finding, naming what the variable held and what it will hold, in the
// order: attributes, authentication. None when the store holds no copy of the variable.
std::vector<std::string> SetWarnings(const store::StoreContents& contents, const store::NewVariable& variable);

}  // namespace peimrun
