/*
 * Turns sandbox access roots, deny globs and socket allowlists into Seatbelt rule text plus the
 * named params it references, and normalizes paths for those rules. build_seatbelt_access_policy
 * drives the root rules: for each root it settles the effective path through effective_root, names
 * a param, and adds exclusions and metadata guards, all joined into one allow rule. Globs pass
 * through seatbelt_regex_for_glob, and both globs and metadata names rely on escape_regex_literal
 * and quote_regex to embed literal text in #"..." regexes. Socket paths become numbered
 * UNIX_SOCKET_PATH_n params that unix_socket_policy and the caller must agree on.
 */
#include "sarvik/sandboxing/seatbelt_rules.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <set>

namespace sarvik::sandboxing {
namespace {

using absolute_path::EntryKind;
using absolute_path::FileSystem;

// Appended directly after the offending component in the refusal message built by
// refuse_symlinked_root.
constexpr std::string_view kSymlinkAdvice =
    "; symlinked writable roots are not supported.\nIf this writable root is at or beneath "
    "SARVIK_HOME and you trust its symlink targets, set `allow_symlinked_sarvik_home = true` at "
    "the top level of `$SARVIK_HOME/config.toml` (normally `~/.sarvik/config.toml`) on the "
    "execution host, then restart Sarvik or its executor. This opt-out trusts targets outside "
    "SARVIK_HOME and targets changed between commands. It does not apply to other writable "
    "roots.";

// e.g. ("subpath", "R_0") gives (subpath (param "R_0")).
std::string param_literal(std::string_view kind, std::string_view name) {
  return fmt::format("({} (param \"{}\"))", kind, name);
}

// Inside #"..." a double quote must be escaped.
std::string quote_regex(std::string_view expression) {
  // Only double quotes gain a backslash; backslashes already present pass through, so escapes from
  // escape_regex_literal survive: a\.b"c becomes a\.b\"c.
  std::string out;
  for (char c : expression) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A short name for starts_with, used for the trusted-folder test.
bool under(const AbsolutePathBuf& path, const AbsolutePathBuf& folder) {
  return path.starts_with(folder);
}

// A link below the top level would let the command's writes land outside the root that was
// granted; top-level aliases such as /tmp are resolved instead.
std::expected<void, std::string> refuse_symlinked_root(const AbsolutePathBuf& root,
                                                       const FileSystem& fs) {
  // Checks the root itself and then every ancestor. A symlink whose parent is "/" is tolerated, so
  // top-level aliases pass; one deeper down fails, e.g. a root /Users/u/link/proj where link is a
  // symlink is refused, naming /Users/u/link.
  std::optional<AbsolutePathBuf> component = root;
  while (component) {
    auto parent = component->parent();
    auto kind = fs.symlink_status(component->str());
    if (kind && *kind == EntryKind::Symlink && parent && parent->str() != "/") {
      return std::unexpected(fmt::format("writable root {} contains symlink component {}{}",
                                         root.to_string_lossy(),
                                         component->to_string_lossy(), kSymlinkAdvice));
    }
    component = std::move(parent);
  }
  return {};
}

// Read roots are normalized and never refused. Write roots under the trusted folder, in either its
// given or normalized spelling, are fully normalized, so symlinks inside them are accepted. Any
// other write root must have no symlink below the top level and gets only its top-level alias
// normalized.
std::expected<AbsolutePathBuf, std::string> effective_root(
    SeatbeltAccess access, const AbsolutePathBuf& root,
    const std::optional<AbsolutePathBuf>& trusted, const FileSystem& fs) {
  if (access == SeatbeltAccess::Read) {
    return normalize_path_for_sandbox(root.str(), fs).value_or(root);
  }
  if (trusted) {
    auto trusted_canonical = normalize_path_for_sandbox(trusted->str(), fs);
    if (under(root, *trusted) || (trusted_canonical && under(root, *trusted_canonical))) {
      return normalize_path_for_sandbox(root.str(), fs).value_or(root);
    }
  }
  if (auto refused = refuse_symlinked_root(root, fs); !refused) {
    return std::unexpected(refused.error());
  }
  return normalize_top_level_alias_for_sandbox(root, fs);
}

// Picks the matcher from what the path is: a folder, or a path that does not exist yet, gets
// subpath so everything beneath it is covered; a file, symlink or other entry gets literal.
// Failing to inspect the path aborts with an error.
std::expected<std::string, std::string> write_root_requirement(const std::string& name,
                                                               const AbsolutePathBuf& root,
                                                               const FileSystem& fs) {
  auto kind = fs.symlink_status(root.str());
  if (!kind) {
    return std::unexpected(fmt::format("failed to inspect Seatbelt writable root {}: {}",
                                       root.to_string_lossy(), kind.error().message));
  }
  if (*kind == EntryKind::Missing || *kind == EntryKind::Directory) {
    return param_literal("subpath", name);
  }
  return param_literal("literal", name);
}

// Blocks the named entry directly under root and everything below it. For root "/w/" and name
// ".git" the trailing slash is dropped and the regex is ^/w/\.git(/.*)?$; for root "/" it is
// ^/\.git(/.*)?$, without a doubled slash.
std::string metadata_requirement(const AbsolutePathBuf& root, std::string_view metadata_name) {
  std::string root_text = root.to_string_lossy();
  while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
  std::string escaped_root = escape_regex_literal(root_text);
  std::string escaped_name = escape_regex_literal(metadata_name);
  std::string expression = escaped_root == "/"
                               ? fmt::format("^/{}(/.*)?$", escaped_name)
                               : fmt::format("^{}/{}(/.*)?$", escaped_root, escaped_name);
  return fmt::format("(require-not (regex #\"{}\"))", quote_regex(expression));
}

// The excluded entries of one subpath: its name and path, and for writing also its
// canonical twin when that differs.
std::expected<SeatbeltParams, std::string> excluded_entries(SeatbeltAccess access,
                                                            const std::string& name,
                                                            const AbsolutePathBuf& excluded,
                                                            const FileSystem& fs) {
  // Read exclusions are fully normalized. Write exclusions keep the alias-normalized spelling and
  // add a _RESOLVED twin when full resolution differs, e.g. WRITABLE_ROOT_0_EXCLUDED_1 and
  // WRITABLE_ROOT_0_EXCLUDED_1_RESOLVED, so the exclusion holds under both spellings.
  if (access == SeatbeltAccess::Read) {
    return SeatbeltParams{
        {name, normalize_path_for_sandbox(excluded.str(), fs).value_or(excluded)}};
  }
  auto aliased = normalize_top_level_alias_for_sandbox(excluded, fs);
  if (!aliased) return std::unexpected(aliased.error());
  SeatbeltParams entries{{name, *aliased}};
  auto resolved = normalize_path_for_sandbox(aliased->str(), fs);
  if (resolved && *resolved != *aliased) entries.emplace_back(name + "_RESOLVED", *resolved);
  return entries;
}

// Trailing separators do not make another folder.
std::string_view strip_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::vector<std::string> glob_ancestors(std::string_view pattern) {
  std::vector<std::string> ancestors;
  std::string_view current = strip_trailing_separators(pattern);
  while (true) {
    size_t slash = current.rfind('/');
    if (slash == std::string_view::npos) break;
    std::string_view parent =
        slash == 0 ? std::string_view("/") : strip_trailing_separators(current.substr(0, slash));
    if (parent == current) break;
    ancestors.emplace_back(parent);
    current = parent;
  }
  return ancestors;
}

bool names_entry_anywhere(std::string_view pattern) {
  constexpr std::string_view kPrefix = "/**/";
  if (!pattern.starts_with(kPrefix)) return false;
  std::string_view name = pattern.substr(kPrefix.size());
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/?[\\]{}*") == std::string_view::npos;
}

}  // namespace

// Each root becomes one requirement on the param PREFIX_i holding its effective path; roots with
// exclusions or metadata names become require-all with require-not clauses. The filters of one
// allow rule are alternatives, so access is granted if any root matches, and writable roots also
// get a denial of unlinking the root folder itself. For a write root /w excluding /w/.git, with no
// links involved, the params are WRITABLE_ROOT_0=/w and WRITABLE_ROOT_0_EXCLUDED_0=/w/.git. Any
// error returns at once without partial text.
std::expected<SeatbeltAccessPolicy, std::string> build_seatbelt_access_policy(
    SeatbeltAccess access, std::vector<SeatbeltAccessRoot> roots,
    const std::optional<AbsolutePathBuf>& trusted_folder, const FileSystem& fs) {
  const bool writing = access == SeatbeltAccess::Write;
  const std::string_view action = writing ? "file-write*" : "file-read*";
  const std::string_view prefix = writing ? "WRITABLE_ROOT" : "READABLE_ROOT";
  std::vector<std::string> components;
  std::vector<std::string> unlink_rules;
  SeatbeltParams params;

  for (size_t i = 0; i < roots.size(); ++i) {
    const SeatbeltAccessRoot& root = roots[i];
    auto effective = effective_root(access, root.root, trusted_folder, fs);
    if (!effective) return std::unexpected(effective.error());
    const std::string name = fmt::format("{}_{}", prefix, i);
    // The param holds the effective path rather than the path as given.
    params.emplace_back(name, *effective);

    std::string requirement = param_literal("subpath", name);
    if (writing) {
      unlink_rules.push_back(fmt::format(
          "(deny file-write-unlink (require-all (literal (param \"{}\")) (vnode-type DIRECTORY)))",
          name));
      auto written = write_root_requirement(name, *effective, fs);
      if (!written) return std::unexpected(written.error());
      requirement = std::move(*written);
    }
    if (root.excluded_subpaths.empty() && root.protected_metadata_names.empty()) {
      components.push_back(std::move(requirement));
      continue;
    }

    std::vector<std::string> requirements{std::move(requirement)};
    for (size_t j = 0; j < root.excluded_subpaths.size(); ++j) {
      auto entries =
          excluded_entries(access, fmt::format("{}_EXCLUDED_{}", name, j),
                           root.excluded_subpaths[j], fs);
      if (!entries) return std::unexpected(entries.error());
      // Each exclusion is denied both as the exact path and as a subtree.
      for (auto& [entry_name, path] : *entries) {
        requirements.push_back(
            fmt::format("(require-not {})", param_literal("literal", entry_name)));
        requirements.push_back(
            fmt::format("(require-not {})", param_literal("subpath", entry_name)));
        params.emplace_back(std::move(entry_name), std::move(path));
      }
    }
    for (const std::string& metadata_name : root.protected_metadata_names) {
      requirements.push_back(metadata_requirement(*effective, metadata_name));
    }
    components.push_back(fmt::format("(require-all {} )", fmt::join(requirements, " ")));
  }

  // No roots gives an empty policy rather than an allow rule without filters.
  if (roots.empty()) return SeatbeltAccessPolicy{};
  std::vector<std::string> parts{
      fmt::format("(allow {}\n{}\n)", action, fmt::join(components, " "))};
  parts.insert(parts.end(), unlink_rules.begin(), unlink_rules.end());
  return SeatbeltAccessPolicy{fmt::format("{}", fmt::join(parts, "\n")), std::move(params)};
}

// Puts a backslash before each character of kSpecial; slashes, letters and non-ASCII bytes pass
// unchanged, e.g. a.b+c becomes a\.b\+c.
std::string escape_regex_literal(std::string_view text) {
  constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> seatbelt_regex_for_glob(std::string_view pattern, bool subtree) {
  if (pattern.empty()) return std::nullopt;
  std::string out = "^";
  bool is_glob = false;
  size_t brace_depth = 0;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      is_glob = true;
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        if (i + 2 < pattern.size() && pattern[i + 2] == '/') {
          out += "(.*/)?";
          i += 3;
        } else {
          out += ".*";
          i += 2;
        }
        continue;
      }
      out += "[^/]*";
    } else if (c == '?') {
      is_glob = true;
      out += "[^/]";
    } else if (c == '[') {
      is_glob = true;
      size_t close = pattern.find(']', i + 1);
      // A [ with no closing ] is matched literally.
      if (close == std::string_view::npos) {
        out += "\\[";
      } else {
        std::string_view content = pattern.substr(i + 1, close - i - 1);
        out += '[';
        for (size_t k = 0; k < content.size(); ++k) {
          // A leading ! negates the class, while a leading ^ is escaped so it stays a literal
          // caret.
          if (k == 0 && content[k] == '!') {
            out += '^';
          } else if (k == 0 && content[k] == '^') {
            out += "\\^";
          } else if (content[k] == '\\') {
            out += "\\\\";
          } else {
            out += content[k];
          }
        }
        out += ']';
        i = close + 1;
        continue;
      }
    } else if (c == ']') {
      is_glob = true;
      out += "\\]";
    } else if (c == '{') {
      is_glob = true;
      out += '(';
      ++brace_depth;
    } else if (c == ',' && brace_depth > 0) {
      out += '|';
    } else if (c == '}' && brace_depth > 0) {
      out += ')';
      --brace_depth;
    } else if (c == '\\') {
      // A backslash makes the next character literal; a lone trailing backslash matches itself.
      if (i + 1 == pattern.size()) {
        out += "\\\\";
      } else {
        out += escape_regex_literal(pattern.substr(i + 1, 1));
        i += 2;
        continue;
      }
    } else {
      out += escape_regex_literal(pattern.substr(i, 1));
    }
    ++i;
  }
  // Unclosed braces are closed at the end, so "{a,b" becomes (a|b).
  out.append(brace_depth, ')');
  // Only a pattern with no glob character also covers its descendants: "/secret" becomes
  // ^/secret(/.*)?$.
  if (subtree && !is_glob) out += "(/.*)?";
  out += '$';
  return out;
}

