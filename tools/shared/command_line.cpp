/*
 * Parses a command's arguments against its CommandSyntax and builds its help text from the same
 * syntax. ParseCommandArgs walks the arguments once, sorting them into option values and
 * positionals. It then moves the first positional into the input option, when the syntax names
 * one, and finally checks required options, conflicts and required positionals, throwing
 * UsageError at the first problem. ParsedArgs reads the values back by option name.
 */
#include "tools/shared/command_line.h"

#include <algorithm>

#include "tools/shared/nearest_names.h"
#include "tools/shared/numbers.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// After "--", even arguments starting with '-' are positionals, and AsksForHelp stops looking for
// help there.
constexpr std::string_view kEndOfOptions = "--";
constexpr const char* kHelpOption = "--help";

const OptionSyntax* FindOption(const CommandSyntax& syntax, std::string_view name) {
  for (const OptionSyntax& option : syntax.options) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

std::string NumberRange(const OptionSyntax& option) {
  return "a number from " + std::to_string(option.min) + " to " + std::to_string(option.max) + " (decimal or 0x-hex)";
}

// The conflicts of `syntax`, one line for each option that excludes others.
std::string ConflictLines(const CommandSyntax& syntax) {
  std::string lines;
  for (size_t i = 0; i < syntax.conflicts.size(); ++i) {
    const std::string& first = syntax.conflicts[i].first;
    bool seen = false;
    for (size_t j = 0; j < i; ++j) {
      seen = seen || syntax.conflicts[j].first == first;
    }
    if (seen) {
      continue;
    }
    std::vector<std::string> others;
    for (const auto& [a, b] : syntax.conflicts) {
      if (a == first) {
        others.push_back(b);
      }
    }
    lines += first + " cannot be used with ";
    for (size_t k = 0; k < others.size(); ++k) {
      lines += (k == 0 ? "" : k + 1 == others.size() ? " or " : ", ") + others[k];
    }
    lines += ".\n";
  }
  return lines;
}

// An optional, repeatable option --x with the value name X gives "[--x X ...]".
std::string OptionSynopsis(const OptionSyntax& option) {
  std::string text = option.name;
  if (option.kind != ValueKind::Flag) {
    text += " " + option.value_name;
  }
  if (option.repeatable) {
    text += " ...";
  }
  return option.required ? text : "[" + text + "]";
}

}  // namespace

bool ParsedArgs::Has(std::string_view option) const { return values_.find(option) != values_.end(); }

// Returns the first value given. A flag reads as an empty string, not as none.
std::optional<std::string> ParsedArgs::Text(std::string_view option) const {
  const auto found = values_.find(option);
  if (found == values_.end() || found->second.empty()) {
    return std::nullopt;
  }
  return found->second.front();
}

std::vector<std::string> ParsedArgs::Texts(std::string_view option) const {
  const auto found = values_.find(option);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

std::optional<uint32_t> ParsedArgs::Number(std::string_view option) const {
  const std::optional<std::string> text = Text(option);
  // Values were checked when parsed, so a number that is there reads back.
  return text ? ParseNumber(*text, UINT32_MAX) : std::nullopt;
}

ParsedArgs ParseCommandArgs(const CommandSyntax& syntax, std::span<const std::string> args,
                            const std::vector<std::string>& alsoKnown) {
  ParsedArgs parsed;
  // The input option is the one the first positional may stand for, so it adds one positional slot
  // to the count.
  const OptionSyntax* input = syntax.input.empty() ? nullptr : FindOption(syntax, syntax.input);
  const size_t positionalsTaken = syntax.positionals.size() + (input != nullptr ? 1 : 0);
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An argument is positional after "--", when it is empty, when it does not start with '-', or
    // when it is "-" alone. At most the required positionals, the input's slot and the optional
    // positionals are accepted, in that total.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (parsed.positionals_.size() >= positionalsTaken + syntax.optional_positionals.size()) {
        throw UsageError("unexpected argument " + Quoted(arg), UsageError::Kind::kNotTaken);
      }
      parsed.positionals_.push_back(arg);
      continue;
    }
    if (arg == kEndOfOptions) {
      optionsEnded = true;
      continue;
    }
    // "--name=value" is the same as "--name value".
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSyntax* option = FindOption(syntax, name);
    if (option == nullptr) {
      std::vector<std::string> known = alsoKnown;
      for (const OptionSyntax& each : syntax.options) {
        known.push_back(each.name);
      }
      known.push_back(kHelpOption);
      throw UsageError("unknown option " + Quoted(name) + DidYouMean(NearestNames(name, known)),
                       UsageError::Kind::kNotTaken);
    }
    std::string value;
    // A flag stores an empty string, so Has finds it and a repeated flag is refused like any other
    // option that is not repeatable.
    if (option->kind == ValueKind::Flag) {
      if (equals != std::string::npos) {
        throw UsageError(name + " takes no value");
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageError(name + " needs a value (" + option->value_name + ")");
    }
    // A number is range-checked here but stored as text; Number parses it again later.
    if (option->kind == ValueKind::Number) {
      const std::optional<uint32_t> number = ParseNumber(value, option->max);
      if (!number || *number < option->min) {
        throw UsageError(name + ": " + Quoted(value) + " is not " + NumberRange(*option));
      }
    }
    std::vector<std::string>& values = parsed.values_[name];
    if (!values.empty() && !option->repeatable) {
      throw UsageError(name + " is given more than once");
    }
    values.push_back(value);
  }

  // The first argument stands for the input option, so that both spellings read the same.
  if (input != nullptr && !parsed.positionals_.empty()) {
    if (parsed.Has(input->name)) {
      throw UsageError("give " + input->value_name + " once: as the first argument " +
                       Quoted(parsed.positionals_.front()) + " or with " + input->name + ", not both");
    }
    parsed.values_[input->name].push_back(parsed.positionals_.front());
    parsed.positionals_.erase(parsed.positionals_.begin());
  }
  for (const OptionSyntax& option : syntax.options) {
    // This runs after the move, so a positional satisfies a required input. The message for the
    // input points to the first-argument spelling.
    if (option.required && !parsed.Has(option.name)) {
      throw UsageError(&option == input ? option.value_name + " is required: give it as the first argument (or with " +
                                              option.name + ")"
                                        : option.name + " is required");
    }
  }
  for (const auto& [first, second] : syntax.conflicts) {
    if (parsed.Has(first) && parsed.Has(second)) {
      throw UsageError(first + " cannot be used with " + second);
    }
  }
  // This runs after the input is taken out. With two required positionals and one given, the
  // message names the second.
  if (parsed.positionals_.size() < syntax.positionals.size()) {
    throw UsageError(syntax.positionals[parsed.positionals_.size()] + " is required");
  }
  return parsed;
}

