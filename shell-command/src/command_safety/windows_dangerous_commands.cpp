/*
 * Decides whether a Windows argument vector would force-delete files or hand a web URL to another
 * program. `is_dangerous_command_windows` tries three routes in order: PowerShell invocations,
 * `cmd` with `/c` or `/r` (checked segment by segment between `&`, `|`, `&&` and `||`), and direct
 * launches of explorer, mshta, rundll32 or a browser. A PowerShell `-Command` script is parsed
 * into commands; when they are independent each is judged alone, otherwise its words are
 * classified together. A word counts as a URL only when the URL parser accepts it with an http or
 * https scheme, after the regex has trimmed surrounding quotes, brackets, blanks and `;`. Word
 * checks compare ASCII-lowered text, and for PowerShell the dash and quote aliases are replaced
 * first.
 */
#include "sarvik/shell_command/command_safety/windows_dangerous_commands.h"

#include <algorithm>
#include <array>

#include <re2/re2.h>

#include "sarvik/shell_command/command_safety/powershell_tree_sitter.h"
#include "sarvik/shell_command/parse_command.h"
#include "sarvik/text/utf8.h"
#include "sarvik/url/url.h"

namespace sarvik::shell_command {
namespace {

using Words = std::vector<std::string>;

// Lowers only A–Z, byte by byte, so bytes of multibyte UTF-8 sequences pass through and non-ASCII
// letters keep their case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& names) {
  return std::ranges::find(names, word) != names.end();
}

// Compared against whole lowered words. `classify_powershell_words` also catches the two long
// names as substrings inside longer words.
constexpr std::array<std::string_view, 5> kLaunchCommands = {"ii", "saps", "start", "invoke-item",
                                                             "start-process"};
// Matched against pieces cut at brackets and separators in `has_force_delete_cmdlet`, so a word
// such as "{rm" still counts as `rm`.
constexpr std::array<std::string_view, 7> kDeleteCommands = {"rm",    "ri",    "rd",         "del",
                                                             "erase", "rmdir", "remove-item"};
// A script with any of these as a command's program is not treated as independent commands, so its
// words are judged together.
constexpr std::array<std::string_view, 8> kItemAndAliasCommands = {
    "si", "ni", "sal", "nal", "set-item", "new-item", "set-alias", "new-alias"};

// Unicode white space, spelled out since RE2's \s knows only ASCII.
#define SARVIK_WS R"(\t\n\x0B\f\r\x{85}\p{Z})"
// Sheds the quotes, parentheses, blanks and ";" that stick to a URL in a command line.
constexpr const char* kUrlPattern =
    R"(^[ "'\()" SARVIK_WS R"(]*([^)" SARVIK_WS R"("'\);]+)[)" SARVIK_WS R"(;\)]*$)";
#undef SARVIK_WS

// Built once on the first call as a function-local static; `looks_like_url` checks `ok()`, so a
// failed compile only skips the trimming step.
const RE2& url_pattern() {
  static const RE2 pattern(kUrlPattern);
  return pattern;
}

