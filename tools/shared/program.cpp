#include "tools/shared/program.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "tools/shared/nearest_names.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// The program's own option, taken before any command (`peim-run --version` is not `boot`'s).
constexpr const char* kVersionOption = "--version";
// `peim-run help fd insert` is `peim-run fd insert --help`.
constexpr const char* kHelpCommand = "help";

std::string RootHelp(const Program& program) {
  std::string help = "Usage: " + program.name + (program.default_command.empty() ? " COMMAND" : " [COMMAND]") +
                     " [OPTIONS]\n\n" + program.description + "\nCommands:\n";
  size_t width = 0;
  for (const Command& command : program.commands) {
    width = std::max(width, command.syntax.name.size());
  }
  for (const Command& command : program.commands) {
    help += "  " + command.syntax.name + std::string(width + 2 - command.syntax.name.size(), ' ') +
            command.syntax.summary + "\n";
  }
  help += "\nRun `" + program.name + " help COMMAND` (or `" + program.name +
          " COMMAND --help`) for a command's options, `" + program.name +
          " --version` for the version.\n"
          "Exit codes: 0 done, 1 runtime error, 2 usage error.\n";
  return help;
}

// The command named by the first words of `args`, and how many words its name takes. Command
// names of two words ("fd list") are matched before their one-word group ("fd").
const Command* MatchCommand(const std::vector<Command>& commands, std::span<const std::string> args, size_t* words) {
  const Command* best = nullptr;
  for (const Command& command : commands) {
    const std::string& name = command.syntax.name;
    std::string joined;
    for (size_t n = 0; n < args.size(); ++n) {
      joined += (n == 0 ? "" : " ") + args[n];
      if (joined == name && (best == nullptr || n + 1 > *words)) {
        best = &command;
        *words = n + 1;
      }
      if (joined.size() >= name.size()) {
        break;
      }
    }
  }
  return best;
}

// The commands whose name starts with the word `group` and a space ("fd list" for "fd").
std::vector<const Command*> GroupMembers(const std::vector<Command>& commands, const std::string& group) {
  std::vector<const Command*> members;
  for (const Command& command : commands) {
    if (command.syntax.name.rfind(group + " ", 0) == 0) {
      members.push_back(&command);
    }
  }
  return members;
}

bool IsOption(const std::string& arg) { return arg.rfind("-", 0) == 0; }

// The first words of the commands' names, and `help`: what a program's first argument may be.
std::vector<std::string> FirstWords(const std::vector<Command>& commands) {
  std::vector<std::string> words;
  for (const Command& command : commands) {
    const std::string word = command.syntax.name.substr(0, command.syntax.name.find(' '));
    if (std::find(words.begin(), words.end(), word) == words.end()) {
      words.push_back(word);
    }
  }
  words.push_back(kHelpCommand);
  return words;
}

// The command to run when the arguments name none: the default with all of them, or help,
// or a usage error naming what was missing. Returns null when help was printed.
const Command* CommandNotNamed(const Program& program, const std::vector<std::string>& args, std::string* name,
                               std::ostream& out) {
  if (args.empty() || IsOption(args.front())) {
    if (AsksForHelp(args)) {
      out << RootHelp(program);
      return nullptr;
    }
    size_t words = 0;
    const std::vector<std::string> fallback = {program.default_command};
    const Command* command =
        program.default_command.empty() ? nullptr : MatchCommand(program.commands, fallback, &words);
    if (command == nullptr) {
      std::string choices;
      for (const Command& each : program.commands) {
        choices += (choices.empty() ? "" : ", ") + each.syntax.name;
      }
      throw UsageError("give a command: " + choices);
    }
    return command;
  }
  const std::string& group = args.front();
  const std::vector<const Command*> members = GroupMembers(program.commands, group);
  if (members.empty()) {
    std::vector<std::string> nearest = NearestNames(group, FirstWords(program.commands));
    // `peim-run list` for `peim-run fd list`: a group's command named without its group.
    std::vector<std::string> grouped;
    for (const Command& command : program.commands) {
      const size_t space = command.syntax.name.find(' ');
      if (space != std::string::npos && command.syntax.name.substr(space + 1) == group) {
        grouped.push_back(command.syntax.name);
      }
    }
    if (nearest.empty()) {
      nearest = grouped;
    }
    throw UsageError("unknown command " + Quoted(group) + DidYouMean(nearest));
  }
  *name += " " + group;
  std::string choices;
  std::vector<std::string> memberWords;
  for (const Command* member : members) {
    memberWords.push_back(member->syntax.name.substr(group.size() + 1));
    choices += (choices.empty() ? "" : ", ") + memberWords.back();
  }
  if (args.size() > 1 && !IsOption(args[1])) {
    const std::string nearest = DidYouMean(NearestNames(args[1], memberWords));
    throw UsageError("unknown command " + Quoted(args[1]) +
                     (nearest.empty() ? "; the commands are " + choices : nearest));
  }
  if (AsksForHelp(args)) {
    for (const Command* member : members) {
      out << CommandHelp(program.name, member->syntax) << "\n";
    }
    return nullptr;
  }
  throw UsageError("give a command: " + choices);
}

