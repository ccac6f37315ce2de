#include "tools/qemu/standin_log.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "standin/standin_contract.h"
#include "tools/common/hex_text.h"

namespace qemurun {

namespace {

// Every number after a name is exactly eight hexadecimal digits, the width of a uint32_t.
constexpr size_t kCountDigits = 8;

// Two digits make a byte, the first being the high nibble: "0AFF" appends 0x0A and 0xFF. An odd
// length or any non-hex digit gives false. An empty line appends nothing and passes.
bool AppendHexBytes(std::string_view line, std::vector<uint8_t>& bytes) {
  if (line.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < line.size(); i += 2) {
    const auto high = hostlib::HexDigitValue(line[i]);
    const auto low = hostlib::HexDigitValue(line[i + 1]);
    if (!high || !low) {
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(*high << 4 | *low));
  }
  return true;
}

// "WHAT 0000ABCD" into its name and the eight-digit hexadecimal number: a dump's byte count,
// a step's status.
std::optional<std::pair<std::string, uint32_t>> NameAndNumber(std::string_view rest) {
  // The name is everything before the last space, so it may contain spaces itself: "Decompress
  // 0000ABCD" gives ("Decompress", 0xABCD). A line with no space, an empty name, or a number that
  // is not exactly eight characters is refused.
  const size_t space = rest.rfind(' ');
  if (space == std::string_view::npos || space == 0 || rest.size() - space - 1 != kCountDigits) {
    return std::nullopt;
  }
  uint32_t number = 0;
  const char* first = rest.data() + space + 1;
  const auto [end, error] = std::from_chars(first, first + kCountDigits, number, 16);
  // Checking `end` refuses a number in which from_chars stopped early, such as "0000ABCG".
  if (error != std::errc() || end != first + kCountDigits) {
    return std::nullopt;
  }
  return std::make_pair(std::string(rest.substr(0, space)), number);
}

// Lines are split at '\n' and lose it. A trailing newline adds no empty line, but empty lines in
// the middle are kept: "a\n\nb\n" gives "a", "", "b". A '\r' stays on its line.
std::vector<std::string_view> Lines(std::string_view log) {
  std::vector<std::string_view> lines;
  while (!log.empty()) {
    const size_t end = log.find('\n');
    lines.push_back(log.substr(0, end));
    log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
  }
  return lines;
}

hostlib::Error Refused(const std::string& what) { return hostlib::Error{"stand-in log: " + what}; }

}  // namespace

// Lines without the marker, or with an unknown word after it, are skipped. A malformed known line
// or dump ends the whole read with an error. The dump branch advances the shared index `i` past
// the lines it consumes.
hostlib::Result<StandInReport> ReadStandInReport(std::string_view log) {
  StandInReport report;
  const std::vector<std::string_view> lines = Lines(log);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The stand-in's lines may follow other output on the same line; they begin at the marker.
    const size_t marker = line.find(kLineMarker);
    if (marker == std::string_view::npos) {
      continue;
    }
    line.remove_prefix(marker + std::string_view(kLineMarker).size());
    // `after` cuts the word's length off blindly, so it is only called in a branch whose
    // starts_with check has matched that word.
    auto after = [&](const char* word) { return line.substr(std::string_view(word).size()); };
    auto named = [&](const char* word) -> hostlib::Result<std::pair<std::string, uint32_t>> {
      const auto parsed = NameAndNumber(after(word));
      if (!parsed) {
        return Refused("malformed line '" + std::string(line) + "'");
      }
      return *parsed;
    };
    // The branches are tried in order, so a line whose word begins with an earlier-tested word is
    // taken by the earlier branch.
    if (line.starts_with(kStepWord)) {
      report.steps.emplace_back(after(kStepWord));
    } else if (line.starts_with(kCountWord)) {
      const auto count = named(kCountWord);
      if (!count) {
        return hostlib::Error{count.error()};
      }
      report.counts.push_back(*count);
    } else if (line.starts_with(kImageWord) || line.starts_with(kAddressWord)) {
      const bool image = line.starts_with(kImageWord);
      const auto value = named(image ? kImageWord : kAddressWord);
      if (!value) {
        return hostlib::Error{value.error()};
      }
      (image ? report.images : report.addresses).insert(*value);
    } else if (line.starts_with(kDepexWord) || line.starts_with(kMissingWord)) {
      const bool depex = line.starts_with(kDepexWord);
      const std::string_view rest = after(depex ? kDepexWord : kMissingWord);
      const size_t space = rest.find(' ');
      // The rest is split at its first space: `who` comes before it, and the value is everything
      // after it, spaces included. Both parts must be non-empty.
      if (space == std::string_view::npos || space == 0 || space + 1 == rest.size()) {
        return Refused("malformed line '" + std::string(line) + "'");
      }
      std::string who(rest.substr(0, space));
      std::string value(rest.substr(space + 1));
      if (depex) {
        // emplace keeps the first report for each `who`, the one the header says counts.
        report.depex.emplace(std::move(who), std::move(value));
      } else if (std::none_of(report.missing.begin(), report.missing.end(),
                              [&](const MissingPpi& m) { return m.who == who && m.guid == value; })) {
        report.missing.push_back({std::move(who), std::move(value)});
      }
    } else if (line.starts_with(kWatchWord)) {
      // The flags only ever turn on; a watch line with any other text leaves them unchanged.
      report.watch_armed = report.watch_armed || after(kWatchWord) == kWatchArmed;
      report.watch_ended = report.watch_ended || after(kWatchWord) == kWatchEnded;
    } else if (line == kDoneWord) {
      report.done = true;
    } else if (line.starts_with(kBeginWord)) {
      const auto header = NameAndNumber(line.substr(std::string_view(kBeginWord).size()));
      if (!header) {
        return Refused("malformed dump header '" + std::string(line) + "'");
      }
      const auto& [name, count] = *header;
      if (report.dumps.contains(name)) {
        return Refused("dump " + name + " appears twice");
      }
      // The end line is compared with the whole raw line. Unlike other lines, it must start with
      // the marker itself, with nothing before it or after the name.
      const std::string end = std::string(kLineMarker) + kEndWord + name;
      std::vector<uint8_t> bytes;
      for (++i;; ++i) {
        if (i == lines.size()) {
          return Refused("dump " + name + " is not closed");
        }
        if (lines[i] == end) {
          break;
        }
        // Data lines are also taken whole, with no marker. The size check stops an overlong dump
        // at the first line that goes past the header's count.
        if (!AppendHexBytes(lines[i], bytes) || bytes.size() > count) {
          return Refused("dump " + name + ": line '" + std::string(lines[i]) + "' is not its next bytes");
        }
      }
      // A header count of 00000010 needs exactly 16 bytes, spread over any number of lines.
      if (bytes.size() != count) {
        return Refused("dump " + name + " holds " + std::to_string(bytes.size()) + " bytes, not " +
                       std::to_string(count));
      }
      report.dumps.emplace(name, std::move(bytes));
    }
  }
  return report;
}

// Applies the same name-and-number rule as the report: "name 8000000E" gives {"name", 0x8000000E}.
std::optional<StandInStep> ParseStep(std::string_view line) {
  const auto parsed = NameAndNumber(line);
  if (!parsed) {
    return std::nullopt;
  }
  return StandInStep{parsed->first, parsed->second};
}

std::string LogTail(std::string_view log, size_t count) {
  const std::vector<std::string_view> lines = Lines(log);
  std::string tail;
  // With fewer lines than `count`, the whole log is returned. Every returned line ends in '\n',
  // even a last line that had none.
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail.append(lines[i]).push_back('\n');
  }
  return tail;
}

}  // namespace qemurun
