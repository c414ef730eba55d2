// One command's words to one summary line, program by program.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "sarvik/shell_command/parse_command.h"

namespace sarvik::shell_command {
namespace {

using protocol::ListFilesCommand;
using protocol::ReadCommand;
using protocol::SearchCommand;
using protocol::UnknownCommand;
using Args = std::span<const std::string>;

// Options listed in these tables take the following word as their value, so that word is never
// taken as a path or query. For example, "ls -I '*.o' src" lists "src".
constexpr std::array<std::string_view, 7> kLsValues{"-I", "-w", "--block-size", "--format", "--time-style", "--color", "--quoting-style"};
constexpr std::array<std::string_view, 6> kEzaValues{"-I", "--ignore-glob", "--color", "--sort", "--time-style", "--time"};
constexpr std::array<std::string_view, 6> kTreeValues{"-L", "-P", "-I", "--charset", "--filelimit", "--sort"};
constexpr std::array<std::string_view, 6> kDuValues{"-d", "--max-depth", "-B", "--block-size", "--exclude", "--time-style"};
constexpr std::array<std::string_view, 14> kRgValues{"-g", "--glob", "--iglob", "-t", "--type", "--type-add", "--type-not", "-m", "--max-count", "-A", "-B", "-C", "--context", "--max-depth"};
constexpr std::array<std::string_view, 6> kAgValues{"-G", "-g", "--file-search-regex", "--ignore-dir", "--ignore-file", "--path-to-ignore"};
constexpr std::array<std::string_view, 7> kFdValues{"-t", "--type", "-e", "--extension", "-E", "--exclude", "--search-path"};
constexpr std::array<std::string_view, 11> kLessValues{"-p", "-P", "-x", "-y", "-z", "-j", "--pattern", "--prompt", "--tabs", "--shift", "--jump-target"};
constexpr std::array<std::string_view, 7> kBatValues{"--theme", "--language", "--style", "--terminal-width", "--tabs", "--line-range", "--map-syntax"};
constexpr std::array<std::string_view, 5> kNlValues{"-s", "-w", "-v", "-i", "-b"};
constexpr std::array<std::string_view, 4> kSedValues{"-e", "-f", "--expression", "--file"};
constexpr std::array<std::string_view, 6> kAwkValues{"-F", "-v", "-f", "--field-separator", "--assign", "--file"};
constexpr std::array<std::string_view, 3> kGitPathspecValues{"--exclude", "--exclude-from", "--pathspec-from-file"};

bool in_table(std::string_view word, OptionTable table) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// An empty word counts as an operand; a lone "-" does not.
bool is_operand(std::string_view word) { return word.empty() || word[0] != '-'; }

Words non_option_words(Words words) {
  std::erase_if(words, [](const std::string& w) { return !is_operand(w); });
  return words;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_long_option_with_value(std::string_view word) {
  return word.starts_with("--") && word.find('=') != std::string_view::npos;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> at(const Words& words, size_t i) {
  if (i >= words.size()) return std::nullopt;
  return words[i];
}

// Passes nullopt through; otherwise it returns the short display form of the path.
std::optional<std::string> shortened(std::optional<std::string> path) {
  if (!path) return std::nullopt;
  return short_display_path(*path);
}

// The command text is the shell-joined words including the program. The read keeps both the short
// display name and the full path.
ParsedCommand read(Args words, std::string path) {
  return ReadCommand{shell_join(words), short_display_path(path), std::move(path)};
}

ParsedCommand unknown(Args words) { return UnknownCommand{shell_join(words)}; }

ParsedCommand list_files(Args words, std::optional<std::string> path) {
  return ListFilesCommand{shell_join(words), shortened(std::move(path))};
}

ParsedCommand search(Args words, std::optional<std::string> query, std::optional<std::string> path) {
  return SearchCommand{shell_join(words), std::move(query), shortened(std::move(path))};
}

std::optional<std::string> first_positional(Args args, OptionTable table) {
  Words operands = positional_operands(args, table);
  return at(operands, 0);
}

// With `--files` anywhere in scope, the first remaining word is the listed path. Otherwise the
// first is the query and the second the path: "rg -g '*.rs' foo src" gives query "foo" and path
// "src".
ParsedCommand summarize_ripgrep(Args words, Args args) {
  Args scoped = trim_at_connector(args);
  const bool listing = std::any_of(scoped.begin(), scoped.end(), [](const std::string& w) { return w == "--files"; });
  Words w = non_option_words(skip_flag_values(scoped, kRgValues));
  if (listing) return list_files(words, at(w, 0));
  return search(words, at(w, 0), at(w, 1));
}

ParsedCommand summarize_silver_searcher(Args words, Args args) {
  Words w = non_option_words(skip_flag_values(trim_at_connector(args), kAgValues));
  return search(words, at(w, 0), at(w, 1));
}

// No words gives a plain listing. One word is a listed path when `is_pathish` accepts it, and
// otherwise a query. Two or more words give a query and a path.
ParsedCommand summarize_fd(Args words, Args args) {
  Words w = non_option_words(skip_flag_values(trim_at_connector(args), kFdValues));
  if (w.empty()) return list_files(words, std::nullopt);
  if (w.size() == 1) {
    if (is_pathish(w[0])) return list_files(words, w[0]);
    return search(words, w[0], std::nullopt);
  }
  return search(words, w[0], w[1]);
}

// The path is the first word that is empty or is neither an option nor "!", "(" or ")". The query
// is the word after the first `-name`, `-iname`, `-path` or `-regex`. "find . -name '*.rs'" gives
// query "*.rs" and path ".". Without a query the command is a listing.
ParsedCommand summarize_find(Args words, Args args) {
  Args scoped = trim_at_connector(args);
  std::optional<std::string> path;
  std::optional<std::string> query;
  for (const auto& w : scoped) {
    if (w.empty() || (w[0] != '-' && w != "!" && w != "(" && w != ")")) {
      path = w;
      break;
    }
  }
  for (size_t i = 0; i < scoped.size(); ++i) {
    const auto& w = scoped[i];
    if (w == "-name" || w == "-iname" || w == "-path" || w == "-regex") {
      if (i + 1 < scoped.size()) query = scoped[i + 1];
      break;
    }
  }
  if (query) return search(words, std::move(query), std::move(path));
  return list_files(words, std::move(path));
}

// Only `git grep` and `git ls-files` are recognised; other subcommands and a bare `git` are
// unknown.
ParsedCommand summarize_git(Args words, Args args) {
  if (args.empty()) return unknown(words);
  if (args[0] == "grep") return parse_grep_like(words, args.subspan(1));
  if (args[0] == "ls-files") return list_files(words, first_non_flag_operand(args.subspan(1)));
  return unknown(words);
}

// The head and tail rules differ only in which counts they accept.
ParsedCommand summarize_head_tail(Args words, Args args, bool tail) {
  auto count_ok = [tail](std::string_view count) {
    if (!tail) return all_digits(count);
    if (count.starts_with('+')) count.remove_prefix(1);
    return !count.empty() && all_digits(count);
  };
  if (args.empty()) return unknown(words);
  if (args[0] == "-n") {
    if (args.size() < 2 || !count_ok(args[1])) return unknown(words);
    for (const auto& w : args.subspan(2)) {
      if (is_operand(w)) return read(words, w);
    }
    return unknown(words);
  }
  if (args[0].size() > 2 && args[0].starts_with("-n") && count_ok(std::string_view(args[0]).substr(2))) {
    for (const auto& w : args) {
      if (is_operand(w)) return read(words, w);
    }
  }
  if (args.size() == 1 && is_operand(args[0])) return read(words, args[0]);
  return unknown(words);
}

bool get_content_path_char(char32_t c) {
  if (c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\' || c == '_') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Whether every character of `text` is allowed in a Get-Content path; invalid UTF-8 is not.
bool get_content_path_ok(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    int32_t offset = static_cast<int32_t>(i);
    // `U8_NEXT` moves `offset` past one code point and sets `c` negative on an ill-formed
    // sequence, which is then rejected.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    if (c < 0 || !get_content_path_char(static_cast<char32_t>(c))) return false;
    i = static_cast<size_t>(offset);
  }
  return true;
}

// Any option other than -Raw, -Path or -LiteralPath (case-insensitive) makes the command unknown.
// The empty table means the word after -Path is itself the operand, so "Get-Content -Path a.txt"
// reads "a.txt". Two operands give unknown.
ParsedCommand summarize_get_content(Args words, Args args) {
  for (const auto& w : args) {
    if (is_operand(w)) continue;
    const std::string lower = ascii_lower(w);
    if (lower != "-raw" && lower != "-path" && lower != "-literalpath") return unknown(words);
  }
  auto operand = single_non_flag_operand(args, {});
  // Words after "--" are kept even when they start with "-", so this check rejects such an
  // operand.
  if (!operand || operand->empty() || (*operand)[0] == '-' || !get_content_path_ok(*operand)) {
    return unknown(words);
  }
  return read(words, std::move(*operand));
}

// Versioned names such as python3.12 count, along with plain python, python2 and python3.
bool is_python(std::string_view name) {
  if (name == "python" || name == "python2" || name == "python3") return true;
  return name.size() >= 8 && (name.starts_with("python2.") || name.starts_with("python3."));
}

// Only the first `-c` program is examined. If it mentions a directory-walking call, such as
// `os.listdir` in "python3 -c 'print(os.listdir())'", the command is a listing with no path;
// otherwise it is unknown.
ParsedCommand summarize_interpreter(Args words, Args args) {
  Args scoped = trim_at_connector(args);
  for (size_t i = 0; i + 1 < scoped.size(); ++i) {
    if (scoped[i] != "-c") continue;
    const std::string& program = scoped[i + 1];
    for (std::string_view marker : {"os.walk", "os.listdir", "os.scandir", "glob.glob", "glob.iglob",
                                     "pathlib.Path", ".rglob("}) {
      if (program.find(marker) != std::string::npos) return list_files(words, std::nullopt);
    }
    break;
  }
  return unknown(words);
}

// No arguments, or one that is an option, count as formatting. Two arguments count only as "-n N"
// or "-c N", with tail also allowing "+N". "head -n 5" is formatting, while "head a.txt" reads a
// file and is not.
bool head_tail_formatting(Args args, bool tail) {
  if (args.empty()) return true;
  if (args.size() == 1) return !args[0].empty() && args[0][0] == '-';
  if (args.size() != 2 || (args[0] != "-n" && args[0] != "-c")) return false;
  std::string_view count = args[1];
  if (tail && count.starts_with('+')) count.remove_prefix(1);
  return all_digits(count);
}

// Scans xargs options to find the command it runs. The listed two-letter options consume the next
// word, other dash words consume nothing, and "--" marks the next word. With no command found it
// counts as formatting. perl or ruby editing in place, sed with an in-place flag, or rg with
// `--replace` make it not formatting, as in "xargs -n 1 sed -i s/a/b/".
bool xargs_formatting(Args args) {
  size_t i = 0;
  std::optional<size_t> command;
  while (i < args.size() && !command) {
    const std::string& w = args[i];
    if (w.size() == 2) {
      if (w == "--") {
        if (i + 1 >= args.size()) return true;
        command = i + 1;
      } else if (w == "-E" || w == "-e" || w == "-I" || w == "-L" || w == "-n" || w == "-P" || w == "-s") {
        i += 2;
      } else if (w[0] == '-') {
        i += 1;
      } else {
        command = i;
      }
    } else if (is_operand(w)) {
      command = i;
    } else {
      i += 1;
    }
  }
  if (!command) return true;
  const std::string& program = args[*command];
  Args later = args.subspan(*command + 1);
  if (program == "perl" || program == "ruby") {
    return std::none_of(later.begin(), later.end(), [](const std::string& w) {
      return w.starts_with("-i") || w.starts_with("-pi") || w == "--in-place" || w.starts_with("--in-place=");
    });
  }
  if (program == "sed") return !sed_has_in_place_flag(later);
  if (program == "rg") {
    return std::none_of(later.begin(), later.end(), [](const std::string& w) { return w == "--replace"; });
  }
  return true;
}

}  // namespace

namespace {

// Drops the options that take a value, with their values; everything after "--" is kept.
template <class Keep>
Words words_without_valued_options(Args args, OptionTable takes_value, Keep keep) {
  Words out;
  // `skip` drops the word after a valued option; when such an option is the last word, nothing is
  // skipped. "--name=value" words are dropped whole and "--" itself is not kept. For rg,
  // ["-g","*.rs","foo","--","-x"] gives ["foo","-x"].
  bool skip = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (skip) {
      skip = false;
      continue;
    }
    if (w == "--") {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (is_long_option_with_value(w)) continue;
    if (in_table(w, takes_value)) {
      skip = i + 1 < args.size();
      continue;
    }
    if (keep(w)) out.push_back(w);
  }
  return out;
}

}  // namespace

Words skip_flag_values(Args args, OptionTable takes_value) {
  return words_without_valued_options(args, takes_value, [](const std::string&) { return true; });
}

// Options are dropped, but words after "--" survive even when they start with "-".
Words positional_operands(Args args, OptionTable takes_value) {
  return words_without_valued_options(args, takes_value,
                                      [](const std::string& w) { return is_operand(w); });
}

// Gives nullopt unless exactly one operand remains, so both zero and several operands fail.
std::optional<std::string> single_non_flag_operand(Args args, OptionTable takes_value) {
  Words operands = positional_operands(args, takes_value);
  if (operands.size() != 1) return std::nullopt;
  return std::move(operands[0]);
}

// Uses the git pathspec table, so the values of `--exclude` and similar options are not taken as
// the path.
std::optional<std::string> first_non_flag_operand(Args args) {
  return first_positional(args, kGitPathspecValues);
}

// With `-e`, `--regexp`, `-f` or `--file`, the first such value is the query and the first operand
// the path. Otherwise the first operand is the query and the second the path. Count and context
// options skip their value, and empty words and words after "--" are operands. "grep -n -e foo
// src" gives query "foo" and path "src".
ParsedCommand parse_grep_like(Args words, Args args) {
  Args scoped = trim_at_connector(args);
  std::optional<std::string> pattern;
  Words operands;
  bool after_dashes = false;
  for (size_t i = 0; i < scoped.size(); ++i) {
    const std::string& w = scoped[i];
    if (after_dashes || w.empty()) {
      operands.push_back(w);
    } else if (w == "--") {
      after_dashes = true;
    } else if (w == "-e" || w == "--regexp" || w == "-f" || w == "--file") {
      // A pattern option as the last word ends the scan, leaving any earlier operands as they are.
      if (i + 1 >= scoped.size()) break;
      if (!pattern) pattern = scoped[i + 1];
      ++i;
    } else if (w == "-m" || w == "-C" || w == "-A" || w == "-B" || w == "--max-count" || w == "--context" ||
               w == "--after-context" || w == "--before-context") {
      ++i;
    } else if (w[0] != '-') {
      operands.push_back(w);
    }
  }
  if (pattern) return search(words, std::move(pattern), at(operands, 0));
  return search(words, at(operands, 0), at(operands, 1));
}

// Accepts "Np" or "N,Mp" with decimal digits: "5p" and "1,20p" pass, while "$p", "1,p" and "p"
// fail.
bool is_valid_sed_n_arg(std::optional<std::string_view> arg) {
  if (!arg || arg->empty() || !arg->ends_with('p')) return false;
  std::string_view range = arg->substr(0, arg->size() - 1);
  const size_t comma = range.find(',');
  auto digits = [](std::string_view piece) { return !piece.empty() && all_digits(piece); };
  if (comma == std::string_view::npos) return digits(range);
  return digits(range.substr(0, comma)) && digits(range.substr(comma + 1));
}

// Scanning stops at "--". Value-taking options skip their value, and other long options are
// ignored. In a short cluster an `i` counts only before an `e` or `f`: "-ni" is in place, but in
// "-ei" the `i` is read as e's value. A trailing `e` or `f`, as in "-ne", skips the next word.
bool sed_has_in_place_flag(Args args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--") return false;
    if (w == "-e" || w == "-f" || w == "--file" || w == "--expression") {
      ++i;
      continue;
    }
    if (w == "--in-place" || w.starts_with("--in-place=")) return true;
    if (w.starts_with("--")) continue;
    if (!w.starts_with('-')) continue;
    for (size_t k = 1; k < w.size(); ++k) {
      if (w[k] == 'i') return true;
      if (w[k] == 'e' || w[k] == 'f') {
        if (k + 1 == w.size()) ++i;
        break;
      }
    }
  }
  return false;
}

// Needs no in-place flag, a separate "-n", and a valid print range given either as an `-e` value
// or as an operand. After options and their values are dropped, the first word is the file unless
// it is the range itself. Both "sed -n 10,20p a.txt" and "sed -n -e 5p a.txt" give "a.txt".
std::optional<std::string> sed_read_path(Args args) {
  Args scoped = trim_at_connector(args);
  if (sed_has_in_place_flag(scoped)) return std::nullopt;
  if (std::none_of(scoped.begin(), scoped.end(), [](const std::string& w) { return w == "-n"; })) {
    return std::nullopt;
  }
  bool script_noted = false;
  for (size_t i = 0; i < scoped.size();) {
    const std::string& w = scoped[i];
    if (w == "-e" || w == "--expression") {
      if (i + 1 < scoped.size() && is_valid_sed_n_arg(scoped[i + 1])) script_noted = true;
      i += 2;
    } else if (w == "-f" || w == "--file") {
      i += 2;
    } else {
      i += 1;
    }
  }
  if (!script_noted && std::none_of(scoped.begin(), scoped.end(), [](const std::string& w) {
        return is_operand(w) && is_valid_sed_n_arg(w);
      })) {
    return std::nullopt;
  }
  Words w = non_option_words(skip_flag_values(scoped, kSedValues));
  if (w.empty()) return std::nullopt;
  if (is_valid_sed_n_arg(w[0])) return at(w, 1);
  return w[0];
}

// With `-f` or `--file` the program comes from a file, so the first operand is data. Otherwise the
// first operand is the program text and the second the data file: "awk '{print $1}' a.txt" gives
// "a.txt".
std::optional<std::string> awk_data_file_operand(Args args) {
  if (args.empty()) return std::nullopt;
  Args scoped = trim_at_connector(args);
  Words w = non_option_words(skip_flag_values(scoped, kAwkValues));
  const bool program_from_file = std::any_of(scoped.begin(), scoped.end(), [](const std::string& word) {
    return word == "-f" || word == "--file";
  });
  return at(w, program_from_file ? 0 : 1);
}

// Dispatches on the exact program name, case-sensitive except for Get-Content. `cat`, `more`,
// `less` and `bat` need exactly one operand, `nl` reads its first operand, and unmatched names are
// unknown.
ParsedCommand summarize_main_tokens(Args words) {
  if (words.empty()) return unknown(words);
  const std::string& name = words[0];
  Args args = words.subspan(1);
  if (name == "ls") return list_files(words, first_positional(args, kLsValues));
  if (name == "eza" || name == "exa") return list_files(words, first_positional(args, kEzaValues));
  if (name == "tree") return list_files(words, first_positional(args, kTreeValues));
  if (name == "du") return list_files(words, first_positional(args, kDuValues));
  if (name == "rg" || name == "rga" || name == "ripgrep-all") return summarize_ripgrep(words, args);
  if (name == "ag" || name == "ack" || name == "pt") return summarize_silver_searcher(words, args);
  if (name == "fd") return summarize_fd(words, args);
  if (name == "find") return summarize_find(words, args);
  if (name == "grep" || name == "egrep" || name == "fgrep") return parse_grep_like(words, args);
  if (name == "git") return summarize_git(words, args);
  if (name == "cat" || name == "more" || name == "less") {
    // Only `less` has value-taking options here; for `cat` and `more` every dash word is an
    // option.
    auto operand = single_non_flag_operand(args, name == "less" ? OptionTable(kLessValues) : OptionTable());
    if (!operand) return unknown(words);
    return read(words, std::move(*operand));
  }
  if (name == "bat" || name == "batcat") {
    Words operands = positional_operands(args, kBatValues);
    if (operands.size() != 1) return unknown(words);
    return read(words, std::move(operands[0]));
  }
  if (name == "nl") {
    Words w = non_option_words(skip_flag_values(args, kNlValues));
    if (w.empty()) return unknown(words);
    return read(words, std::move(w[0]));
  }
  if (name == "head") return summarize_head_tail(words, args, false);
  if (name == "tail") return summarize_head_tail(words, args, true);
  if (name == "sed" || name == "awk") {
    auto path = name == "sed" ? sed_read_path(args) : awk_data_file_operand(args);
    if (!path) return unknown(words);
    return read(words, std::move(*path));
  }
  if (ascii_lower(name) == "get-content") return summarize_get_content(words, args);
  if (is_python(name)) return summarize_interpreter(words, args);
  return unknown(words);
}

// These commands are dropped from script sequences. `awk` counts only without a data file and
// `sed` only when it neither edits in place nor reads a file. `head` and `tail` count only in
// their option-only forms, and `xargs` only when it runs no editing command.
bool is_small_formatting_command(Args words) {
  if (words.empty()) return false;
  const std::string& name = words[0];
  Args args = words.subspan(1);
  if (name == "wc" || name == "tr" || name == "cut" || name == "tee" || name == "yes" || name == "sort" ||
      name == "uniq" || name == "column" || name == "printf") {
    return true;
  }
  if (name == "awk") return !awk_data_file_operand(args);
  if (name == "sed") return !sed_has_in_place_flag(args) && !sed_read_path(args);
  if (name == "head") return head_tail_formatting(args, false);
  if (name == "tail") return head_tail_formatting(args, true);
  if (name == "xargs") return xargs_formatting(args);
  return false;
}

}  // namespace sarvik::shell_command
