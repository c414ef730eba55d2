#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/network_rules.h"
#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/json/json.h"

namespace sarvik::sandboxd {

enum class SandboxPermissions { UseDefault, RequireEscalated, WithAdditionalPermissions };

struct RejectConfig {
  bool sandbox_approval = false;
  bool rules = false;
  bool mcp_elicitations = false;
};

// The extra-permission profile of one command, kept as the object the request carried
// (members "network" and "file_system"), until the shared profile type replaces it.
struct AdditionalPermissionProfile {
  json::Object profile;
};

// The parsed and defaulted parameters of one run_command, handed whole to its runner.
struct RunCommandParams {
  std::string command_id;
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::string> sandbox_policy_cwd;
  std::optional<uint64_t> timeout_ms;
  std::string sandbox_mode = "workspace-write";
  std::string approval_policy = "on-request";
  RejectConfig reject_config;
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
  std::optional<std::vector<std::string>> prefix_rule;
  std::optional<AdditionalPermissionProfile> additional_permissions;
  std::vector<absolute_path::AbsolutePathBuf> writable_roots;  // unique, in request order
  bool network_access = true;
  bool managed_network_required = false;
  std::vector<NetworkPolicyAmendmentSelection> network_policy_rules;
  bool env_ignore_default_excludes = false;
};

// Finds parameter `name`: in "params" when it holds that member (whatever its type), else
// on the request object itself.
class ParamLookup {
 public:
  ParamLookup(const json::Object* params, const json::Object* request) : params_(params), request_(request) {}
  const json::Value* get(std::string_view name) const;

 private:
  const json::Object* params_;
  const json::Object* request_;
};

// Every parameter of run_command with its default; never fails. The command id is
// generated (consuming the counter) when the request has none.
RunCommandParams read_run_command_params(const ParamLookup& params);

// "cmd-{ms since epoch}-{counter}"; the first id of a process ends in "-1".
std::string generate_command_id();

// The permission-mode reader: the three names, or an object with one such member set to null.
std::optional<SandboxPermissions> read_sandbox_permissions(const json::Value& value);
// The extra-permission profile reader: an object whose "network" and "file_system" members
// are objects or null, each given at most once.
std::optional<AdditionalPermissionProfile> read_additional_permissions(const json::Value& value);

}  // namespace sarvik::sandboxd