bool parses_as_http_url(std::string_view candidate) {
  auto url = url::Url::parse(candidate);
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

bool looks_like_url(std::string_view candidate) {
  const RE2& pattern = url_pattern();
  re2::StringPiece captured;
  if (pattern.ok() &&
      RE2::FullMatch(re2::StringPiece(candidate.data(), candidate.size()), pattern, &captured)) {
    candidate = std::string_view(captured.data(), captured.size());
  }
  return parses_as_http_url(candidate);
}

// A segment is dangerous when some piece in it names a delete command and some piece in the same
// segment is `-force` or starts with `-force:`. The two need not be adjacent or in order. Callers
// pass words that are already lowered.
bool has_force_delete_cmdlet(const std::vector<Words>& segments) {
  for (const Words& segment : segments) {
    bool deletes = false;
    bool forced = false;
    for (const std::string& word : segment) {
      std::size_t start = 0;
      // After a trailing separator this runs once more on an empty piece, which is skipped.
      // `start` only passes the end after the last piece, which ends the loop.
      while (start <= word.size()) {
        std::size_t end = word.find_first_of("(),;[]{}", start);
        if (end == std::string::npos) end = word.size();
        const std::string_view piece =
            text::trim(std::string_view(word).substr(start, end - start));
        if (!piece.empty()) {
          deletes = deletes || is_one_of(piece, kDeleteCommands);
          forced = forced || piece == "-force" || piece.starts_with("-force:");
        }
        start = end + 1;
      }
    }
    if (deletes && forced) return true;
  }
  return false;
}

// Segments of lowered words: tabs, line breaks, "&", ";" and "|" inside the words end a
// segment, while consecutive words stay in one.
std::vector<Words> powershell_segments(const Words& lowered) {
  // Starts with one empty segment so `back()` is always valid. A separator opens a new segment
  // only when the current one has words, so "rm;;x" gives ["rm"], ["x"]. A trailing separator can
  // leave one empty segment at the end, which `has_force_delete_cmdlet` ignores.
  std::vector<Words> segments(1);
  const auto add_piece = [&](std::string_view piece) {
    piece = text::trim(piece);
    if (!piece.empty()) segments.back().emplace_back(piece);
  };
  for (const std::string& word : lowered) {
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      if (c != '\t' && c != '\n' && c != '\r' && c != '&' && c != ';' && c != '|') continue;
      add_piece(std::string_view(word).substr(piece_start, i - piece_start));
      if (!segments.back().empty()) segments.emplace_back();
      piece_start = i + 1;
    }
    add_piece(std::string_view(word).substr(piece_start));
  }
  return segments;
}

// PowerShell reads these dashes and curly quotes as their ASCII forms, so "–Force" is
// "-Force" to it; the checks below must see what PowerShell sees.
std::string replace_syntax_aliases(std::string_view word) {
  // Each multibyte sequence collapses to one ASCII byte, so the output can be shorter than the
  // input. Matching is by byte prefix at each position.
  static constexpr std::array<std::pair<std::string_view, char>, 7> kAliases = {{
      {"\u2013", '-'}, {"\u2014", '-'}, {"\u2015", '-'}, {"\u2018", '\''},
      {"\u2019", '\''}, {"\u201C", '"'}, {"\u201D", '"'},
  }};
  std::string out;
  out.reserve(word.size());
  // `i` advances by the full length of a matched sequence, so its bytes are never copied on their
  // own.
  for (std::size_t i = 0; i < word.size();) {
    const auto alias = std::ranges::find_if(
        kAliases, [&](const auto& a) { return word.substr(i).starts_with(a.first); });
    if (alias != kAliases.end()) {
      out += alias->second;
      i += alias->first.size();
    } else {
      out += word[i++];
    }
  }
  return out;
}

// Single quotes are stripped before double quotes, so order matters: `'"rm"'` becomes `rm`, but
// `"'rm'"` becomes `'rm'`. Curly quotes are stripped too, since aliases are replaced first.
std::string strip_quotes_and_lower(std::string_view word) {
  const auto strip = [](std::string_view s, char quote) {
    while (!s.empty() && s.front() == quote) s.remove_prefix(1);
    while (!s.empty() && s.back() == quote) s.remove_suffix(1);
    return s;
  };
  const std::string plain = replace_syntax_aliases(word);
  return ascii_lower(strip(strip(plain, '\''), '"'));
}

// Callers pass the result of `executable_basename`, which is already lowered.
bool is_cmd_basename(const std::optional<std::string>& name) {
  return name && (*name == "cmd" || *name == "cmd.exe");
}

// When the text cannot be split into shell words, the whole text is kept as a single word.
Words split_or_keep(const std::string& text) {
  auto words = split_shell_words(text);
  if (!words) return {text};
  return std::move(*words);
}

