#pragma once

// The user's secret locations (credentials, browser profiles, keychains, the application's
// own folders) that a sandboxed command may not read, and the grants that would reopen them.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/protocol/permissions.h"

namespace sarvik::sandboxd {

using absolute_path::AbsolutePathBuf;

// Below each home folder, in this order.
inline constexpr std::array<std::string_view, 25> kHomeSecretPaths{
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".config/gcloud",
    ".config/gh",
    ".config/op",
    ".netrc",
    ".docker/config.json",
    ".kube",
    ".git-credentials",
    ".config/git/credentials",
    ".npmrc",
    ".pypirc",
    ".password-store",
    ".sarvik/auth.json",
    ".claude/.credentials.json",
    ".mozilla",
    ".config/google-chrome",
    ".config/chromium",
    ".config/BraveSoftware",
    ".config/microsoft-edge",
    ".config/Vantor",
    ".config/vantor-browser",
    ".vantor/browser-control",
};

// Keychains, cookies and browser data of the macOS layout, after the list above.
inline constexpr std::array<std::string_view, 10> kHomeLibrarySecretPaths{
    "Library/Keychains",
    "Library/Cookies",
    "Library/Application Support/Google",
    "Library/Application Support/BraveSoftware",
    "Library/Application Support/Microsoft Edge",
    "Library/Application Support/Arc",
    "Library/Application Support/Firefox",
    "Library/Application Support/Chromium",
    "Library/Application Support/Vantor",
    "Library/Application Support/vantor-browser",
};

inline constexpr std::string_view kBrowserControlFolder = ".vantor/browser-control";

// HOME when absolute, then the account's home unless it is the same; relative or empty
// texts are left out.
std::vector<AbsolutePathBuf> home_list(std::optional<std::string_view> home_env,
                                       std::optional<std::string_view> account);
// home_list of this process, computed once.
const std::vector<AbsolutePathBuf>& secret_homes();
// The user database's home folder of the current user.
std::optional<std::string> account_home();

// Makes each home's browser-control socket folder (mode 0700) when it is not a folder yet;
// failures are warnings.
void ensure_browser_control_socket_homes(std::span<const AbsolutePathBuf> homes);

// Every secret location that exists below the homes, links resolved, sorted, unique.
std::vector<AbsolutePathBuf> secret_read_deny_paths(std::span<const AbsolutePathBuf> homes);

// The deepest ancestor that resolves, resolved, with the rest appended as written.
AbsolutePathBuf canonical_path(const AbsolutePathBuf& path);

// Whether a grant on `path` (whose canonical form is `canonical`) lies at or below a secret
// location; logs the dropped grant.
bool reopens_a_secret(protocol::FileSystemAccessMode access, const AbsolutePathBuf& path,
                      const AbsolutePathBuf& canonical, std::span<const AbsolutePathBuf> secrets);

// The entries without the grants that would reopen a secret location; surviving read grants
// name their canonical path.
std::vector<protocol::FileSystemSandboxEntry> grants_confined_to_non_secret_paths(
    std::vector<protocol::FileSystemSandboxEntry> entries, std::span<const AbsolutePathBuf> secrets,
    const AbsolutePathBuf& sandbox_policy_cwd);

}  // namespace sarvik::sandboxd
