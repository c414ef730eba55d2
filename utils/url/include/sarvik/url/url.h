#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::url {

enum class ParseError {
  RelativeUrlWithoutBase,
  EmptyHost,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  IdnaError,
};
std::string_view message(ParseError e);

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

// The host parser of the URL Standard. `special` selects domain parsing (IDNA, IPv4 forms)
// over the opaque hosts of other schemes. The result is the serialised host: lower-case
// ASCII domain, dotted IPv4, bracketed compressed IPv6.
struct Host {
  HostKind kind = HostKind::None;
  std::string text;
};
std::expected<Host, ParseError> parse_host(std::string_view input, bool special);

// A URL parsed as the URL Standard does without a base, covering the special schemes
// (file, http, https, ws, wss, ftp) and the opaque paths of the others ("data:...").
class Url {
 public:
  static std::expected<Url, ParseError> parse(std::string_view input);

  // The serialisation.
  const std::string& href() const { return href_; }
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  bool has_password() const { return password_.has_value(); }
  const std::optional<std::string>& password() const { return password_; }
  // None for a missing or empty host (a "file:///x" URL has none).
  HostKind host_kind() const { return host_.text.empty() ? HostKind::None : host_.kind; }
  std::optional<std::string_view> host_str() const;
  // A port equal to the scheme's default is not kept.
  std::optional<uint16_t> port() const { return port_; }
  std::optional<uint16_t> port_or_known_default() const;
  // The path as serialised: "/a/b" (or the opaque path of "data:x").
  const std::string& path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // The path without its leading "/", split on every "/": "/" gives {""}, "/a/" {"a", ""}.
  // Empty for an opaque path.
  std::vector<std::string_view> path_segments() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The host as a hierarchical URL's host setter takes it; a "file:" URL drops
  // "localhost". Fails (leaving the URL unchanged) for an invalid host, and for an empty one
  // outside "file:".
  bool set_host(std::string_view host);
  void remove_host();
  // Replaces the path as the path setter does (dot segments resolved, bytes encoded).
  void set_path(std::string_view path);

  // Segment editing for hierarchical URLs (no effect on an opaque path).
  void pop_if_empty();
  void pop();
  // Appends one segment, percent-encoded whole (a "/" inside stays inside the segment).
  void push(std::string_view segment);
  // Leaves the path "/".
  void clear_segments();

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  void serialize();

  std::string scheme_;
  std::string username_;
  std::optional<std::string> password_;
  Host host_;
  bool has_authority_ = false;  // "//" present: host may still be empty
  std::optional<uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace sarvik::url