// The segment must be non-empty; the caller checks this. `start` needs a URL anywhere in the
// segment. `del` and `erase` need `/f`. `rd` and `rmdir` need both `/s` and `/q`, in any order or
// case. Switches are compared as whole words, so a combined "/s/q" does not count.
bool is_dangerous_cmd_segment(std::span<const std::string> segment) {
  const std::string first = ascii_lower(segment.front());
  const auto has_switch = [&](std::string_view option) {
    return std::ranges::any_of(segment, [&](const std::string& w) { return ascii_lower(w) == option; });
  };
  if (first == "start") return args_have_url(segment);
  if (first == "del" || first == "erase") return has_switch("/f");
  if (first == "rd" || first == "rmdir") return has_switch("/s") && has_switch("/q");
  return false;
}

// Every option before `/c`, `/r` or `-c` must start with "/", otherwise the result is false.
// Example: ["cmd.exe","/d","/c","del /f x"] leaves one string, which is split into `del`, `/f`,
// `x`, and that segment is dangerous. `argv` must be non-empty.
bool is_dangerous_cmd(std::span<const std::string> argv) {
  if (!is_cmd_basename(executable_basename(argv.front()))) return false;
  std::optional<std::span<const std::string>> rest;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string option = ascii_lower(argv[i]);
    if (option == "/c" || option == "/r" || option == "-c") {
      rest = argv.subspan(i + 1);
      break;
    }
    if (!option.starts_with('/')) return false;
  }
  if (!rest || rest->empty()) return false;
  // A single remaining argument holds the whole command line and is split into words. Several
  // remaining arguments are taken as already split.
  const Words words = rest->size() == 1 ? split_or_keep(rest->front())
                                        : Words(rest->begin(), rest->end());

  // Operators glued to words are cut out, so "a&del" becomes "a", "&", "del" before segmenting.
  Words pieces;
  for (const std::string& word : words) {
    for (std::string& piece : split_embedded_cmd_operators(word)) pieces.push_back(std::move(piece));
  }
  std::size_t start = 0;
  // The loop runs to `i == size` so the last segment, which has no operator after it, is checked
  // too. Two operators in a row give an empty segment, which is skipped.
  for (std::size_t i = 0; i <= pieces.size(); ++i) {
    const bool at_end = i == pieces.size();
    if (!at_end && pieces[i] != "&" && pieces[i] != "|" && pieces[i] != "&&" && pieces[i] != "||") {
      continue;
    }
    const std::span<const std::string> segment(pieces.data() + start, i - start);
    if (!segment.empty() && is_dangerous_cmd_segment(segment)) return true;
    start = i + 1;
  }
  return false;
}

// `rundll32` needs both the `url.dll,FileProtocolHandler` entry (matched as a case-insensitive
// substring of any argument) and a URL. Names not listed here fall through to the browser check.
bool is_dangerous_direct_launch(std::span<const std::string> argv) {
  const std::optional<std::string> name = executable_basename(argv.front());
  if (!name) return false;
  const auto args = argv.subspan(1);
  if (*name == "explorer" || *name == "explorer.exe" || *name == "mshta" || *name == "mshta.exe") {
    return args_have_url(args);
  }
  if (*name == "rundll32" || *name == "rundll32.exe") {
    const bool handler = std::ranges::any_of(args, [](const std::string& a) {
      return contains(ascii_lower(a), "url.dll,fileprotocolhandler");
    });
    return handler && args_have_url(args);
  }
  return is_browser_executable(*name) && args_have_url(args);
}

// When the script parses and its commands are independent, each command is judged alone, so a URL
// in one command and a launch alias in another do not combine. Otherwise, including when parsing
// fails, all words are classified with later words treated as possible commands.
bool is_dangerous_powershell(std::span<const std::string> argv) {
  const std::optional<ParsedPowershell> reading = parse_powershell_invocation(argv);
  if (!reading) return false;
  if (reading->script) {
    if (auto commands = try_parse_powershell_commands(*reading->script);
        commands && powershell_commands_are_independent(*reading->script, *commands)) {
      return std::ranges::any_of(*commands, [](const std::vector<std::string>& command) {
        return is_dangerous_powershell_literal_words(command);
      });
    }
  }
  return classify_powershell_words(reading->words, false);
}

}  // namespace