std::vector<std::string> unreadable_glob_rules(std::string_view pattern, const FileSystem& fs) {
  std::set<std::string> candidates{std::string(pattern)};
  const size_t first_glob = pattern.find_first_of("*?[\\]{");
  if (first_glob == std::string_view::npos) {
    if (auto normalized = normalize_path_for_sandbox(pattern, fs)) {
      candidates.insert(normalized->to_string_lossy());
    }
  } else if (first_glob > 0) {
    // The literal folder part may lead through links; deny the canonical spelling too.
    size_t base_end = pattern[first_glob - 1] == '/' ? first_glob - 1
                                                     : pattern.rfind('/', first_glob - 1);
    if (base_end != std::string_view::npos && base_end > 0) {
      if (auto base = normalize_path_for_sandbox(pattern.substr(0, base_end), fs)) {
        std::string candidate = base->to_string_lossy();
        candidate += pattern.substr(base_end);
        if (candidate != pattern) candidates.insert(std::move(candidate));
      }
    }
  }

  std::vector<std::string> rules;
  for (const std::string& candidate : candidates) {
    const bool anywhere = names_entry_anywhere(candidate);
    auto expression = seatbelt_regex_for_glob(candidate, true);
    if (!expression) continue;
    if (anywhere) expression->insert(expression->size() - 1, "(/.*)?");
    const std::string quoted = quote_regex(*expression);
    rules.push_back(fmt::format("(deny file-read* (regex #\"{}\"))", quoted));
    rules.push_back(fmt::format("(deny file-write* (regex #\"{}\"))", quoted));
    if (anywhere) continue;
    for (const std::string& ancestor : glob_ancestors(candidate)) {
      auto ancestor_expression = seatbelt_regex_for_glob(ancestor, false);
      if (!ancestor_expression) continue;
      rules.push_back(fmt::format(
          "(deny file-write-unlink (require-all (vnode-type DIRECTORY) (regex #\"{}\")))",
          quote_regex(*ancestor_expression)));
    }
  }
  return rules;
}

