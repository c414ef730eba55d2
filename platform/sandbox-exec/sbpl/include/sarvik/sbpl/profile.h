#pragma once

// A reader and evaluator for sandbox profiles written in the Seatbelt profile language:
// `(version 1)`, `(allow|deny OPERATION... FILTER...)`, string and `#"..."` regex literals,
// `(param "NAME")` resolved against the -D parameters. Rules are checked the Seatbelt way:
// the last rule whose operation and filters match decides.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::sbpl {

enum class ProfileErrorKind {
  Syntax,           // unbalanced parentheses, unterminated string, stray token
  UnknownParam,     // (param "X") without a matching -D
  UnknownForm,      // a top-level form other than version/allow/deny/debug
  UnknownFilter,    // a filter this reader does not know
  BadArgument,      // a filter or form with arguments of the wrong shape
  BadRegex,         // a regular expression that does not compile
  UnsupportedVersion,
};
std::string_view message(ProfileErrorKind kind);

struct ProfileError {
  ProfileErrorKind kind;
  std::string detail;  // the offending name or text
  std::size_t line = 0;
  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};
// "line 3: unknown profile parameter: WRITABLE_ROOT_0"
std::string describe(const ProfileError& error);

using Params = std::map<std::string, std::string, std::less<>>;

enum class Action { Allow, Deny };

enum class VnodeType {
  Unknown,  // not looked at, or the path does not exist: vnode-type filters do not match
  RegularFile,
  Directory,
  Symlink,
  CharacterDevice,
  BlockDevice,
  Fifo,
  Socket,
};

// One TCP/UDP endpoint as the ip filters see it.
struct IpEndpoint {
  bool loopback = true;
  std::uint16_t port = 0;
};

// One access to decide. Only the members an operation needs are set.
struct Request {
  std::string_view operation;           // "file-read-data", "network-outbound", ...
  std::optional<std::string_view> path = std::nullopt;  // file path, or the Unix socket path of a socket op
  VnodeType vnode = VnodeType::Unknown;
  bool unix_socket = false;              // path names a Unix socket peer
  std::optional<IpEndpoint> remote = std::nullopt;  // network-outbound to an address
  std::optional<IpEndpoint> local = std::nullopt;   // network-bind / network-inbound on an address
  std::optional<std::string_view> socket_domain = std::nullopt;  // system-socket: "AF_UNIX", "AF_INET", ...
};

// A path that a path filter names, after parameters are resolved.
struct NamedPath {
  enum class Kind { Literal, Subpath, Prefix, Regex };
  Kind kind;
  std::string text;  // the path, or the regex source for Kind::Regex
  bool in_deny_rule = false;
  friend bool operator==(const NamedPath&, const NamedPath&) = default;
};

struct Rule;

class Profile {
 public:
  Profile(Profile&&) noexcept;
  Profile& operator=(Profile&&) noexcept;
  ~Profile();

  Action evaluate(const Request& request) const;

  // The questions a sandbox needs answered.
  bool may_read(std::string_view path, VnodeType vnode = VnodeType::Unknown) const;
  bool may_write(std::string_view path, VnodeType vnode = VnodeType::Unknown) const;
  // host: "localhost", "127.0.0.1", "::1" (loopback) or any other address.
  bool may_connect_tcp(std::string_view host, std::uint16_t port) const;
  bool may_bind_tcp(std::string_view host, std::uint16_t port) const;
  bool may_connect_unix(std::string_view socket_path) const;
  bool may_create_socket(std::string_view domain) const;

  // Every path and regex the path filters name, in profile order, duplicates kept.
  const std::vector<NamedPath>& named_paths() const { return named_paths_; }
  // Every port an ip filter names explicitly, in profile order, duplicates kept.
  const std::vector<std::uint16_t>& named_ports() const { return named_ports_; }

 private:
  friend std::expected<Profile, ProfileError> parse_profile(std::string_view, const Params&);
  Profile();
  std::vector<Rule> rules_;
  std::vector<NamedPath> named_paths_;
  std::vector<std::uint16_t> named_ports_;
};

std::expected<Profile, ProfileError> parse_profile(std::string_view text, const Params& params);

// When the regex matches exactly one path, or one path and everything below it
// ("^/w/\.git(/.*)?$"), that path; otherwise nothing.
std::optional<std::string> regex_literal_path(std::string_view regex, bool* subtree = nullptr);

// Whether the host text names the loopback interface ("localhost", 127.0.0.0/8, ::1).
bool is_loopback_host(std::string_view host);

}  // namespace sarvik::sbpl
