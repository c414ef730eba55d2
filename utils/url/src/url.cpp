/*
 * Parses absolute URLs into their parts and keeps href_ as their serialisation. Url::parse cleans
 * the input, reads the scheme, and cuts off the fragment and then the query. It then takes one of
 * five routes: file, other special schemes, non-special schemes with a "//" authority, non-special
 * schemes with a '/' path, and opaque paths. Hosts go through parse_host and hierarchical paths
 * through parse_path. Each setter and path edit changes the fields and then calls serialize(), and
 * href() and operator== see the change only after that call.
 */
#include "sarvik/url/url.h"

#include <algorithm>

#include "sarvik/url/percent_encoding.h"

namespace sarvik::url {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Besides the ports, this list decides which schemes are special; file is the only special scheme
// without one.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// '|' counts as a drive separator here, and parse_path rewrites it to ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Segments are already percent-encoded when checked, so encoded dots are matched
// case-insensitively.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The path state of the URL Standard over `text` (which holds no "?" or "#" unless a
// setter passed them, when they are encoded like any other byte).
std::string parse_path(std::string_view text, bool special, bool file) {
  std::vector<std::string> segments;
  std::string buffer;
  // Running one step past the end finishes the last segment the same way a separator would.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const bool separator = !end && (text[i] == '/' || (special && text[i] == '\\'));
    if (!end && !separator) {
      buffer += percent_encode(text.substr(i, 1), kPathSet);
      continue;
    }
    if (is_double_dot(buffer)) {
      const bool keeps_drive = file && segments.size() == 1 &&
                               is_normalized_windows_drive_letter(segments[0]);
      // ".." drops the previous segment, except a file drive letter standing alone: "/C:/.." stays
      // "/C:/".
      if (!segments.empty() && !keeps_drive) segments.pop_back();
      // A trailing dot segment leaves the path ending in '/': "a/b/.." gives "/a/".
      if (end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (end) segments.emplace_back();
    } else {
      // Only the first segment is normalised: "c|" becomes "c:".
      if (file && segments.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
      segments.push_back(buffer);
    }
    buffer.clear();
  }
  // The result is never empty: an empty text yields one empty segment, and so "/".
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::string_view message(ParseError e) {
  switch (e) {
    case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
    case ParseError::EmptyHost: return "empty host";
    case ParseError::InvalidPort: return "invalid port number";
    case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter: return "invalid domain character";
    case ParseError::IdnaError: return "invalid international domain name";
  }
  return "";
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::string_view> Url::host_str() const {
  if (host_.text.empty()) return std::nullopt;
  return std::string_view(host_.text);
}

std::optional<uint16_t> Url::port_or_known_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> out;
  if (opaque_path_ || path_.empty()) return out;
  std::string_view rest = std::string_view(path_).substr(1);
  size_t pos = 0;
  while (true) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string_view::npos) {
      out.push_back(rest.substr(pos));
      return out;
    }
    out.push_back(rest.substr(pos, slash - pos));
    pos = slash + 1;
  }
}

std::expected<Url, ParseError> Url::parse(std::string_view raw) {
  // Surrounding controls and spaces go, and tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  std::copy_if(raw.begin(), raw.end(), std::back_inserter(input),
               [](char c) { return c != '\t' && c != '\n' && c != '\r'; });

