/*
 * Parses a profile text into an ordered list of allow/deny rules and answers access questions
 * against them. read_forms turns the text into nodes, and parse_profile passes each top-level form
 * through Compiler. Compiler first substitutes (param "...") values, then builds a Rule from each
 * allow/deny form: its operation names plus one Filter tree. While compiling, Compiler appends the
 * paths and ports it meets to the Profile's named_paths_ and named_ports_. Profile::evaluate scans
 * the rules from last to first and returns the action of the first rule that matches, and the
 * may_* methods each ask about one fixed operation.
 */
#include "sarvik/sbpl/profile.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "reader.h"

namespace sarvik::sbpl {

using detail::Node;

// Maps each kind to fixed text; the return after the switch is reached only for a value outside
// the listed enumerators.
std::string_view message(ProfileErrorKind kind) {
  switch (kind) {
    case ProfileErrorKind::Syntax: return "profile syntax error";
    case ProfileErrorKind::UnknownParam: return "unknown profile parameter";
    case ProfileErrorKind::UnknownForm: return "unsupported profile form";
    case ProfileErrorKind::UnknownFilter: return "unsupported profile filter";
    case ProfileErrorKind::BadArgument: return "invalid profile argument";
    case ProfileErrorKind::BadRegex: return "invalid regular expression in profile";
    case ProfileErrorKind::UnsupportedVersion: return "unsupported profile version";
  }
  return "profile error";
}

std::string describe(const ProfileError& error) {
  std::string out = "line " + std::to_string(error.line) + ": " + std::string(message(error.kind));
  if (!error.detail.empty()) out += ": " + error.detail;
  return out;
}

// One node of a compiled filter tree; kind decides which fields are read by matches: text for
// paths, the regex source or the socket domain, regex for Regex, vnode for Vnode, any_host and
// port for IP endpoints, children for All, Any, Not and the optional inner filter of unix
// endpoints.
struct Filter {
  enum class Kind {
    Literal, Subpath, Prefix, Regex, PathAncestors, Vnode,
    RemoteIp, LocalIp, RemoteUnix, LocalUnix, SocketDomain,
    All, Any, Not, Never,
  };
  Kind kind = Kind::Never;
  std::string text;
  std::shared_ptr<const RE2> regex;
  VnodeType vnode = VnodeType::Unknown;
  // When false, only loopback endpoints match; set for "*" hosts and for IP filters given no
  // address.
  bool any_host = false;
  std::optional<std::uint16_t> port;  // none: any port
  std::vector<Filter> children;
};

// Operation names are compared with operation_matches.
struct Rule {
  Action action = Action::Deny;
  std::vector<std::string> operations;
  std::optional<Filter> filter;  // none: every target
};

Profile::Profile() = default;
Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

namespace {

// A lone "/" is kept so the root stays the root: "/a/b//" gives "/a/b" and "///" gives "/".
std::string trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Root "/" accepts every absolute path; otherwise the path must equal root or continue with '/':
// root "/a" matches "/a" and "/a/b" but not "/ab".
bool is_subpath(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// "default" matches every operation and a trailing '*' is a prefix wildcard: "file-read*" matches
// "file-read-data"; a lone "*" leaves an empty prefix and so matches every operation.
bool operation_matches(std::string_view rule_op, std::string_view op) {
  if (rule_op == "default" || rule_op == op) return true;
  if (!rule_op.empty() && rule_op.back() == '*') {
    rule_op.remove_suffix(1);
    return op.starts_with(rule_op);
  }
  return false;
}

// Filters that only ever apply to macOS objects (services, sysctls, extensions...). None of
// the questions asked here concerns them, so they never match.
constexpr std::array kMacOnlyFilters = {
    "appleevent-destination", "debug-mode", "device-major", "device-minor", "entitlement-is-present",
    "extension", "extension-class", "fcntl-command", "file-attribute", "file-mode", "fsctl-command",
    "global-name", "global-name-prefix", "global-name-regex", "info-type", "ioctl-command",
    "iokit-connection", "iokit-property", "iokit-registry-entry-class",
    "iokit-registry-entry-class-prefix", "iokit-user-client-class", "ipc-posix-name",
    "ipc-posix-name-prefix", "ipc-posix-name-regex", "kext-bundle-id", "local-name",
    "local-name-prefix", "local-name-regex", "mac-policy-name", "mac-syscall-number",
    "notification-name", "preference-domain", "process-name", "process-path", "require-entitlement",
    "semaphore-owner", "signing-identifier", "socket-protocol", "socket-type", "storage-class",
    "sysctl-name", "sysctl-name-prefix", "sysctl-name-regex", "system-attribute", "target", "uid",
    "xattr", "xattr-prefix", "xattr-regex", "xpc-service-name", "xpc-service-name-prefix",
    "xpc-service-name-regex",
};

// Pairs the vnode-type argument text with its VnodeType; "TTY" shares CharacterDevice with
// "CHARACTER-DEVICE".
struct VnodeName {
  std::string_view name;
  VnodeType type;
};
constexpr std::array kVnodeNames = {
    VnodeName{"REGULAR-FILE", VnodeType::RegularFile},
    VnodeName{"DIRECTORY", VnodeType::Directory},
    VnodeName{"SYMLINK", VnodeType::Symlink},
    VnodeName{"CHARACTER-DEVICE", VnodeType::CharacterDevice},
    VnodeName{"BLOCK-DEVICE", VnodeType::BlockDevice},
    VnodeName{"FIFO", VnodeType::Fifo},
    VnodeName{"SOCKET", VnodeType::Socket},
    VnodeName{"TTY", VnodeType::CharacterDevice},
};

// Holds references into the Profile being built, so named_ and ports_ grow as filters compile and
// must outlive the Compiler. resolve_params has to run on a form before form(): an unresolved
// (param ...) inside a filter would reach compile as a filter named "param" and fail as
// UnknownFilter.
class Compiler {
 public:
  Compiler(const Params& params, std::vector<NamedPath>& named, std::vector<std::uint16_t>& ports)
      : params_(params), named_(named), ports_(ports) {}

  // Walks lists recursively and replaces each (param "NAME") node in place by a String node
  // holding the value; symbols, strings and numbers are left as they are, and the first error
  // stops the walk.
  std::expected<void, ProfileError> resolve_params(Node& node) {
    if (node.type != Node::Type::List) return {};
    if (!node.items.empty() && node.items[0].type == Node::Type::Symbol &&
        node.items[0].text == "param") {
      if (node.items.size() != 2 || node.items[1].type != Node::Type::String) {
        return fail(ProfileErrorKind::BadArgument, "param takes one string", node);
      }
      auto found = params_.find(node.items[1].text);
      if (found == params_.end()) return fail(ProfileErrorKind::UnknownParam, node.items[1].text, node);
      // The replacement keeps the param's line so later errors still point at it.
      node = Node{Node::Type::String, found->second, {}, node.line};
      return {};
    }
    for (auto& item : node.items) {
      if (auto resolved = resolve_params(item); !resolved) return resolved;
    }
    return {};
  }

  // Returns nullopt for forms that produce no rule (version, debug) and a Rule for allow or deny.
  std::expected<std::optional<Rule>, ProfileError> form(const Node& node) {
    if (node.type != Node::Type::List || node.items.empty() ||
        node.items[0].type != Node::Type::Symbol) {
      return fail(ProfileErrorKind::Syntax, "a top-level form must be a list", node);
    }
    const std::string& head = node.items[0].text;
    if (head == "version") {
      // Only version 1 is accepted; a Number node keeps its digits in text, so (version 1) passes.
      // The detail is the given version text, or empty when none was given.
      if (node.items.size() != 2 || node.items[1].text != "1") {
        return fail(ProfileErrorKind::UnsupportedVersion,
                    node.items.size() > 1 ? node.items[1].text : "", node);
      }
      return std::nullopt;
    }
    if (head == "debug") return std::nullopt;  // logging switch, no effect on decisions
    if (head != "allow" && head != "deny") return fail(ProfileErrorKind::UnknownForm, head, node);
    return rule(node, head == "allow" ? Action::Allow : Action::Deny);
  }

 private:
  std::unexpected<ProfileError> fail(ProfileErrorKind kind, std::string detail, const Node& at) {
    return std::unexpected(ProfileError{kind, std::move(detail), at.line});
  }

  // Operation symbols must come before every filter, and "with" lists are skipped. No filter
  // leaves rule.filter empty so the rule covers every target, and several are joined under Any:
  // (allow file-read* (subpath "/a") (literal "/b")) matches either path.
  std::expected<std::optional<Rule>, ProfileError> rule(const Node& node, Action action) {
    Rule rule{action, {}, std::nullopt};
    std::vector<Filter> filters;
    for (std::size_t i = 1; i < node.items.size(); ++i) {
      const Node& item = node.items[i];
      if (item.type == Node::Type::Symbol) {
        if (!filters.empty()) return fail(ProfileErrorKind::BadArgument, "operation after filter", item);
        rule.operations.push_back(item.text);
        continue;
      }
      if (item.type != Node::Type::List || item.items.empty() ||
          item.items[0].type != Node::Type::Symbol) {
        return fail(ProfileErrorKind::BadArgument, "expected an operation or a filter", item);
      }
      if (item.items[0].text == "with") continue;  // report/no-report modifiers
      // restricts is true for deny rules and is stored with every named path the filter records.
      auto filter = compile(item, action == Action::Deny);
      if (!filter) return std::unexpected(filter.error());
      filters.push_back(std::move(*filter));
    }
    if (rule.operations.empty()) return fail(ProfileErrorKind::BadArgument, "rule without operation", node);
    if (filters.size() == 1) {
      rule.filter = std::move(filters.front());
    } else if (!filters.empty()) {  // several filters side by side: any of them
      rule.filter = Filter{.kind = Filter::Kind::Any, .children = std::move(filters)};
    }
    return rule;
  }

  // Requires exactly one string starting with '/' and trims trailing slashes: "/tmp/" becomes
  // "/tmp".
  std::expected<std::string, ProfileError> path_argument(const Node& node) {
    if (node.items.size() != 2 || node.items[1].type != Node::Type::String) {
      return fail(ProfileErrorKind::BadArgument, node.items[0].text + " takes one path", node);
    }
    const std::string& path = node.items[1].text;
    if (path.empty() || path.front() != '/') {
      return fail(ProfileErrorKind::BadArgument, "path is not absolute: " + path, node);
    }
    return trim_trailing_slashes(path);
  }

  // Dispatches on the filter name, recursing for require-all, require-any, require-not and unix
  // endpoints. Names listed in kMacOnlyFilters compile to Never, and any other unknown name fails.
  std::expected<Filter, ProfileError> compile(const Node& node, bool restricts) {
    if (node.type != Node::Type::List || node.items.empty() ||
        node.items[0].type != Node::Type::Symbol) {
      return fail(ProfileErrorKind::BadArgument, "expected a filter", node);
    }
    const std::string& name = node.items[0].text;
    // "path" compiles exactly like "literal"; path-ancestors is the only path filter that records
    // no named path.
    if (name == "literal" || name == "path" || name == "subpath" || name == "prefix" ||
        name == "path-ancestors") {
      auto path = path_argument(node);
      if (!path) return std::unexpected(path.error());
      Filter f;
      f.text = *path;
      if (name == "subpath") {
        f.kind = Filter::Kind::Subpath;
        named_.push_back({NamedPath::Kind::Subpath, f.text, restricts});
      } else if (name == "prefix") {
        f.kind = Filter::Kind::Prefix;
        // path_argument has already checked that the path is absolute, but the untrimmed text is
        // kept: prefix "/tmp/" does not match "/tmpx".
        f.text = node.items[1].text;  // a string prefix keeps its trailing slash
        named_.push_back({NamedPath::Kind::Prefix, f.text, restricts});
      } else if (name == "path-ancestors") {
        f.kind = Filter::Kind::PathAncestors;
      } else {
        f.kind = Filter::Kind::Literal;
        named_.push_back({NamedPath::Kind::Literal, f.text, restricts});
      }
      return f;
    }
    // Accepts a plain string or a #"..." literal; Latin-1 treats each byte as one character, and
    // the shared_ptr lets copies of the Filter share one compiled RE2.
    if (name == "regex") {
      if (node.items.size() != 2 ||
          (node.items[1].type != Node::Type::String && node.items[1].type != Node::Type::Regex)) {
        return fail(ProfileErrorKind::BadArgument, "regex takes one pattern", node);
      }
      RE2::Options options;
      options.set_encoding(RE2::Options::EncodingLatin1);  // paths are bytes
      options.set_log_errors(false);
      auto regex = std::make_shared<const RE2>(node.items[1].text, options);
      if (!regex->ok()) return fail(ProfileErrorKind::BadRegex, node.items[1].text, node);
      named_.push_back({NamedPath::Kind::Regex, node.items[1].text, restricts});
      return Filter{.kind = Filter::Kind::Regex, .text = node.items[1].text, .regex = std::move(regex)};
    }
    // Compares the argument's text exactly against kVnodeNames, whatever the node type.
    if (name == "vnode-type") {
      if (node.items.size() != 2) return fail(ProfileErrorKind::BadArgument, "vnode-type", node);
      for (const auto& v : kVnodeNames) {
        if (node.items[1].text == v.name) return Filter{.kind = Filter::Kind::Vnode, .vnode = v.type};
      }
      return fail(ProfileErrorKind::BadArgument, "vnode-type " + node.items[1].text, node);
    }
    // An empty require-all matches every request (all_of over nothing is true), and an empty
    // require-any matches none.
    if (name == "require-all" || name == "require-any") {
      Filter f{.kind = name == "require-all" ? Filter::Kind::All : Filter::Kind::Any};
      for (std::size_t i = 1; i < node.items.size(); ++i) {
        auto child = compile(node.items[i], restricts);
        if (!child) return child;
        f.children.push_back(std::move(*child));
      }
      return f;
    }
    if (name == "require-not") {
      if (node.items.size() != 2) return fail(ProfileErrorKind::BadArgument, "require-not takes one filter", node);
      // The child is compiled with restricts inverted, so paths under a negation are recorded with
      // the opposite flag.
      auto child = compile(node.items[1], !restricts);
      if (!child) return child;
      return Filter{.kind = Filter::Kind::Not, .children = {std::move(*child)}};
    }
    if (name == "remote" || name == "local") return endpoint(node, name == "remote", restricts);
    if (name == "socket-domain") {
      if (node.items.size() != 2) return fail(ProfileErrorKind::BadArgument, "socket-domain", node);
      // The domain text is later compared exactly with the request's socket_domain.
      return Filter{.kind = Filter::Kind::SocketDomain, .text = node.items[1].text};
    }
    if (std::ranges::find(kMacOnlyFilters, name) != kMacOnlyFilters.end()) {
      return Filter{.kind = Filter::Kind::Never, .text = name};
    }
    return fail(ProfileErrorKind::UnknownFilter, name, node);
  }

  // (remote ip "localhost:8080"), (local ip "*:*"), (remote unix-socket [FILTER]),
  // (remote tcp ...), (remote udp ...).
  std::expected<Filter, ProfileError> endpoint(const Node& node, bool remote, bool restricts) {
    // Unix kinds take at most one inner filter, which is applied to the socket path. IP kinds take
    // either no address (any host, any port) or one "host:port" string: "localhost:8080" sets port
    // 8080 and records it in ports_, and "*:*" means any host and any port. Host "localhost"
    // leaves any_host false, so only loopback endpoints match.
    if (node.items.size() < 2 || node.items[1].type != Node::Type::Symbol) {
      return fail(ProfileErrorKind::BadArgument, node.items[0].text + " needs a kind", node);
    }
    const std::string& kind = node.items[1].text;
    if (kind == "unix-socket" || kind == "unix") {
      Filter f{.kind = remote ? Filter::Kind::RemoteUnix : Filter::Kind::LocalUnix};
      if (node.items.size() > 3) return fail(ProfileErrorKind::BadArgument, "unix-socket takes one filter", node);
      if (node.items.size() == 3) {
        auto inner = compile(node.items[2], restricts);
        if (!inner) return inner;
        f.children.push_back(std::move(*inner));
      }
      return f;
    }
    bool tcp_like = kind == "ip" || kind == "ip4" || kind == "ip6" || kind == "tcp" ||
                    kind == "tcp4" || kind == "tcp6";
    bool udp_like = kind == "udp" || kind == "udp4" || kind == "udp6";
    if (!tcp_like && !udp_like) return fail(ProfileErrorKind::BadArgument, "address kind " + kind, node);
    Filter f{.kind = remote ? Filter::Kind::RemoteIp : Filter::Kind::LocalIp};
    if (node.items.size() == 2) {
      f.any_host = true;
    } else {
      if (node.items.size() != 3 || node.items[2].type != Node::Type::String) {
        return fail(ProfileErrorKind::BadArgument, "address must be \"host:port\"", node);
      }
      const std::string& address = node.items[2].text;
      // The split is at the last colon, so everything before it is the host.
      auto colon = address.rfind(':');
      if (colon == std::string::npos) return fail(ProfileErrorKind::BadArgument, "address " + address, node);
      std::string_view host(address.data(), colon);
      std::string_view port(address.data() + colon + 1, address.size() - colon - 1);
      if (host == "*") {
        f.any_host = true;
      } else if (host != "localhost") {  // the language knows only these two hosts
        return fail(ProfileErrorKind::BadArgument, "address host " + std::string(host), node);
      }
      if (port != "*") {
        std::uint16_t value = 0;
        // from_chars into uint16_t rejects out-of-range values such as "70000", and the end check
        // rejects trailing text such as "80x".
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size()) {
          return fail(ProfileErrorKind::BadArgument, "address port " + std::string(port), node);
        }
        f.port = value;
        ports_.push_back(value);
      }
    }
    // A UDP port has already been pushed to ports_ by this point, even though the filter becomes
    // Never.
    if (udp_like) f.kind = Filter::Kind::Never;  // every question asked here is about TCP
    return f;
  }

  const Params& params_;
  std::vector<NamedPath>& named_;
  std::vector<std::uint16_t>& ports_;
};

// Evaluates a filter tree recursively against one request. Path filters need a request path:
// Literal, Subpath and PathAncestors compare against the trimmed path, while Prefix and Regex see
// it raw.
bool matches(const Filter& f, const Request& r) {
  using K = Filter::Kind;
  switch (f.kind) {
    case K::Literal: return r.path && trim_trailing_slashes(*r.path) == f.text;
    case K::Subpath: return r.path && is_subpath(trim_trailing_slashes(*r.path), f.text);
    case K::Prefix: return r.path && r.path->starts_with(f.text);
    case K::PathAncestors: {
      if (!r.path) return false;
      // The arguments are reversed, so this matches when the request path is the filter path or
      // one of its ancestors: filter "/a/b/c" matches requests "/a/b", "/a" and "/".
      return is_subpath(f.text, trim_trailing_slashes(*r.path));
    }
    // PartialMatch succeeds on a match anywhere in the path unless the pattern anchors itself.
    case K::Regex: return r.path && RE2::PartialMatch(*r.path, *f.regex);
    // A request with an unknown vnode type never matches a vnode-type filter.
    case K::Vnode: return r.vnode != VnodeType::Unknown && r.vnode == f.vnode;
    case K::RemoteIp:
    case K::LocalIp: {
      const auto& endpoint = f.kind == K::RemoteIp ? r.remote : r.local;
      if (!endpoint) return false;
      // A localhost filter needs a loopback endpoint; an empty port matches any port.
      if (!f.any_host && !endpoint->loopback) return false;
      return !f.port || *f.port == endpoint->port;
    }
    case K::RemoteUnix:
    case K::LocalUnix:
      if (!r.unix_socket || !r.path) return false;
      // The inner filter is tested against the same request, so its path filters see the socket
      // path.
      return f.children.empty() || matches(f.children.front(), r);
    case K::SocketDomain: return r.socket_domain && *r.socket_domain == f.text;
    case K::All:
      return std::ranges::all_of(f.children, [&](const Filter& c) { return matches(c, r); });
    case K::Any:
      return std::ranges::any_of(f.children, [&](const Filter& c) { return matches(c, r); });
    // Not always has exactly one child as built by compile.
    case K::Not: return !matches(f.children.front(), r);
    case K::Never: return false;
  }
  return false;
}

}  // namespace

// All forms are read before any is compiled, so a syntax error anywhere stops parsing before
// compilation starts. After that, forms are resolved and compiled in text order and the first
// error is returned. Rules are kept in text order because evaluate depends on it.
std::expected<Profile, ProfileError> parse_profile(std::string_view text, const Params& params) {
  auto forms = detail::read_forms(text);
  if (!forms) return std::unexpected(forms.error());
  Profile profile;
  Compiler compiler(params, profile.named_paths_, profile.named_ports_);
  for (auto& node : *forms) {
    if (auto resolved = compiler.resolve_params(node); !resolved) return std::unexpected(resolved.error());
    auto rule = compiler.form(node);
    if (!rule) return std::unexpected(rule.error());
    if (*rule) profile.rules_.push_back(std::move(**rule));
  }
  return profile;
}

// The last matching rule wins and no match means Deny. Example: with (deny default) then (allow
// file-read* (subpath "/usr")), reading "/usr/lib" hits the allow rule first when scanning
// backwards and gives Allow, while "/etc" only reaches deny default and gives Deny.
Action Profile::evaluate(const Request& request) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    bool op = std::ranges::any_of(it->operations, [&](const std::string& rule_op) {
      return operation_matches(rule_op, request.operation);
    });
    if (op && (!it->filter || matches(*it->filter, request))) return it->action;
  }
  return Action::Deny;
}

