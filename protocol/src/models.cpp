/*
 * Reads and writes JSON for permission-related protocol types, and converts between legacy sandbox
 * policies, runtime permissions and permission profiles. Records accept either a named object or a
 * positional array. `FileSystemPermissions` tries the canonical entries shape before the legacy
 * read/write roots shape, and writes the legacy shape whenever its entries can be expressed that
 * way. `PermissionProfile` writes JSON text directly into a string as one tagged object per
 * variant. `from_legacy_sandbox_policy` goes through `FileSystemSandboxPolicy::from` and
 * `from_runtime_permissions_with_enforcement`, and `to_runtime_permissions` maps a profile back.
 */
#include "sarvik/protocol/models.h"

#include <array>

#include "json_order.h"
#include "record_reader.h"

namespace sarvik::protocol {

namespace {

using record::VariantName;
using record::VariantSet;

// Each name carries the index that `sandbox_permissions_from_json` casts to the enum.
constexpr VariantName kSandboxPermissionNames[] = {
    {"use_default", 0}, {"require_escalated", 1}, {"with_additional_permissions", 2}};
// Ordered by enum value, because `to_string` indexes this array by that value.
constexpr std::string_view kSandboxPermissionListed[] = {"use_default", "require_escalated",
                                                         "with_additional_permissions"};
constexpr VariantSet kSandboxPermissionSet{kSandboxPermissionNames, kSandboxPermissionListed, 3};

// The single message returned when the input matches neither shape.
constexpr std::string_view kUntaggedMismatch =
    "data did not match any variant of untagged enum FileSystemPermissionsDe";

// A shape of FileSystemPermissions refuses members it does not know; which failure it was
// does not matter, as the caller reports one message for both shapes.
struct ShapeMismatch {};

// The members of a two-member shape, from an object (unknown members refused) or an array of
// at most two elements. Null members count as given here; each reader decides.
std::optional<std::array<std::optional<json::Value>, 2>> shape_members(
    const json::Value& v, const std::array<std::string_view, 2>& fields) {
  // Array elements are taken by position, and members not supplied stay empty.
  std::array<std::optional<json::Value>, 2> out;
  if (const json::Array* a = v.as_array()) {
    if (a->size() > 2) return std::nullopt;
    for (size_t i = 0; i < a->size(); ++i) out[i] = (*a)[i];
    return out;
  }
  const json::Object* o = v.as_object();
  if (!o) return std::nullopt;
  for (const auto& [key, value] : *o) {
    // An unknown or repeated key rejects the shape.
    size_t i = key == fields[0] ? 0 : key == fields[1] ? 1 : 2;
    if (i == 2 || out[i]) return std::nullopt;
    out[i] = value;
  }
  return out;
}

struct CanonicalShape {
  std::vector<RawFileSystemSandboxEntry> entries;
  std::optional<uint64_t> glob_scan_max_depth;
};

// `entries`, if present, must be an array of valid raw entries. A null depth counts as unset; zero
// or a non-integer depth rejects the shape.
std::optional<CanonicalShape> read_canonical(const json::Value& v) {
  auto members = shape_members(v, {"entries", "glob_scan_max_depth"});
  if (!members) return std::nullopt;
  CanonicalShape shape;
  if (const auto& entries = (*members)[0]) {
    const json::Array* list = entries->as_array();
    if (!list) return std::nullopt;
    for (const json::Value& e : *list) {
      auto raw = RawFileSystemSandboxEntry::from_json(e);
      if (!raw) return std::nullopt;
      shape.entries.push_back(std::move(*raw));
    }
  }
  // A null depth counts as unset.
  if (const auto& depth = (*members)[1]; depth && !depth->is_null()) {
    auto n = depth->as_u64();
    if (!n || *n == 0) return std::nullopt;
    shape.glob_scan_max_depth = *n;
  }
  return shape;
}

// The outer empty optional means a parse failure. The inner empty optional means the list was
// absent or null.
std::optional<std::optional<std::vector<AbsolutePathBuf>>> read_root_list(
    const std::optional<json::Value>& v) {
  using List = std::optional<std::vector<AbsolutePathBuf>>;
  if (!v || v->is_null()) return List();
  const json::Array* list = v->as_array();
  if (!list) return std::nullopt;
  std::vector<AbsolutePathBuf> roots;
  for (const json::Value& e : *list) {
    auto path = absolute_path::from_json(e);
    if (!path) return std::nullopt;
    roots.push_back(std::move(*path));
  }
  return List(std::move(roots));
}

// Both root lists are optional. Because canonical is tried first and all its members are optional,
// `{}` and `[]` are always read as canonical with no entries.
std::optional<FileSystemPermissions::LegacyRoots> read_legacy(const json::Value& v) {
  auto members = shape_members(v, {"read", "write"});
  if (!members) return std::nullopt;
  auto read = read_root_list((*members)[0]);
  if (!read) return std::nullopt;
  auto write = read_root_list((*members)[1]);
  if (!write) return std::nullopt;
  return FileSystemPermissions::LegacyRoots{std::move(*read), std::move(*write)};
}

// Stops at the first path that cannot be written.
JsonResult<json::Value> path_list(const std::vector<AbsolutePathBuf>& paths) {
  json::Array out;
  for (const AbsolutePathBuf& p : paths) {
    auto v = absolute_path::to_json(p);
    if (!v) return std::unexpected(JsonError{std::move(v.error())});
    out.push_back(std::move(*v));
  }
  return json::Value(std::move(out));
}

// Entries in their JSON twin form, or the first conversion's error.
JsonResult<std::vector<RawFileSystemSandboxEntry>> raw_entries(
    const std::vector<FileSystemSandboxEntry>& entries) {
  std::vector<RawFileSystemSandboxEntry> out;
  for (const FileSystemSandboxEntry& e : entries) {
    auto raw = RawFileSystemSandboxEntry::try_from(e);
    if (!raw) return std::unexpected(JsonError{std::move(raw.error())});
    out.push_back(std::move(*raw));
  }
  return out;
}

// Positional or named members of a record whose members are all optional in a map but all
// required in an array (no defaults there).
template <size_t N>
JsonResult<std::array<std::optional<json::Value>, N>> record_members(
    const json::Value& v, std::string_view record_name,
    const std::array<std::string_view, N>& fields) {
  // A positional array must have exactly N elements: too few reports the record's expected count,
  // and too many reports an invalid length. For objects, `visit_fields` matches member names
  // against `fields`.
  std::array<std::optional<json::Value>, N> out;
  if (const json::Array* a = v.as_array()) {
    if (a->size() < N) {
      return std::unexpected(
          record::invalid_length(a->size(), record::with_elements(record_name, N)));
    }
    if (a->size() > N) {
      return std::unexpected(record::invalid_length(a->size(), "fewer elements in array"));
    }
    for (size_t i = 0; i < N; ++i) out[i] = (*a)[i];
    return out;
  }
  const json::Object* o = v.as_object();
  if (!o) return std::unexpected(record::invalid_type(v, record_name));
  auto seen = record::visit_fields(*o, fields, [&](size_t i, const json::Value& e) {
    out[i] = e;
    return JsonResult<void>();
  });
  if (!seen) return std::unexpected(seen.error());
  return out;
}

// A depth of zero is treated as unset.
std::optional<uint64_t> positive(std::optional<uint64_t> depth) {
  if (depth && *depth == 0) return std::nullopt;
  return depth;
}

}  // namespace

// ---- sandbox permissions

std::string_view to_string(SandboxPermissions p) { return kSandboxPermissionListed[static_cast<size_t>(p)]; }

JsonResult<SandboxPermissions> sandbox_permissions_from_json(const json::Value& v) {
  auto index = record::read_unit_enum(v, kSandboxPermissionSet);
  if (!index) return std::unexpected(index.error());
  return static_cast<SandboxPermissions>(*index);
}

// ---- network permissions

JsonResult<NetworkPermissions> NetworkPermissions::from_json(const json::Value& v) {
  // `enabled` may be absent or null, and both leave it unset.
  auto members = record_members<1>(v, "struct NetworkPermissions", {"enabled"});
  if (!members) return std::unexpected(members.error());
  NetworkPermissions out;
  if (const auto& enabled = (*members)[0]) {
    auto flag = record::read_optional_bool(*enabled);
    if (!flag) return std::unexpected(flag.error());
    out.enabled = *flag;
  }
  return out;
}

json::Value NetworkPermissions::to_json() const {
  // An unset flag is written as null, not omitted.
  return json::Object{{"enabled", enabled ? json::Value(*enabled) : json::Value()}};
}

// ---- file-system permissions

FileSystemPermissions FileSystemPermissions::from_read_write_roots(
    std::optional<std::vector<AbsolutePathBuf>> read,
    std::optional<std::vector<AbsolutePathBuf>> write) {
  // Read roots are added first, then write roots, each with no missing-path behavior.
  FileSystemPermissions out;
  auto add = [&](const std::optional<std::vector<AbsolutePathBuf>>& roots,
                 FileSystemAccessMode access) {
    if (!roots) return;
    for (const AbsolutePathBuf& root : *roots) {
      out.entries.push_back({FileSystemPath::from(root), access, std::nullopt});
    }
  };
  add(read, FileSystemAccessMode::Read);
  add(write, FileSystemAccessMode::Write);
  return out;
}

std::optional<FileSystemPermissions::LegacyRoots> FileSystemPermissions::as_legacy_permissions()
    const {
  // The legacy form is possible only with no glob depth, and only when every entry is a concrete
  // path with read or write access.
  if (glob_scan_max_depth) return std::nullopt;
  std::vector<AbsolutePathBuf> read;
  std::vector<AbsolutePathBuf> write;
  for (const FileSystemSandboxEntry& e : entries) {
    const PathUri* uri = e.path.as_path();
    if (!uri || e.access == FileSystemAccessMode::Deny) return std::nullopt;
    auto path = uri->to_abs_path();
    if (!path) return std::nullopt;
    (e.access == FileSystemAccessMode::Read ? read : write).push_back(std::move(*path));
  }
  LegacyRoots out;
  // Empty lists become absent, so a policy with no entries and no depth writes `{}`, which reads
  // back as an empty canonical value.
  if (!read.empty()) out.read = std::move(read);
  if (!write.empty()) out.write = std::move(write);
  return out;
}

JsonResult<FileSystemPermissions> FileSystemPermissions::from_json(const json::Value& v) {
  // A value that fits the canonical shape but holds an entry that fails conversion returns that
  // error, without trying the legacy shape.
  if (auto canonical = read_canonical(v)) {
    FileSystemPermissions out;
    out.glob_scan_max_depth = canonical->glob_scan_max_depth;
    for (const RawFileSystemSandboxEntry& raw : canonical->entries) {
      auto entry = FileSystemSandboxEntry::try_from(raw);
      if (!entry) return std::unexpected(JsonError{std::move(entry.error())});
      out.entries.push_back(std::move(*entry));
    }
    return out;
  }
  if (auto legacy = read_legacy(v)) {
    return from_read_write_roots(std::move(legacy->read), std::move(legacy->write));
  }
  return std::unexpected(JsonError{std::string(kUntaggedMismatch)});
}

JsonResult<json::Value> FileSystemPermissions::to_json() const {
  json::Object out;
  if (auto legacy = as_legacy_permissions()) {
    if (legacy->read) {
      auto list = path_list(*legacy->read);
      if (!list) return std::unexpected(list.error());
      out.push_back("read", std::move(*list));
    }
    if (legacy->write) {
      auto list = path_list(*legacy->write);
      if (!list) return std::unexpected(list.error());
      out.push_back("write", std::move(*list));
    }
    return json::Value(std::move(out));
  }
  auto raw = raw_entries(entries);
  if (!raw) return std::unexpected(raw.error());
  // Entries are omitted when empty, which leaves only the glob depth, if set.
  if (!raw->empty()) {
    json::Array list;
    for (const RawFileSystemSandboxEntry& e : *raw) list.push_back(e.to_json());
    out.push_back("entries", std::move(list));
  }
  if (glob_scan_max_depth) out.push_back("glob_scan_max_depth", *glob_scan_max_depth);
  return json::Value(std::move(out));
}

// ---- additional permissions

JsonResult<AdditionalPermissionProfile> AdditionalPermissionProfile::from_json(
    const json::Value& v) {
  // Both members are optional in an object but required in an array.
  auto members =
      record_members<2>(v, "struct AdditionalPermissionProfile", {"network", "file_system"});
  if (!members) return std::unexpected(members.error());
  AdditionalPermissionProfile out;
  // A null member is treated as absent.
  if (const auto& network = (*members)[0]; network && !network->is_null()) {
    auto n = NetworkPermissions::from_json(*network);
    if (!n) return std::unexpected(n.error());
    out.network = std::move(*n);
  }
  if (const auto& fs = (*members)[1]; fs && !fs->is_null()) {
    auto f = FileSystemPermissions::from_json(*fs);
    if (!f) return std::unexpected(f.error());
    out.file_system = std::move(*f);
  }
  return out;
}

// Both members are always written, null when absent, in ascending name order.
JsonResult<json::Value> AdditionalPermissionProfile::to_json() const {
  json::Value fs;
  if (file_system) {
    auto written = file_system->to_json();
    if (!written) return std::unexpected(written.error());
    fs = std::move(*written);
  }
  return json::Value(json::Object{
      {"file_system", std::move(fs)},
      {"network", network ? network->to_json() : json::Value()},
  });
}

// ---- profiles

std::string_view to_string(NetworkSandboxPolicy p) {
  return p == NetworkSandboxPolicy::Enabled ? "enabled" : "restricted";
}

// Writes the JSON text directly. Unrestricted needs no entries, so only the restricted case can
// fail, while converting its entries.
JsonResult<void> ManagedFileSystemPermissions::write_json(std::string& out) const {
  const auto* restricted = std::get_if<Restricted>(&value);
  if (!restricted) {
    out += R"({"type":"unrestricted"})";
    return {};
  }
  auto raw = raw_entries(restricted->entries);
  if (!raw) return std::unexpected(raw.error());
  out += R"({"type":"restricted","entries":[)";
  for (size_t i = 0; i < raw->size(); ++i) {
    if (i > 0) out += ',';
    (*raw)[i].write_json(out);
  }
  out += ']';
  // The depth member is written only when set.
  if (restricted->glob_scan_max_depth) {
    out += R"(,"glob_scan_max_depth":)" + std::to_string(*restricted->glob_scan_max_depth);
  }
  out += '}';
  return {};
}

JsonResult<void> PermissionProfile::write_json(std::string& out) const {
  // Network policy names are quoted as JSON strings.
  auto network_text = [](NetworkSandboxPolicy p) { return json::quote(to_string(p)); };
  if (std::holds_alternative<Disabled>(value)) {
    out += R"({"type":"disabled"})";
    return {};
  }
  if (const auto* external = std::get_if<External>(&value)) {
    out += R"({"type":"external","network":)" + network_text(external->network) + "}";
    return {};
  }
  const Managed& managed = std::get<Managed>(value);
  // Written to the side first so that a failure leaves `out` as it was.
  std::string file_system;
  if (auto r = managed.file_system.write_json(file_system); !r) return r;
  out += R"({"type":"managed","file_system":)" + file_system +
         R"(,"network":)" + network_text(managed.network) + "}";
  return {};
}

PermissionProfile PermissionProfile::from_legacy_sandbox_policy(const SandboxPolicy& policy,
                                                                const LocalHost& host) {
  // Full access carries no sandbox, so the profile is `Disabled`.
  if (std::holds_alternative<SandboxPolicy::DangerFullAccess>(policy.value)) {
    return {Disabled{}};
  }
  const bool network_access = std::visit(
      [](const auto& v) {
        // Variants without a `network_access` member count as network-enabled.
        if constexpr (requires { v.network_access; }) {
          return v.network_access;
        } else {
          return true;
        }
      },
      policy.value);
  const NetworkSandboxPolicy network =
      network_access ? NetworkSandboxPolicy::Enabled : NetworkSandboxPolicy::Restricted;
  // Managed enforcement means an unrestricted file-system policy becomes a managed, unrestricted
  // profile rather than `Disabled`.
  return from_runtime_permissions_with_enforcement(
      ProfileEnforcement::Managed, FileSystemSandboxPolicy::from(policy, host), network);
}

// A disabled profile always gets enabled networking. A managed profile that is unrestricted keeps
// its own network policy.
RuntimePermissions PermissionProfile::to_runtime_permissions() const {
  if (std::holds_alternative<Disabled>(value)) {
    return {FileSystemSandboxPolicy::unrestricted(), NetworkSandboxPolicy::Enabled};
  }
  if (const auto* external = std::get_if<External>(&value)) {
    return {FileSystemSandboxPolicy::external_sandbox(), external->network};
  }
  const Managed& managed = std::get<Managed>(value);
  if (const auto* restricted =
          std::get_if<ManagedFileSystemPermissions::Restricted>(&managed.file_system.value)) {
    FileSystemSandboxPolicy fs = FileSystemSandboxPolicy::restricted(restricted->entries);
    fs.glob_scan_max_depth = restricted->glob_scan_max_depth;
    return {std::move(fs), managed.network};
  }
  return {FileSystemSandboxPolicy::unrestricted(), managed.network};
}

PermissionProfile PermissionProfile::from_runtime_permissions_with_enforcement(
    ProfileEnforcement enforcement, const FileSystemSandboxPolicy& file_system,
    NetworkSandboxPolicy network) {
  switch (file_system.kind) {
    case FileSystemSandboxKind::Restricted:
      // A zero glob depth is dropped when stored in the profile.
      return {Managed{{ManagedFileSystemPermissions::Restricted{
                          file_system.entries, positive(file_system.glob_scan_max_depth)}},
                      network}};
    case FileSystemSandboxKind::ExternalSandbox:
      return {External{network}};
    case FileSystemSandboxKind::Unrestricted:
      // Only the `Disabled` enforcement turns an unrestricted policy into a disabled profile.
      if (enforcement == ProfileEnforcement::Disabled) return {Disabled{}};
      return {Managed{{ManagedFileSystemPermissions::Unrestricted{}}, network}};
  }
  // Reached only for a kind outside the listed enumerators.
  return {Disabled{}};
}

// Any profile that is neither disabled nor external reports `Managed`.
ProfileEnforcement PermissionProfile::enforcement() const {
  if (std::holds_alternative<Disabled>(value)) return ProfileEnforcement::Disabled;
  if (std::holds_alternative<External>(value)) return ProfileEnforcement::External;
  return ProfileEnforcement::Managed;
}

}  // namespace sarvik::protocol
