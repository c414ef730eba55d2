/*
 * Turns a sandbox transform request into the final command line for the chosen sandbox type.
 * SandboxManager::transform merges additional permissions into the profile, resolves the command
 * and policy folders, then wraps the argv in sandbox-exec or sarvik-linux-sandbox arguments,
 * passes it through, or fails, depending on the type. The returned request carries the profile
 * that is actually enforced. Failures are SandboxTransformError values, which message() renders as
 * text.
 */
#include "sarvik/sandboxing/manager.h"

#include <fmt/format.h>

#include "sarvik/sandboxing/landlock.h"
#include "sarvik/sandboxing/policy_transforms.h"
#include "sarvik/sandboxing/seatbelt.h"
#include "sarvik/text/utf8.h"

namespace sarvik::sandboxing {
namespace {

using Kind = SandboxTransformError::Kind;
using absolute_path::AbsolutePathBuf;

// Takes detail before uri so most callers can leave out the URI; the error itself is built as
// kind, uri, detail.
std::unexpected<SandboxTransformError> fail(Kind kind, std::string detail = {},
                                            std::string uri = {}) {
  return std::unexpected(SandboxTransformError{kind, std::move(uri), std::move(detail)});
}

// The two folders as absolute paths, plus the effective profile with the proxy CA bundle made
// readable relative to the policy folder.
struct ResolvedFolders {
  AbsolutePathBuf cwd;
  AbsolutePathBuf sandbox_policy_cwd;
  protocol::PermissionProfile enforced_profile;
};

// Last path component, ignoring trailing slashes: "/opt/bin/tool/" gives "tool", "tool" is
// returned whole, and "/" gives an empty name.
std::string file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string message(const SandboxTransformError& error) {
  switch (error.kind) {
    case Kind::CommandCwdUri:
      return fmt::format("command cwd URI `{}` is not valid on this host: {}", error.uri,
                         error.detail);
    case Kind::SandboxPolicyCwdUri:
      return fmt::format("sandbox policy cwd URI `{}` is not valid on this host: {}", error.uri,
                         error.detail);
    case Kind::MissingLinuxSandboxExecutable:
      return "missing sarvik-linux-sandbox executable path";
    case Kind::LinuxSandboxArguments:
      return fmt::format("failed to prepare sarvik-linux-sandbox arguments: {}", error.detail);
    case Kind::Tarnex:
      return fmt::format("failed to prepare Tarnex sandbox: {}", error.detail);
    case Kind::EnvironmentNetworkProxy:
      return fmt::format("failed to prepare environment network proxy: {}", error.detail);
    case Kind::Seatbelt:
      return fmt::format("failed to prepare Seatbelt sandbox: {}", error.detail);
  }
  // Reached only for a kind value outside the enumerators, and yields an empty message.
  return {};
}

// Valid UTF-8 is passed through unchanged; anything else goes through to_utf8_lossy.
std::string os_string_to_command_component(std::string text) {
  if (text::is_valid_utf8(text)) return text;
  return text::to_utf8_lossy(text);
}

std::expected<PendingSandboxedExecRequest, SandboxTransformError> SandboxManager::transform(
    SandboxTransformRequest request, const protocol::LocalHost& host) const {
  // The CA bundle path is read once from the proxy; without a proxy, no bundle root is added.
  std::optional<AbsolutePathBuf> bundle_path;
  if (request.network_proxy) bundle_path = request.network_proxy->managed_mitm_ca_trust_bundle_path();
  // Additional permissions are merged before any folder is resolved, so the None type returns this
  // merged profile without the CA bundle root.
  protocol::PermissionProfile effective =
      effective_permission_profile(request.permission_profile, request.additional_permissions);

  // A bad folder is only an error for the types that need the folders.
  auto resolve_folders = [&]() -> std::expected<ResolvedFolders, SandboxTransformError> {
    auto cwd = request.cwd.to_abs_path();
    if (!cwd) return fail(Kind::CommandCwdUri, cwd.error().message, request.cwd.str());
    auto policy_cwd = request.sandbox_policy_cwd.to_abs_path();
    if (!policy_cwd) {
      return fail(Kind::SandboxPolicyCwdUri, policy_cwd.error().message,
                  request.sandbox_policy_cwd.str());
    }
    return ResolvedFolders{
        *cwd, *policy_cwd,
        with_managed_mitm_ca_readable_root(effective, bundle_path, *policy_cwd, host)};
  };
  // Resolved once for all types; None ignores a failure here, and Tarnex reports its own error
  // instead.
  const auto folders = resolve_folders();

  // Only the program name is converted; the remaining arguments are moved in as they are.
  std::vector<std::string> argv{os_string_to_command_component(std::move(request.program))};
  for (std::string& arg : request.args) argv.push_back(std::move(arg));

  std::vector<std::string> command;
  std::optional<std::string> argv0;
  // Starts as the merged profile; the sandboxed types replace it with the folder-aware profile
  // that includes the CA bundle root.
  protocol::PermissionProfile output_profile = effective;
  switch (request.sandbox_type) {
    case SandboxType::None:
      command = std::move(argv);
      break;
    case SandboxType::MacosSeatbelt: {
      if (!folders) return std::unexpected(folders.error());
      output_profile = folders->enforced_profile;
      // Seatbelt gets the runtime form of the enforced profile, so both the CA bundle root and the
      // additional entries shape its file rules, and its network setting decides network_enabled.
      auto runtime = output_profile.to_runtime_permissions();
      auto args = create_seatbelt_command_args_with_profile(
          SeatbeltCommandInputs{
              .command = std::move(argv),
              .file_system_sandbox_policy = runtime.file_system,
              .sandbox_policy_cwd = folders->sandbox_policy_cwd,
              .extra_allowed_unix_sockets = {},
              .managed_network_context = request.managed_network_context,
              .environment_id = request.environment_id,
              .network_proxy = request.network_proxy,
              .network_enabled = runtime.network == protocol::NetworkSandboxPolicy::Enabled,
              .enforce_managed_network = request.enforce_managed_network,
          },
          skip_platform_extras, trusted_symlinked_home, host);
      // Seatbelt errors keep their kind; every other kind is reported as an environment network
      // proxy failure.
      if (!args) {
        return fail(args.error().kind == SeatbeltCommandError::Kind::Seatbelt
                        ? Kind::Seatbelt
                        : Kind::EnvironmentNetworkProxy,
                    args.error().message);
      }
      // The final command is sandbox-exec followed by its arguments, which end with "--" and the
      // original argv.
      command.emplace_back(kMacosPathToSeatbeltExecutable);
      command.insert(command.end(), std::make_move_iterator(args->begin()),
                     std::make_move_iterator(args->end()));
      break;
    }
    case SandboxType::LinuxSandbox: {
      if (!folders) return std::unexpected(folders.error());
      if (!request.linux_sandbox_exe) return fail(Kind::MissingLinuxSandboxExecutable);
      output_profile = folders->enforced_profile;
      std::optional<ManagedNetworkSandboxContext> network_context;
      // A network context is passed only when the managed network is enforced. A prepared context
      // is preferred; otherwise the proxy prepares one for the environment from an empty map and
      // only its sandbox context is kept. With neither, no context is passed.
      if (request.enforce_managed_network) {
        if (request.managed_network_context) {
          network_context = request.managed_network_context;
        } else if (request.network_proxy) {
          auto prepared =
              request.network_proxy->prepare_for_optional_environment({}, request.environment_id);
          if (!prepared) {
            return fail(Kind::EnvironmentNetworkProxy, prepared.error().message());
          }
          network_context = std::move(prepared->sandbox_context);
        }
      }
      auto args = create_linux_sandbox_command_args_for_permission_profile(
          std::move(argv), folders->cwd, output_profile, folders->sandbox_policy_cwd,
          request.use_legacy_landlock, network_context);
      if (!args) return fail(Kind::LinuxSandboxArguments, args.error());
      const std::string exe = os_string_to_command_component(*request.linux_sandbox_exe);
      // When the executable's file name already equals kLinuxSandboxArg0, argv0 is the full
      // executable text; otherwise it is the bare kLinuxSandboxArg0 name.
      argv0 = file_name(*request.linux_sandbox_exe) == kLinuxSandboxArg0
                  ? exe
                  : std::string(kLinuxSandboxArg0);
      command.push_back(exe);
      // The flag goes directly after the executable, ahead of the policy arguments.
      if (inherit_pid_namespace) command.emplace_back("--inherit-pid-namespace");
      command.insert(command.end(), std::make_move_iterator(args->begin()),
                     std::make_move_iterator(args->end()));
      break;
    }
    // Passthrough runs the argv unwrapped, but it still needs valid folders and reports the
    // enforced profile.
    case SandboxType::Passthrough:
      if (!folders) return std::unexpected(folders.error());
      output_profile = folders->enforced_profile;
      command = std::move(argv);
      break;
    case SandboxType::Tarnex:
      // Tarnex always fails here, before any command is built.
      return fail(Kind::Tarnex, "native Tarnex is unavailable on this executor");
  }

  // cwd and env are moved out of the request, while the policy folder URI, environment id and
  // proxy handle are copied.
  return PendingSandboxedExecRequest{
      .command = std::move(command),
      .cwd = std::move(request.cwd),
      .sandbox_policy_cwd = request.sandbox_policy_cwd,
      .environment_id = request.environment_id,
      .argv0 = std::move(argv0),
      .permission_profile = std::move(output_profile),
      .network_proxy = request.network_proxy,
      .env = std::move(request.env),
      .sandbox_type = request.sandbox_type,
      .carried_flag = request.carried_flag,
  };
}

}  // namespace sarvik::sandboxing