  if (input.empty() || !is_ascii_alpha(input[0])) {
    return std::unexpected(ParseError::RelativeUrlWithoutBase);
  }
  size_t colon = 1;
  while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' ||
                                  input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') {
    return std::unexpected(ParseError::RelativeUrlWithoutBase);
  }

  Url url;
  url.scheme_ = input.substr(0, colon);
  // The scheme is lower-cased before is_special, so "FILE:" takes the file route.
  std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(), ascii_lower);
  const bool special = url.is_special();
  const bool file = url.scheme_ == "file";
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  std::string_view rest = std::string_view(input).substr(colon + 1);
  // Query and fragment first: neither can hold the other's start.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment_ = percent_encode(rest.substr(hash + 1), kFragmentSet);
    rest = rest.substr(0, hash);
  }

  auto take_query = [&](std::string_view& text) {
    size_t q = text.find('?');
    if (q == std::string_view::npos) return;
    // Special schemes encode the query with their own set.
    url.query_ = percent_encode(text.substr(q + 1), special ? kSpecialQuerySet : kQuerySet);
    text = text.substr(0, q);
  };

  // An authority runs to the first slash (or "?"): userinfo@host:port.
  auto parse_authority = [&](std::string_view text) -> std::expected<std::string_view, ParseError> {
    // The authority ends at a slash or '?'; the rest is returned for query and path.
    size_t end = 0;
    while (end < text.size() && !is_slash(text[end]) && text[end] != '?') ++end;
    std::string_view authority = text.substr(0, end);
    // The last '@' splits, so an earlier '@' stays in the userinfo.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      size_t c = userinfo.find(':');
      url.username_ = percent_encode(userinfo.substr(0, c), kUserinfoSet);
      // A password is kept only if bytes follow the ':': "u:@h" has none.
      if (c != std::string_view::npos && c + 1 < userinfo.size()) {
        url.password_ = percent_encode(userinfo.substr(c + 1), kUserinfoSet);
      }
      authority = authority.substr(at + 1);
      if (authority.empty()) return std::unexpected(ParseError::EmptyHost);
    }
    bool in_brackets = false;
    size_t port_colon = std::string_view::npos;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      // A ':' inside brackets belongs to an IPv6 address, not to the port.
      if (authority[i] == ':' && !in_brackets) {
        port_colon = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, port_colon);
    if (host_text.empty() && (special || port_colon != std::string_view::npos)) {
      return std::unexpected(ParseError::EmptyHost);
    }
    // A non-special authority with nothing in it gets an empty opaque host, which host_kind()
    // reports as None.
    if (!host_text.empty() || port_colon != std::string_view::npos || !special) {
      if (host_text.empty()) {
        url.host_ = Host{HostKind::Opaque, ""};
      } else {
        auto host = parse_host(host_text, special);
        if (!host) return std::unexpected(host.error());
        url.host_ = std::move(*host);
      }
    }
    url.has_authority_ = true;
    if (port_colon != std::string_view::npos) {
      std::string_view port_text = authority.substr(port_colon + 1);
      if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) {
        return std::unexpected(ParseError::InvalidPort);
      }
      if (!port_text.empty()) {
        uint32_t value = 0;
        for (char c : port_text) {
          // Checking after each digit keeps the uint32 from overflowing: "99999" fails on its
          // fifth digit.
          value = value * 10 + (c - '0');
          if (value > 65535) return std::unexpected(ParseError::InvalidPort);
        }
        if (value != default_port(url.scheme_)) url.port_ = static_cast<uint16_t>(value);
      }
    }
    return text.substr(end);
  };

  if (file) {
    // File URLs always serialise with "//", even without a host.
    url.has_authority_ = true;
    take_query(rest);
    std::string_view path_text = rest;
    // One slash starts the path; a second means a host runs to the next slash.
    if (!rest.empty() && is_slash(rest[0])) {
      path_text = rest.substr(1);
      if (!path_text.empty() && is_slash(path_text[0])) {
        std::string_view after = path_text.substr(1);
        size_t end = 0;
        while (end < after.size() && !is_slash(after[end])) ++end;
        std::string_view buffer = after.substr(0, end);
        if (is_windows_drive_letter(buffer)) {
          path_text = after;  // "file://C:/x": the drive starts the path
        } else {
          if (!buffer.empty()) {
            auto host = parse_host(buffer, true);
            if (!host) return std::unexpected(host.error());
            if (host->text != "localhost") url.host_ = std::move(*host);
          }
          path_text = after.substr(end);
          // Drops the slash between host and path, since parse_path adds one before each segment.
          if (!path_text.empty()) path_text.remove_prefix(1);
        }
      }
    }
    url.path_ = parse_path(path_text, true, true);
  } else if (special) {
    size_t skip = 0;
    while (skip < rest.size() && is_slash(rest[skip])) ++skip;
    auto after = parse_authority(rest.substr(skip));
    if (!after) return std::unexpected(after.error());
    std::string_view path_text = *after;
    take_query(path_text);
    // Removes the slash before the path; the query was taken out already.
    if (!path_text.empty()) path_text.remove_prefix(1);
    url.path_ = parse_path(path_text, true, false);
  } else if (rest.starts_with("//")) {
    auto after = parse_authority(rest.substr(2));
    if (!after) return std::unexpected(after.error());
    std::string_view path_text = *after;
    take_query(path_text);
    url.path_ = path_text.empty() ? "" : parse_path(path_text.substr(1), false, false);
  } else if (rest.starts_with('/')) {
    take_query(rest);
    url.path_ = parse_path(rest.substr(1), false, false);
  } else {
    take_query(rest);
    url.opaque_path_ = true;
    // An opaque path is only C0-encoded: "data:text/plain,a b" keeps its space.
    url.path_ = percent_encode(rest, kC0ControlSet);
  }
  url.serialize();
  return url;
}