bool Profile::may_read(std::string_view path, VnodeType vnode) const {
  // The operation is file-read-data, so rules naming it, a matching wildcard such as "file-read*",
  // or "default" apply.
  return evaluate({.operation = "file-read-data", .path = path, .vnode = vnode}) == Action::Allow;
}

bool Profile::may_write(std::string_view path, VnodeType vnode) const {
  return evaluate({.operation = "file-write-data", .path = path, .vnode = vnode}) == Action::Allow;
}

// The host is reduced to a loopback flag, so a non-loopback host only matches IP filters with
// any_host.
bool Profile::may_connect_tcp(std::string_view host, std::uint16_t port) const {
  IpEndpoint remote{is_loopback_host(host), port};
  return evaluate({.operation = "network-outbound", .remote = remote}) == Action::Allow;
}

bool Profile::may_bind_tcp(std::string_view host, std::uint16_t port) const {
  IpEndpoint local{is_loopback_host(host), port};
  return evaluate({.operation = "network-bind", .local = local}) == Action::Allow;
}

// The socket path is passed as the request path, so both path filters inside (remote unix-socket
// ...) and bare path filters in network-outbound rules can match it.
bool Profile::may_connect_unix(std::string_view socket_path) const {
  return evaluate({.operation = "network-outbound", .path = socket_path, .unix_socket = true}) ==
         Action::Allow;
}

