#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/protocol/models.h"
#include "sarvik/sandboxing/network_proxy.h"

namespace sarvik::sandboxing {

inline constexpr std::string_view kLinuxSandboxArg0 = "sarvik-linux-sandbox";

// The arguments of the Linux sandbox program: both folders, the permission profile as JSON,
// the managed-network context as JSON (or the legacy Landlock switch), "--" and the command.
// Fails with the JSON writer's text when an entry's path cannot be written losslessly.
std::expected<std::vector<std::string>, std::string>
create_linux_sandbox_command_args_for_permission_profile(
    std::vector<std::string> command, const absolute_path::AbsolutePathBuf& command_cwd,
    const protocol::PermissionProfile& permission_profile,
    const absolute_path::AbsolutePathBuf& sandbox_policy_cwd, bool use_legacy_landlock,
    const std::optional<ManagedNetworkSandboxContext>& network_context);

}  // namespace sarvik::sandboxing