// Keeps allowlist order and drops entries that cannot be normalized, such as relative paths,
// logging each one.
UnixDomainSocketPolicy::Restricted UnixDomainSocketPolicy::from_allowlist(
    const std::vector<std::string>& allowlist, const FileSystem& fs) {
  Restricted paths;
  for (const std::string& entry : allowlist) {
    if (auto normalized = normalize_path_for_sandbox(entry, fs)) {
      paths.push_back(std::move(*normalized));
    } else {
      // A clone carries the event's target as its name and the default logger's sinks.
      spdlog::default_logger()->clone("sarvik_sandboxing::seatbelt")->warn(
          "ignoring network.allow_unix_sockets entry because it could not be normalized: {}",
          entry);
    }
  }
  return paths;
}

// AllowAll yields no params. Paths are merged by their text, keeping the first, and numbered in
// text order: ["/b", "/a", "/b"] gives /a as 0 and /b as 1.
std::vector<UnixSocketPathParam> unix_socket_path_params(const ProxyPolicyInputs& inputs) {
  const auto* restricted =
      std::get_if<UnixDomainSocketPolicy::Restricted>(&inputs.unix_domain_socket_policy.value);
  if (!restricted) return {};
  std::map<std::string, AbsolutePathBuf> by_text;
  for (const AbsolutePathBuf& path : *restricted) by_text.try_emplace(path.to_string_lossy(), path);
  std::vector<UnixSocketPathParam> params;
  // params.size() is read before the push, so each index equals the entry's position.
  for (auto& [text, path] : by_text) params.push_back({path, params.size()});
  return params;
}

