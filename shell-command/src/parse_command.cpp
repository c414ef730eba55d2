// The command summariser's driver: argument vectors and shell scripts to summary lists.
#include "sarvik/shell_command/parse_command.h"

#include <algorithm>

#include "sarvik/shell_command/bash.h"
#include "sarvik/shell_command/powershell.h"

namespace sarvik::shell_command {
namespace {

using protocol::ReadCommand;
using protocol::UnknownCommand;
using Args = std::span<const std::string>;

// Whole-word match only, so an operator glued to a word, such as "a;", is not a connector.
bool is_connector(std::string_view word) { return word == "&&" || word == "||" || word == ";" || word == "|"; }

bool is_unknown(const ParsedCommand& c) { return std::holds_alternative<UnknownCommand>(c); }

const std::string* unknown_cmd(const ParsedCommand& c) {
  const auto* u = std::get_if<UnknownCommand>(&c);
  return u ? &u->cmd : nullptr;
}

// Every alternative of `ParsedCommand` needs a `cmd` member for this visit to compile.
std::string& cmd_of(ParsedCommand& c) {
  return std::visit([](auto& v) -> std::string& { return v.cmd; }, c);
}

// Summaries of commands run one after another, following `cd` for the paths of reads.
std::vector<ParsedCommand> summarize_sequence(const std::vector<Words>& commands) {
  std::vector<ParsedCommand> out;
  out.reserve(commands.size());
  // Each `cd` target is joined onto the folder so far, and `cd` lines add no summary. Example: "cd
  // src", "cd lib", "cat a.txt" gives a read whose path is
  // `join_paths(join_paths("src","lib"),"a.txt")`. A `cd` with no target leaves the folder
  // unchanged.
  std::optional<std::string> folder;
  for (const auto& words : commands) {
    if (!words.empty() && words[0] == "cd") {
      if (auto target = cd_target(Args(words).subspan(1))) {
        folder = folder ? join_paths(*folder, *target) : std::move(*target);
      }
      continue;
    }
    ParsedCommand summary = summarize_main_tokens(words);
    // Only read paths get the folder prefix; list and search paths, and the read's display name,
    // are left as produced.
    if (auto* r = std::get_if<ReadCommand>(&summary); r && folder) r->path = join_paths(*folder, r->path);
    out.push_back(std::move(summary));
  }
  return out;
}

// Each successful pass removes one entry, and `simplify_once` stops below two entries, so the loop
// ends.
void simplify(std::vector<ParsedCommand>& commands) {
  while (auto simpler = simplify_once(commands)) commands = std::move(*simpler);
}

// The "yes | cmd" form drops its first two words. Exactly three words of the form "bash -lc
// script" are replaced by the split script, so ["bash","-lc","cat a.txt"] becomes ["cat","a.txt"].
// If splitting fails, the words are kept.
Words normalize_tokens(Words words) {
  if (words.size() >= 2 && (words[0] == "yes" || words[0] == "y" || words[0] == "no" || words[0] == "n") &&
      words[1] == "|") {
    return Words(words.begin() + 2, words.end());
  }
  if (words.size() == 3 && (words[0] == "bash" || words[0] == "zsh") && (words[1] == "-lc" || words[1] == "-c")) {
    if (auto split = split_shell_words(words[2])) return std::move(*split);
  }
  return words;
}

// Without a connector the words come back as one segment, even when empty. Otherwise empty
// segments, such as those from a leading connector or "&& &&", are dropped.
std::vector<Words> split_at_connectors(const Words& words) {
  if (std::none_of(words.begin(), words.end(), [](const std::string& w) { return is_connector(w); })) {
    return {words};
  }
  std::vector<Words> segments{{}};
  for (const auto& w : words) {
    if (is_connector(w)) {
      segments.emplace_back();
    } else {
      segments.back().push_back(w);
    }
  }
  std::erase_if(segments, [](const Words& s) { return s.empty(); });
  return segments;
}

// Example: "C:\\bin\\pwsh.exe" gives "pwsh.exe"; text with no separator is returned whole.
std::string last_path_piece(std::string_view program) {
  const size_t cut = program.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? program : program.substr(cut + 1));
}

// Only a script whose first token is exactly "Get-Content" (case-sensitive here) is looked into.
// Its single read is relabelled with the whole script as its command, and anything else becomes
// one unknown entry.
std::vector<ParsedCommand> summarize_powershell(std::string_view script) {
  Words words = tokenize_powershell_command(script);
  if (!words.empty() && words[0] == "Get-Content") {
    std::vector<ParsedCommand> inner = parse_command_impl(words);
    if (inner.size() == 1) {
      if (auto* r = std::get_if<ReadCommand>(&inner[0])) {
        return {ReadCommand{std::string(script), std::move(r->name), std::move(r->path)}};
      }
    }
  }
  return {UnknownCommand{std::string(script)}};
}

}  // namespace

// Only adjacent equal summaries collapse, so repeats with something between them stay. If any
// entry is unknown, the whole result becomes one unknown entry holding the bash or PowerShell
// script text, or else the shell-joined argv.
std::vector<ParsedCommand> parse_command(Args argv) {
  std::vector<ParsedCommand> summaries = parse_command_impl(argv);
  std::vector<ParsedCommand> deduped;
  deduped.reserve(summaries.size());
  for (auto& summary : summaries) {
    if (!deduped.empty() && deduped.back() == summary) continue;
    deduped.push_back(std::move(summary));
  }
  if (std::none_of(deduped.begin(), deduped.end(), is_unknown)) return deduped;
  if (auto bash = extract_bash_command(argv)) return {UnknownCommand{std::string(bash->second)}};
  if (auto pwsh = extract_powershell_command(argv)) return {UnknownCommand{std::string(pwsh->second)}};
  return {UnknownCommand{shell_join(argv)}};
}

