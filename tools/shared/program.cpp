#include "tools/shared/program.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// The program's own option, taken before any command (`peim-run --version` is not `boot`'s).
constexpr std::string_view kVersionOption = "--version";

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
  help += "\nRun `" + program.name + " COMMAND --help` for a command's options, `" + program.name +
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
    throw UsageError("unknown command " + Quoted(group));
  }
  *name += " " + group;
  std::string choices;
  for (const Command* member : members) {
    choices += (choices.empty() ? "" : ", ") + member->syntax.name.substr(group.size() + 1);
  }
  if (args.size() > 1 && !IsOption(args[1])) {
    throw UsageError("unknown command " + Quoted(args[1]) + "; the commands are " + choices);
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

int RunNamedCommand(const Program& program, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    std::string& name, int& runtimeErrorExit) {
  try {
    if (!args.empty() && args.front() == kVersionOption) {
      out << program.name << (program.version.empty() ? "" : " " + program.version) << "\n";
      return kExitDone;
    }
    size_t words = 0;
    const Command* command = MatchCommand(program.commands, args, &words);
    if (command == nullptr) {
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
    return command->run(ParseCommandArgs(command->syntax, rest), out, err);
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
  // failed already has its error line.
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
