/*
 * Builds the sarvik-linux-sandbox argument list: the policy folder, the command folder and the
 * permission profile as JSON, then an optional network or legacy flag, then "--" and the command
 * words unchanged.
 */
#include "sarvik/sandboxing/landlock.h"

namespace sarvik::sandboxing {

std::expected<std::vector<std::string>, std::string>
create_linux_sandbox_command_args_for_permission_profile(
    std::vector<std::string> command, const absolute_path::AbsolutePathBuf& command_cwd,
    const protocol::PermissionProfile& permission_profile,
    const absolute_path::AbsolutePathBuf& sandbox_policy_cwd, bool use_legacy_landlock,
    const std::optional<ManagedNetworkSandboxContext>& network_context) {
  std::string profile_json;
  // A profile that cannot be written as JSON yields only its error message.
  if (auto written = permission_profile.write_json(profile_json); !written) {
    return std::unexpected(written.error().message);
  }
  std::vector<std::string> args{"--sandbox-policy-cwd", sandbox_policy_cwd.to_string_lossy(),
                                "--command-cwd",        command_cwd.to_string_lossy(),
                                "--permission-profile", std::move(profile_json)};
  // A managed network context takes precedence, so --use-legacy-landlock is not passed when a
  // context is given, even if it was requested.
  if (network_context) {
    args.emplace_back("--managed-network");
    args.push_back(network_context->serialize());
  } else if (use_legacy_landlock) {
    args.emplace_back("--use-legacy-landlock");
  }
  args.emplace_back("--");
  for (std::string& word : command) args.push_back(std::move(word));
  return args;
}

}  // namespace sarvik::sandboxing
