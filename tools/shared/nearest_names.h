// The names a slip on the command line most likely meant: "--vtb" for "--vbt", "--pow" for
// "--power-on-delay", "lsit" for "list".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace peimrun {

// The candidates `given` most likely meant, in their order: those it is a prefix of (a short
// option "-j" counting as "--j"), when there are any; otherwise those fewest edits away (a letter added, dropped,
// changed, or two neighbours swapped), at most a third of the name's length (at least one) counting neither the leading
// dashes. Empty when nothing is that near.
std::vector<std::string> NearestNames(std::string_view given, const std::vector<std::string>& candidates);

// "; did you mean --a?" or "; did you mean --a or --b?"; empty without names.
std::string DidYouMean(const std::vector<std::string>& names);

}  // namespace peimrun
