/*
 * Adds the daemon's own seatbelt rules to a command line built by the sandbox manager. Rule text
 * is appended to the profile argument that follows the first "-p". Paths reach the profile as "-D"
 * parameters inserted just before the first "--", and the profile refers to them by name. With no
 * "-p" nothing changes; with no "--" only the two fixed rule blocks are added.
 */
#include "backend/seatbelt_additions.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "sarvik/text/utf8.h"

namespace sarvik::sandboxd {
namespace {

constexpr std::string_view kLaunchDaemonRules =
    "(deny network-outbound (remote unix-socket (regex "
    "#\"^/private/(tmp|var/run)/com\\.apple\\.launchd\\.[^/]+/Listeners$\")))\n"
    "(deny file-write* (regex #\"^/private/(tmp|var/run)/com\\.apple\\.launchd\\.[^/]+(/.*)?$\"))\n";

constexpr std::string_view kBrowserAutomationRules =
    "(deny file-read* file-write* (regex #\"/\\.agent-browser(/.*)?$\"))\n"
    "(deny network-outbound (remote unix-socket (regex #\"/\\.agent-browser(/.*)?$\")))\n";

constexpr std::string_view kSshParam = "VANTOR_SSH_AUTH_SOCK_";
constexpr std::string_view kSecretParam = "VANTOR_SECRET_PATH_";

// Index of the profile text (the element after the first "-p"), if there is one.
std::optional<size_t> profile_index(const std::vector<std::string>& command) {
  // A "-p" that is the last element has no profile text after it and counts as absent.
  const auto flag = std::ranges::find(command, "-p");
  if (flag == command.end() || flag + 1 == command.end()) return std::nullopt;
  return static_cast<size_t>(flag - command.begin()) + 1;
}

std::optional<size_t> separator_index(const std::vector<std::string>& command) {
  const auto separator = std::ranges::find(command, "--");
  if (separator == command.end()) return std::nullopt;
  return static_cast<size_t>(separator - command.begin());
}

// "-DNAME{i}=value" for each value, inserted before the separator in order.
void insert_params(std::vector<std::string>& command, size_t separator, std::string_view name,
                   const std::vector<std::string>& values) {
  std::vector<std::string> params;
  params.reserve(values.size());
  // With name VANTOR_SECRET_PATH_ and values {"/a", "/b"}, this inserts
  // "-DVANTOR_SECRET_PATH_0=/a" and then "-DVANTOR_SECRET_PATH_1=/b", so the numbers match the
  // ones param_filters writes.
  for (size_t i = 0; i < values.size(); ++i) params.push_back(fmt::format("-D{}{}={}", name, i, values[i]));
  command.insert(command.begin() + static_cast<std::ptrdiff_t>(separator), params.begin(), params.end());
}

// One filter per parameter, each `fmt::format(filter, name, i)`.
std::string param_filters(std::string_view filter, std::string_view name, size_t count) {
  std::string out;
  // The filter takes two placeholders, name then index; a count of zero yields an empty text.
  for (size_t i = 0; i < count; ++i) out += fmt::format(fmt::runtime(filter), name, i);
  return out;
}

}  // namespace

std::vector<std::string> ssh_agent_socket_paths(const std::string& socket) {
  std::vector<std::string> paths{socket};
  std::string folder = socket;
  // For "/tmp/a/sock" the list becomes "/tmp/a/sock", "/tmp/a", "/tmp". The loop stops when the
  // last slash is at index zero, so the root is never added.
  while (true) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.resize(slash);
    paths.push_back(folder);
  }
  return paths;
}

std::optional<std::string> ssh_agent_socket_from_env() {
  const char* value = std::getenv("SSH_AUTH_SOCK");
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string path = value;
  // realpath fails for a socket that does not exist, and the text is then kept as written. path is
  // never empty here because its first character was already checked.
  if (char* real = ::realpath(value, nullptr)) {
    path = real;
    std::free(real);
  }
  // A relative name would make a profile that the launcher refuses for every command.
  if (path.front() != '/') return std::nullopt;
  return path;
}

void add_daemon_sandbox_rules(std::vector<std::string>& command, const std::optional<std::string>& ssh_socket,
                              const std::vector<absolute_path::AbsolutePathBuf>& secrets) {
  const std::optional<size_t> profile = profile_index(command);
  if (!profile) return;
  command[*profile] += "\n";
  command[*profile] += kLaunchDaemonRules;

  // Connections are denied only to parameter 0, the socket itself. Writes are denied on every
  // parameter: the socket and each folder above it.
  if (auto separator = separator_index(command); separator && ssh_socket) {
    std::vector<std::string> values;
    for (auto& path : ssh_agent_socket_paths(*ssh_socket)) values.push_back(text::to_utf8_lossy(path));
    insert_params(command, *separator, kSshParam, values);
    command[*profile] += fmt::format("(deny network-outbound (remote unix-socket (literal (param \"{}0\"))))\n", kSshParam);
    command[*profile] += fmt::format("(deny file-write*{})\n",
                                     param_filters(" (literal (param \"{}{}\"))", kSshParam, values.size()));
  }

  // The separator is looked up again because the SSH parameters were inserted before it and moved
  // it.
  if (auto separator = separator_index(command); separator && !secrets.empty()) {
    std::vector<std::string> values;
    for (const auto& secret : secrets) values.push_back(secret.to_string_lossy());
    insert_params(command, *separator, kSecretParam, values);
    // Each secret location may have its own metadata read, and connecting to any unix socket
    // inside it is denied.
    command[*profile] += fmt::format(
        "\n(allow file-read-metadata{})\n(deny network-outbound{})\n",
        param_filters(" (literal (param \"{}{}\"))", kSecretParam, values.size()),
        param_filters(" (remote unix-socket (subpath (param \"{}{}\")))", kSecretParam, values.size()));
  }

  command[*profile] += "\n";
  command[*profile] += kBrowserAutomationRules;
}

}  // namespace sarvik::sandboxd