// Takes the part after the last "/" or "\\", drops a leading drive letter and lowers ASCII.
// "C:\\Tools\\CMD.EXE" gives "cmd.exe" and "D:cmd" gives "cmd". "C:" and "dir/" give nullopt.
std::optional<std::string> executable_basename(std::string_view program) {
  const std::size_t separator = program.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? program : program.substr(separator + 1);
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name.remove_prefix(2);
  }
  if (name.empty()) return std::nullopt;
  return ascii_lower(name);
}

bool is_powershell_executable(std::string_view program) {
  const auto name = executable_basename(program);
  return name && (*name == "pwsh" || *name == "pwsh.exe" || *name == "powershell" ||
                  *name == "powershell.exe");
}

// Exact match only, so the name must already be a lowered basename.
bool is_browser_executable(std::string_view name) {
  constexpr std::array<std::string_view, 8> kBrowsers = {
      "chrome", "chrome.exe", "msedge", "msedge.exe", "firefox", "firefox.exe", "iexplore", "iexplore.exe"};
  return is_one_of(name, kBrowsers);
}

bool args_have_url(std::span<const std::string> words) {
  return std::ranges::any_of(words, [](const std::string& word) {
    const std::string lowered = ascii_lower(word);
    std::size_t at = lowered.find("https://");
    if (at == std::string::npos) at = lowered.find("http://");
    const std::string_view candidate =
        at == std::string::npos ? std::string_view(word) : std::string_view(word).substr(at);
    return looks_like_url(candidate);
  });
}

// Example: "a&&b|c" gives "a", "&&", "b", "|", "c", and "&&&" gives "&&", "&". Blank pieces are
// dropped, but kept pieces are not trimmed.
std::vector<std::string> split_embedded_cmd_operators(std::string_view word) {
  std::vector<std::string> pieces;
  const auto add = [&](std::string_view piece) {
    if (!text::trim(piece).empty()) pieces.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] != '&' && word[i] != '|') {
      ++i;
      continue;
    }
    add(word.substr(start, i - start));
    // An operator is doubled only when the next character is the same one, so "&|" gives two
    // single operators.
    const std::size_t length = i + 1 < word.size() && word[i + 1] == word[i] ? 2 : 1;
    add(word.substr(i, length));
    i += length;
    start = i;
  }
  add(word.substr(start));
  return pieces;
}

// Launch checks apply only when some word holds a URL. They cover the first word as a launch alias
// or containing a launch cmdlet name, later words likewise, `shellexecute` or `shell.application`
// anywhere, `rundll32` with the handler, and mshta, explorer or a browser as the first word. The
// forced-delete check runs whether or not there is a URL. `has_url` is computed before the empty
// check, but empty input still returns false.
bool classify_powershell_words(std::span<const std::string> words, bool later_words_are_args) {
  Words lowered;
  lowered.reserve(words.size());
  for (const std::string& word : words) lowered.push_back(strip_quotes_and_lower(word));
  const bool has_url = args_have_url(words);
  if (lowered.empty()) return false;

  const auto names_launch = [](std::string_view w) {
    return contains(w, "start-process") || contains(w, "invoke-item");
  };
  if (has_url) {
    if (is_one_of(lowered[0], kLaunchCommands) || names_launch(lowered[0])) return true;
    for (std::size_t i = 1; i < lowered.size(); ++i) {
      // When later words are arguments, a bare alias such as "start" there is taken as data, while
      // a full cmdlet name inside a word still counts.
      if (!later_words_are_args && is_one_of(lowered[i], kLaunchCommands)) return true;
      if (names_launch(lowered[i])) return true;
    }
    for (const std::string& w : lowered) {
      if (contains(w, "shellexecute") || contains(w, "shell.application")) return true;
    }
  }

  const std::string& program = lowered[0];
  if (program == "rundll32" && has_url &&
      std::ranges::any_of(lowered, [](const std::string& w) {
        return contains(w, "url.dll,fileprotocolhandler");
      })) {
    return true;
  }
  if (has_url && (program == "mshta" || is_browser_executable(program) || program == "explorer" ||
                  program == "explorer.exe")) {
    return true;
  }
  return has_force_delete_cmdlet(powershell_segments(lowered));
}