// AllowAll permits binding and connecting to any unix socket; otherwise both are limited to each
// listed path's subtree, and an empty list yields an empty string, which network_part uses to skip
// its socket block.
std::string unix_socket_policy(const ProxyPolicyInputs& inputs) {
  if (inputs.unix_domain_socket_policy.allows_all()) {
    return "(allow system-socket (socket-domain AF_UNIX))\n"
           "(allow network-bind (local unix-socket))\n"
           "(allow network-outbound (remote unix-socket))\n";
  }
  auto params = unix_socket_path_params(inputs);
  if (params.empty()) return "";
  std::string text = "(allow system-socket (socket-domain AF_UNIX))\n";
  for (const UnixSocketPathParam& param : params) {
    const std::string name = fmt::format("UNIX_SOCKET_PATH_{}", param.index);
    text += fmt::format("(allow network-bind (local unix-socket (subpath (param \"{}\"))))\n",
                        name);
    text += fmt::format(
        "(allow network-outbound (remote unix-socket (subpath (param \"{}\"))))\n", name);
  }
  return text;
}

// Relative input is rejected. The path from fs.canonicalize is preferred; if canonicalization
// fails or its result is not accepted, the absolutized spelling is returned instead, or nullopt if
// even that is not accepted.
std::optional<AbsolutePathBuf> normalize_path_for_sandbox(std::string_view path,
                                                          const FileSystem& fs) {
  if (!path.starts_with('/')) return std::nullopt;
  auto absolute = absolute_path::absolutize(path, fs);
  if (!absolute) return std::nullopt;
  if (auto canonical = fs.canonicalize(*absolute)) {
    if (auto accepted = AbsolutePathBuf::from_absolute_path(*canonical, fs)) return *accepted;
  }
  auto lexical = AbsolutePathBuf::from_absolute_path(*absolute, fs);
  if (!lexical) return std::nullopt;
  return *lexical;
}

// Adds the path to the error text so the caller's message names what failed to normalize.
std::expected<AbsolutePathBuf, std::string> normalize_top_level_alias_for_sandbox(
    const AbsolutePathBuf& path, const FileSystem& fs) {
  auto normalized = AbsolutePathBuf::normalize_system_aliases(path, fs);
  if (!normalized) {
    return std::unexpected(fmt::format("failed to normalize top-level alias for path {}: {}",
                                       path.to_string_lossy(), normalized.error().message));
  }
  return *normalized;
}

// Used as the single root when full-disk read or write access must still exclude unreadable roots.
AbsolutePathBuf root_absolute_path() {
  return *AbsolutePathBuf::from_absolute_path_checked("/");
}

}  // namespace sarvik::sandboxing