// Any "-h" or "--help" before "--" counts, wherever it sits, even in the place of an option's
// value.
bool AsksForHelp(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == kEndOfOptions) {
      return false;
    }
    if (arg == "-h" || arg == "--help") {
      return true;
    }
  }
  return false;
}

std::string CommandHelp(const std::string& program, const CommandSyntax& syntax) {
  // A syntax's own usage text replaces the generated one entirely.
  std::string usage = syntax.usage;
  if (usage.empty()) {
    for (const OptionSyntax& option : syntax.options) {
      if (option.name == syntax.input) {
        usage = option.value_name;
      }
    }
    // What the command reads comes first, as it is given.
    for (const std::string& positional : syntax.positionals) {
      usage += (usage.empty() ? "" : " ") + positional;
    }
    for (const std::string& positional : syntax.optional_positionals) {
      usage += (usage.empty() ? "" : " ") + ("[" + positional + "]");
    }
    for (const OptionSyntax& option : syntax.options) {
      if (option.name != syntax.input) {
        usage += (usage.empty() ? "" : " ") + OptionSynopsis(option);
      }
    }
  }
  std::string help = "Usage: " + program + " " + syntax.name + (usage.empty() ? "" : " " + usage) + "\n\n" +
                     syntax.summary + "\n\nOptions:\n";
  // The input's line starts with the argument that gives it: "FD, --in FD".
  auto leftColumn = [&](const OptionSyntax& option) {
    const std::string named = option.kind == ValueKind::Flag ? option.name : option.name + " " + option.value_name;
    return option.name == syntax.input ? option.value_name + ", " + named : named;
  };
  // The left column is as wide as its widest entry, "-h, --help" included, and two spaces separate
  // it from the text.
  size_t width = std::string("-h, --help").size();
  for (const OptionSyntax& option : syntax.options) {
    width = std::max(width, leftColumn(option).size());
  }
  auto line = [&](const std::string& left, const std::string& text) {
    help += "  " + left + std::string(width + 2 - left.size(), ' ') + text + "\n";
  };
  for (const OptionSyntax& option : syntax.options) {
    std::vector<std::string> notes;
    if (option.kind == ValueKind::Number) {
      notes.push_back(std::to_string(option.min) + " to " + std::to_string(option.max));
    }
    if (option.required) {
      notes.push_back("required");
    }
    if (option.repeatable) {
      notes.push_back("may be repeated");
    }
    std::string text = option.help;
    for (size_t k = 0; k < notes.size(); ++k) {
      // Notes follow the help in one parenthesis, separated by semicolons: "count (1 to 8; may be
      // repeated)".
      text += (k == 0 ? " (" : "; ") + notes[k] + (k + 1 == notes.size() ? ")" : "");
    }
    line(leftColumn(option), text);
  }
  line("-h, --help", "print this help");
  const bool numbers = std::any_of(syntax.options.begin(), syntax.options.end(),
                                   [](const OptionSyntax& option) { return option.kind == ValueKind::Number; });
  // The note on number formats appears only when some option is numeric; the conflict lines follow
  // it.
  help += (numbers ? "\nNumbers are decimal, or hexadecimal after 0x.\n" : "") + ConflictLines(syntax);
  if (!syntax.notes.empty()) {
    help += "\n" + syntax.notes;
  }
  return help;
}

}  // namespace peimrun