// A bash wrapper is checked on argv as given. A program given with backslashes is cut to its last
// path piece before the PowerShell check, so a Windows path to the shell can still be matched by
// name.
std::vector<ParsedCommand> parse_command_impl(Args argv) {
  if (auto bash = extract_bash_command(argv)) return parse_shell_script(bash->second);

  Words words(argv.begin(), argv.end());
  if (!words.empty() && words[0].find('\\') != std::string::npos) words[0] = last_path_piece(words[0]);
  if (auto pwsh = extract_powershell_command(words)) return summarize_powershell(pwsh->second);

  std::vector<ParsedCommand> out = summarize_sequence(split_at_connectors(normalize_tokens(std::move(words))));
  simplify(out);
  return out;
}

std::vector<ParsedCommand> parse_shell_script(std::string_view script) {
  const auto unknown_script = [&] { return std::vector<ParsedCommand>{UnknownCommand{std::string(script)}}; };
  auto tree = try_parse_shell(script);
  if (!tree) return unknown_script();
  auto commands = try_parse_word_only_commands_sequence(*tree, script);
  if (!commands || commands->empty()) return unknown_script();

  // The script's own words are kept for the connector, pipe and "sed -n" checks below. The command
  // count is taken before formatting commands are dropped.
  auto split = split_shell_words(script);
  const Words script_words = split ? std::move(*split) : Words{std::string(script)};
  const size_t command_count = commands->size();
  std::vector<Words> kept = drop_small_formatting_commands(std::move(*commands));
  if (kept.empty()) return unknown_script();

  std::vector<ParsedCommand> out = summarize_sequence(kept);
  // "true" entries are removed only when there are at least two summaries, so a lone "true" stays
  // as an unknown entry.
  if (out.size() >= 2) {
    std::erase_if(out, [](const ParsedCommand& c) {
      const std::string* cmd = unknown_cmd(c);
      return cmd && *cmd == "true";
    });
    simplify(out);
  }
  if (out.size() != 1) return out;

  // A single summary from a plain one-command script gets the shell-joined script words as its
  // command. In a compound script a read takes the raw script only when it is piped and contains
  // "sed -n". For example, "sed -n 1,5p a.txt | head" keeps the whole pipeline as the read's
  // command.
  const bool has_connector = std::any_of(script_words.begin(), script_words.end(),
                                         [](const std::string& w) { return is_connector(w); });
  const bool compound = command_count != 1 || has_connector;
  ParsedCommand& only = out[0];
  if (is_unknown(only)) return out;
  if (!compound) {
    cmd_of(only) = shell_join(script_words);
  } else if (std::holds_alternative<ReadCommand>(only)) {
    const bool piped = std::find(script_words.begin(), script_words.end(), "|") != script_words.end();
    bool sed_n = false;
    for (size_t i = 0; i + 1 < script_words.size(); ++i) {
      if (script_words[i] == "sed" && script_words[i + 1] == "-n") sed_n = true;
    }
    if (piped && sed_n) cmd_of(only) = std::string(script);
  }
  return out;
}

// Removes at most one entry per call, in this priority: a leading unknown starting with "echo"
// (index 0 only), then the first unknown exactly "true", then the first unknown "nl" whose other
// words all start with "-". Fewer than two entries returns nullopt, so a lone entry is never
// removed.
std::optional<std::vector<ParsedCommand>> simplify_once(const std::vector<ParsedCommand>& commands) {
  if (commands.size() < 2) return std::nullopt;
  auto without = [&](size_t index) {
    std::vector<ParsedCommand> out = commands;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
    return out;
  };
  if (const std::string* cmd = unknown_cmd(commands[0])) {
    auto words = split_shell_words(*cmd);
    if (words && !words->empty() && (*words)[0] == "echo") return without(0);
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string* cmd = unknown_cmd(commands[i]);
    if (cmd && *cmd == "true") return without(i);
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string* cmd = unknown_cmd(commands[i]);
    if (!cmd) continue;
    auto words = split_shell_words(*cmd);
    if (!words || words->empty() || (*words)[0] != "nl") continue;
    // `all_of` over an empty range is true, so a bare "nl" is removed as well.
    if (std::all_of(words->begin() + 1, words->end(),
                    [](const std::string& w) { return !w.empty() && w[0] == '-'; })) {
      return without(i);
    }
  }
  return std::nullopt;
}

std::vector<Words> drop_small_formatting_commands(std::vector<Words> commands) {
  std::erase_if(commands, [](const Words& words) { return is_small_formatting_command(words); });
  return commands;
}

// The last non-option word wins: ["-P","a","b"] gives "b". "--" makes the next word the target
// even when it starts with "-", and a trailing "--" gives nullopt. A lone "-" is skipped like any
// option.
std::optional<std::string> cd_target(Args args) {
  std::optional<std::string> candidate;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--") {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (w.starts_with('-')) continue;
    candidate = w;
  }
  return candidate;
}

}  // namespace sarvik::shell_command
