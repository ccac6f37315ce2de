// The version the programs were built as: the project's version from the build description,
// and the commit of the checkout they were built from, when they were.
#pragma once

#include <string_view>

namespace peimrun {

// "0.1.0 (commit 3307751a1b2c)", or "0.1.0" when not built from a checkout.
std::string_view BuildVersion();

}  // namespace peimrun