bool Profile::may_create_socket(std::string_view domain) const {
  return evaluate({.operation = "system-socket", .socket_domain = domain}) == Action::Allow;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Nine is the length of "localhost", so only hosts of that length are lowercased and compared.
  if (host.size() == 9) {
    std::string lower(host);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "localhost") return true;
  }
  if (host == "::1") return true;
  // 127.0.0.0/8 in dotted-quad form.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  // Each dot-separated part must be a non-empty decimal with no sign, so "127..0.1" fails on its
  // empty part.
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Recovers a literal absolute path from a regex anchored with '^' that holds only plain characters
// and escaped punctuation, followed by "$" for one path or "(/.*)?$" for a subtree.
// "^/tmp/a\.txt$" gives "/tmp/a.txt" with subtree false, and "^/var(/.*)?$" gives "/var" with
// subtree true. *subtree is written only on success and may be null.
std::optional<std::string> regex_literal_path(std::string_view regex, bool* subtree) {
  if (!regex.starts_with('^')) return std::nullopt;
  std::string path;
  std::size_t i = 1;
  constexpr std::string_view kMeta = ".[]()*+?{}|^$";
  for (; i < regex.size(); ++i) {
    char c = regex[i];
    if (c == '\\') {
      if (i + 1 >= regex.size()) return std::nullopt;
      char e = regex[i + 1];
      // Escaped letters and digits are character classes or backreferences rather than literal
      // characters, so they end the attempt.
      if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) return std::nullopt;
      path += e;
      ++i;
      continue;
    }
    // The first unescaped metacharacter ends the literal part; the remainder must be one of the
    // two accepted tails.
    if (kMeta.find(c) != std::string_view::npos) break;
    path += c;
  }
  std::string_view rest = regex.substr(i);
  bool below = false;
  if (rest == "(/.*)?$") {
    below = true;
  } else if (rest != "$") {
    return std::nullopt;
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (subtree) *subtree = below;
  return trim_trailing_slashes(path);
}

}  // namespace sarvik::sbpl