// An empty command goes straight to classification, which returns false. When the program is
// PowerShell, `cmd` or `wt`, its later words may run as commands, so launch aliases among them
// count. For any other program, later words are treated as arguments.
bool is_dangerous_powershell_literal_words(std::span<const std::string> command) {
  if (command.empty()) return classify_powershell_words(command, true);
  const auto name = executable_basename(command.front());
  const bool launches_shell = is_powershell_executable(command.front()) || is_cmd_basename(name) ||
                              (name && (*name == "wt" || *name == "wt.exe"));
  return classify_powershell_words(command, !launches_shell);
}

// Returns false, so the script is judged as a whole, when the script contains "|" anywhere (even
// inside quotes). It also returns false when a command starts with an item or alias command, or
// when a command's later word names a launch cmdlet or shell API. Empty commands are skipped.
bool powershell_commands_are_independent(std::string_view script,
                                         std::span<const std::vector<std::string>> commands) {
  if (contains(script, "|")) return false;
  for (const std::vector<std::string>& command : commands) {
    if (command.empty()) continue;
    const auto name = executable_basename(command.front());
    if (name && is_one_of(*name, kItemAndAliasCommands)) return false;
    for (std::size_t i = 1; i < command.size(); ++i) {
      const std::string w = ascii_lower(command[i]);
      if (contains(w, "start-process") || contains(w, "invoke-item") || contains(w, "shellexecute") ||
          contains(w, "shell.application")) {
        return false;
      }
    }
  }
  return true;
}

// Words starting with "-" before the script are skipped as options. `-c`, `-command` and
// `/command` must be followed by exactly one final argument, which becomes the script. The first
// other word starts a plain word list with no script. No such word, or a script that cannot be
// split, gives nullopt.
std::optional<ParsedPowershell> parse_powershell_invocation(std::span<const std::string> argv) {
  if (argv.empty() || !is_powershell_executable(argv.front())) return std::nullopt;
  const auto with_script = [](std::string_view script) -> std::optional<ParsedPowershell> {
    auto words = split_shell_words(script);
    if (!words) return std::nullopt;
    return ParsedPowershell{std::move(*words), script};
  };
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string option = ascii_lower(argv[i]);
    if (option == "-c" || option == "-command" || option == "/command") {
      if (i + 2 != argv.size()) return std::nullopt;
      return with_script(argv[i + 1]);
    }
    for (std::string_view prefix : {"-command:", "/command:"}) {
      // A bare "-command:" fails the length test, falls through, and is skipped as an option
      // because it starts with "-".
      if (option.starts_with(prefix) && option.size() > prefix.size()) {
        if (i + 1 != argv.size()) return std::nullopt;
        // The first colon in the original argument ends the prefix, so the script keeps its
        // original case.
        return with_script(std::string_view(argv[i]).substr(argv[i].find(':') + 1));
      }
    }
    if (option.starts_with('-')) continue;
    return ParsedPowershell{Words(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end()),
                            std::nullopt};
  }
  return std::nullopt;
}

// PowerShell is tried first, but `cmd` and direct launches are still checked when it says no. The
// empty guard is needed because the helpers read `front()`.
bool is_dangerous_command_windows(std::span<const std::string> argv) {
  if (argv.empty()) return false;
  if (is_powershell_executable(argv.front()) && is_dangerous_powershell(argv)) return true;
  if (is_dangerous_cmd(argv)) return true;
  return is_dangerous_direct_launch(argv);
}

}  // namespace sarvik::shell_command
