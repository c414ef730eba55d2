/*
 * Parses command-line arguments into an Invocation: leading options -p TEXT, -f FILE and -D
 * NAME=VALUE, then the command. Options end at "--" or at the first argument that does not start
 * with '-'. Exactly one profile is required, and the command must be present with a non-empty
 * first word.
 */
#include "sarvik/sandbox_exec/command_line.h"

namespace sarvik::sandbox_exec {
namespace {

// Splits at the first '=', so the name must be non-empty, while the value may be empty or contain
// further '=' signs. A repeated name replaces the earlier value.
std::expected<void, std::string> add_param(Invocation& invocation, std::string_view definition) {
  auto equals = definition.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    return std::unexpected("-D expects NAME=VALUE, got \"" + std::string(definition) + "\"");
  }
  invocation.params.insert_or_assign(std::string(definition.substr(0, equals)),
                                     std::string(definition.substr(equals + 1)));
  return {};
}

}  // namespace

std::expected<Invocation, std::string> parse_command_line(std::span<const std::string_view> args) {
  Invocation invocation;
  std::size_t i = 0;
  // The value of an option: attached ("-Dx=y") or the next argument ("-D x=y").
  auto value = [&](std::string_view arg) -> std::optional<std::string_view> {
    // A separate value is taken by advancing i, so the main loop skips over it.
    if (arg.size() > 2) return arg.substr(2);
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" or any argument without a leading dash starts the command.
    if (arg.size() < 2 || arg.front() != '-') break;
    char option = arg[1];
    if (option != 'p' && option != 'f' && option != 'D') {
      if (option == 'n') return std::unexpected("named profiles (-n) are not available on this system");
      return std::unexpected("unknown option " + std::string(arg));
    }
    auto v = value(arg);
    if (!v) return std::unexpected(std::string("option -") + option + " needs a value");
    if (option == 'D') {
      if (auto added = add_param(invocation, *v); !added) return std::unexpected(added.error());
      continue;
    }
    // A second -p or -f fails, whichever kind came first.
    if (invocation.profile_text || invocation.profile_file) {
      return std::unexpected("give exactly one profile (-p TEXT or -f FILE)");
    }
    (option == 'p' ? invocation.profile_text : invocation.profile_file) = std::string(*v);
  }
  if (!invocation.profile_text && !invocation.profile_file) {
    return std::unexpected("no profile given (-p TEXT or -f FILE)");
  }
  // The remaining arguments are copied verbatim, including any that start with '-'.
  for (; i < args.size(); ++i) invocation.command.emplace_back(args[i]);
  if (invocation.command.empty() || invocation.command.front().empty()) {
    return std::unexpected("no command given");
  }
  return invocation;
}

}  // namespace sarvik::sandbox_exec
