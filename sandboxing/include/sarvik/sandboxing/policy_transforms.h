#pragma once

#include <optional>
#include <string_view>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/protocol/models.h"

namespace sarvik::sandboxing {

// `policy` with the additional file-system entries appended (only to a restricted policy;
// entries already present are not repeated).
protocol::FileSystemSandboxPolicy effective_file_system_sandbox_policy(
    const protocol::FileSystemSandboxPolicy& policy,
    const std::optional<protocol::AdditionalPermissionProfile>& additional);

// `profile` with the additional permissions merged in; additional network permissions can
// open the network, never close it.
protocol::PermissionProfile effective_permission_profile(
    const protocol::PermissionProfile& profile,
    const std::optional<protocol::AdditionalPermissionProfile>& additional);

// `profile` with the proxy's CA trust bundle made readable, when there is one.
protocol::PermissionProfile with_managed_mitm_ca_readable_root(
    protocol::PermissionProfile profile,
    const std::optional<absolute_path::AbsolutePathBuf>& bundle_path,
    const absolute_path::AbsolutePathBuf& cwd, const protocol::LocalHost& host = {});

}  // namespace sarvik::sandboxing