void PrintError(std::ostream& err, const std::string& command, const std::string& message) {
  err << command << ": error: " << Printable(message) << "\n";
}

// `help [COMMAND]`: what `COMMAND --help` prints, the program's help without one.
void PrintHelpOf(const Program& program, std::span<const std::string> words, std::string* name, std::ostream& out) {
  for (const std::string& word : words) {
    if (IsOption(word)) {
      throw UsageError(std::string(kHelpCommand) + " takes a command's name, not the option " + Quoted(word));
    }
  }
  if (words.empty()) {
    out << RootHelp(program);
    return;
  }
  size_t matched = 0;
  if (const Command* command = MatchCommand(program.commands, words, &matched)) {
    if (matched < words.size()) {
      throw UsageError("unexpected argument " + Quoted(words[matched]) + " after the command " + command->syntax.name);
    }
    out << CommandHelp(program.name, command->syntax);
    return;
  }
  // A group's help, or the error naming the command that is not there.
  std::vector<std::string> asked(words.begin(), words.end());
  asked.emplace_back("--help");
  CommandNotNamed(program, asked, name, out);
}

int RunNamedCommand(const Program& program, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    std::string& name, int& runtimeErrorExit) {
  try {
    if (!args.empty() && args.front() == kVersionOption) {
      out << program.name << (program.version.empty() ? "" : " " + program.version) << "\n";
      return kExitDone;
    }
    if (!args.empty() && args.front() == kHelpCommand) {
      PrintHelpOf(program, std::span<const std::string>(args).subspan(1), &name, out);
      return kExitDone;
    }
    size_t words = 0;
    const Command* command = MatchCommand(program.commands, args, &words);
    const bool named = command != nullptr;
    if (!named) {
      command = CommandNotNamed(program, args, &name, out);
      if (command == nullptr) {
        return kExitDone;
      }
      words = 0;
    }
    name = program.name + " " + command->syntax.name;
    runtimeErrorExit = command->runtime_error_exit;
    const std::span<const std::string> rest(args.data() + words, args.size() - words);
    if (AsksForHelp(rest)) {
      out << CommandHelp(program.name, command->syntax);
      return kExitDone;
    }
    ParsedArgs parsed;
    try {
      // Unnamed, the default command shares its command line with the program's own option.
      parsed = ParseCommandArgs(command->syntax, rest,
                                named ? std::vector<std::string>{} : std::vector<std::string>{kVersionOption});
    } catch (const UsageError& error) {
      // What the default command does not take at all is a slip before any command: the
      // program's error (`peim-run -v`), not the default command's.
      if (!named && error.kind == UsageError::Kind::kNotTaken) {
        name = program.name;
      }
      throw;
    }
    return command->run(parsed, out, err);
  } catch (const UsageError& error) {
    PrintError(err, name, std::string(error.what()) + " (see " + name + " --help)");
    return kExitUsageError;
  } catch (const std::bad_alloc&) {
    // Unwinding freed what the command held, so the line can be built.
    PrintError(err, name, "out of memory: this input needs more memory than the process may use");
    return runtimeErrorExit;
  } catch (const std::exception& error) {
    PrintError(err, name, error.what());
    return runtimeErrorExit;
  }
}

}  // namespace

int RunProgram(const Program& program, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  std::string name = program.name;
  int runtimeErrorExit = kExitRuntimeError;
  const int code = RunNamedCommand(program, args, out, err, name, runtimeErrorExit);
  // A report that did not reach its reader is a failure, however the command went; one that
  // failed already has its error line. A closed pipe comes here only when SIGPIPE was ignored
  // by whoever started the program; otherwise the signal ended it at the write, quietly.
  errno = 0;
  out.flush();
  const int error = errno;
  // A command whose 1 is an answer (`fd diff`) finished with 0 or 1: a lost report is its trouble.
  const bool finished = code == kExitDone || (runtimeErrorExit != kExitRuntimeError && code != runtimeErrorExit);
  if (!out && finished) {
    PrintError(
        err, name,
        std::string("cannot write to standard output") + (error == EPIPE ? ": the pipe it feeds is closed" : ""));
    return runtimeErrorExit;
  }
  return code;
}

}  // namespace peimrun
