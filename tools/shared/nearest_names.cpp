/*
 * Suggests candidates for a mistyped command or option. NearestNames first looks for candidates
 * that the input is a prefix of, and only when there are none does it rank them by an edit
 * distance that counts a swap of neighbours as one edit. Dashed and undashed names are kept apart
 * in both passes. DidYouMean turns the result into the tail of an error message.
 */
#include "tools/shared/nearest_names.h"

#include <algorithm>

namespace peimrun {

namespace {

std::string_view WithoutDashes(std::string_view name) {
  const size_t first = name.find_first_not_of('-');
  // An all-dash name such as "--" becomes empty, and NearestNames then suggests nothing.
  return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

// Edits from `a` to `b`, a swap of two neighbours counting as one (the slip typing makes most).
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // A transposition: "vtb" to "vbt" costs one edit rather than two.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> NearestNames(std::string_view given, const std::vector<std::string>& candidates) {
  const std::string_view word = WithoutDashes(given);
  if (word.empty()) {
    return {};
  }
  const bool dashed = word.size() != given.size();
  // A short option ("-j") is taken for the start of a long one ("--json").
  const std::string start = given.size() == 2 && dashed ? "-" + std::string(given) : std::string(given);
  std::vector<std::string> prefixed;
  for (const std::string& candidate : candidates) {
    // An option is never taken for a command, nor a command for an option.
    const bool candidateDashed = WithoutDashes(candidate).size() != candidate.size();
    // The candidate must be strictly longer, so a name equal to the input is not offered as a
    // prefix match.
    if (candidateDashed == dashed && candidate.size() > start.size() && candidate.rfind(start, 0) == 0) {
      prefixed.push_back(candidate);
    }
  }
  if (!prefixed.empty()) {
    return prefixed;
  }
  // The allowance is a third of the dashless length, and at least one. For "--vtb", the word "vtb"
  // allows 1, and "vtb" to "vbt" costs 1, so "--vbt" is offered.
  const size_t allowed = std::max<size_t>(1, word.size() / 3);
  size_t best = allowed + 1;
  std::vector<std::string> nearest;
  for (const std::string& candidate : candidates) {
    const bool candidateDashed = WithoutDashes(candidate).size() != candidate.size();
    if (candidateDashed != dashed) {
      continue;
    }
    const size_t distance = EditDistance(word, WithoutDashes(candidate));
    // best starts one past the allowance, so nothing farther away qualifies. A strictly nearer
    // candidate restarts the list and an equal one joins it, so all ties are kept in candidate
    // order.
    if (distance < best) {
      best = distance;
      nearest.clear();
    }
    if (distance == best) {
      nearest.push_back(candidate);
    }
  }
  return nearest;
}

std::string DidYouMean(const std::vector<std::string>& names) {
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    // Two names give "; did you mean --a or --b?", and three give "; did you mean --a, --b or
    // --c?".
    text += (k == 0 ? "; did you mean " : k + 1 == names.size() ? " or " : ", ") + names[k];
  }
  return text.empty() ? text : text + "?";
}

}  // namespace peimrun