void Url::serialize() {
  href_ = scheme_ + ":";
  if (has_authority_) {
    href_ += "//";
    // "@" is written whenever a username or password exists.
    if (!username_.empty() || password_) {
      href_ += username_;
      if (password_) href_ += ":" + *password_;
      href_ += '@';
    }
    href_ += host_.text;
    if (port_) href_ += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.starts_with("//")) {
    href_ += "/.";
  }
  href_ += path_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

bool Url::set_host(std::string_view text) {
  if (opaque_path_) return false;
  const bool file = scheme_ == "file";
  // Parsing comes before any field changes, so a failure leaves the URL as it was.
  Host host;
  if (!text.empty()) {
    auto parsed = parse_host(text, is_special());
    if (!parsed) return false;
    host = std::move(*parsed);
  } else if (is_special() && !file) {
    return false;
  }
  if (file && host.text == "localhost") host = Host{};
  host_ = std::move(host);
  has_authority_ = true;
  serialize();
  return true;
}

// A file URL keeps its "//" with an empty host. A non-special URL also loses its authority,
// credentials and port. Other special schemes are left as they are and only serialised again.
void Url::remove_host() {
  if (scheme_ == "file") {
    host_ = Host{};
  } else if (!is_special()) {
    host_ = Host{};
    has_authority_ = false;
    username_.clear();
    password_.reset();
    port_.reset();
  }
  serialize();
}

void Url::set_path(std::string_view text) {
  if (opaque_path_) return;
  const bool special = is_special();
  // One leading separator is removed because parse_path writes a '/' before each segment.
  if (!text.empty() && (text[0] == '/' || (special && text[0] == '\\'))) text.remove_prefix(1);
  path_ = parse_path(text, special, scheme_ == "file");
  if (path_.empty() && special) path_ = "/";
  serialize();
}

void Url::pop_if_empty() {
  // Drops a trailing empty segment: "/a/" becomes "/a", while "/" is left as it is.
  if (opaque_path_ || path_.size() <= 1 || !path_.ends_with('/')) return;
  path_.pop_back();
  serialize();
}

void Url::pop() {
  if (opaque_path_ || path_.empty()) return;
  // Cuts at the last '/': "/a/b" becomes "/a", and "/a" becomes "" and then "/".
  path_.resize(path_.rfind('/'));
  if (path_.empty()) path_ = "/";
  serialize();
}

void Url::push(std::string_view segment) {
  if (opaque_path_) return;
  // A '/' is added only when the path does not already end in one, so pushing onto "/" gives
  // "/seg".
  if (!path_.ends_with('/')) path_ += '/';
  path_ += percent_encode(segment, kPathSegmentSet);
  serialize();
}

void Url::clear_segments() {
  if (opaque_path_) return;
  path_ = "/";
  serialize();
}

}  // namespace sarvik::url
