/*
 * Reads and writes JSON for sandbox permission entries, built from access modes, a missing-path
 * behavior, and paths that are plain paths, glob patterns or special locations. Parsing goes
 * through the record helpers: read_tagged splits the tag off, and variant_members then fetches the
 * remaining members either by name from an object or by position from an array. Raw types hold
 * paths as text, while the others hold a PathUri. Converting from raw parses that text, and
 * converting to raw fails unless the text reads back to the same URI. Each to_json sorts members,
 * while write_json keeps insertion order.
 */
#include "sarvik/protocol/permissions.h"

#include <array>

#include "json_order.h"
#include "path_bridge.h"
#include "record_reader.h"

namespace sarvik::protocol {

namespace {

using record::VariantName;
using record::VariantSet;

// "none" is an alias with the same index as "deny". The count of 3 limits numeric identifiers to
// 0..2, while all four names appear in error messages.
constexpr VariantName kAccessNames[] = {{"read", 0}, {"write", 1}, {"deny", 2}, {"none", 2}};
constexpr std::string_view kAccessListed[] = {"read", "write", "deny", "none"};
constexpr VariantSet kAccessSet{kAccessNames, kAccessListed, 3};

constexpr VariantName kBehaviorNames[] = {{"skip", 0}};
constexpr std::string_view kBehaviorListed[] = {"skip"};
constexpr VariantSet kBehaviorSet{kBehaviorNames, kBehaviorListed, 1};

// "current_working_directory" and "project_roots" share index 2, so both read as one kind. On
// output, kind_name spells that kind only as "project_roots".
constexpr VariantName kKindNames[] = {{"root", 0},          {"minimal", 1},
                                      {"current_working_directory", 2},
                                      {"project_roots", 2}, {"tmpdir", 3},
                                      {"slash_tmp", 4},     {"unknown", 5}};
constexpr std::string_view kKindListed[] = {"root",   "minimal",   "current_working_directory",
                                            "project_roots", "tmpdir", "slash_tmp", "unknown"};
constexpr VariantSet kKindSet{kKindNames, kKindListed, 6};

constexpr VariantName kTypeNames[] = {{"path", 0}, {"glob_pattern", 1}, {"special", 2}};
constexpr std::string_view kTypeListed[] = {"path", "glob_pattern", "special"};
constexpr VariantSet kTypeSet{kTypeNames, kTypeListed, 3};

std::string_view kind_name(FileSystemSpecialPath::Kind kind) {
  using K = FileSystemSpecialPath::Kind;
  switch (kind) {
    case K::Root: return "root";
    case K::Minimal: return "minimal";
    case K::ProjectRoots: return "project_roots";
    case K::Tmpdir: return "tmpdir";
    case K::SlashTmp: return "slash_tmp";
    case K::Unknown: return "unknown";
  }
  return "unknown";
}

// The members of a tagged variant after its tag: from an object by name, from an array by
// position. `fields` are read into `values`; the first `required` of them must be present.
template <size_t N>
JsonResult<std::array<std::optional<json::Value>, N>> variant_members(
    const json::Value& rest, std::string_view record_name,
    const std::array<std::string_view, N>& fields, size_t required) {
  // Members that are not found stay empty.
  std::array<std::optional<json::Value>, N> values;
  if (const json::Array* a = rest.as_array()) {
    for (size_t i = 0; i < N; ++i) {
      // A short array is fine once the required positions are filled. For example, with required 1
      // and an empty array, the result is "invalid length 0, expected <record> with 2 elements".
      if (i >= a->size()) {
        if (i < required) {
          return std::unexpected(
              record::invalid_length(i, record::with_elements(record_name, N)));
        }
        break;
      }
      values[i] = (*a)[i];
    }
    // Extra positions are rejected. For N = 1 and two elements, the message is "invalid length 2,
    // expected 1 element in sequence".
    if (a->size() > N) {
      return std::unexpected(record::invalid_length(
          a->size(), N == 1 ? "1 element in sequence" : std::to_string(N) + " elements in sequence"));
    }
    return values;
  }
  const json::Object* o = rest.as_object();
  if (!o) return std::unexpected(record::invalid_type(rest, record_name));
  // `seen` marks which of `fields` occurred, and the loop below turns a missing required one into
  // a missing-field error.
  auto seen = record::visit_fields(*o, fields, [&](size_t i, const json::Value& v) {
    values[i] = v;
    return JsonResult<void>();
  });
  if (!seen) return std::unexpected(seen.error());
  for (size_t i = 0; i < required; ++i) {
    if (!(*seen)[i]) return std::unexpected(record::missing_field(fields[i]));
  }
  return values;
}

// An absent member and an explicit null both give an empty optional.
JsonResult<std::optional<std::string>> optional_text(const std::optional<json::Value>& v) {
  if (!v) return std::optional<std::string>();
  return record::read_optional_string(*v);
}

json::Value special_value(const FileSystemSpecialPath& s) {
  json::Object o{{"kind", json::Value(kind_name(s.kind))}};
  // Only the Unknown kind carries a path, and subpath is written only when it is set.
  if (s.kind == FileSystemSpecialPath::Kind::Unknown) o.push_back("path", s.path);
  if (s.subpath) o.push_back("subpath", *s.subpath);
  return o;
}

json::Value raw_path_value(const RawFileSystemPath& p) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RawFileSystemPath::Path>) {
          return json::Object{{"type", "path"}, {"path", v.path}};
        } else if constexpr (std::is_same_v<T, RawFileSystemPath::GlobPattern>) {
          return json::Object{{"type", "glob_pattern"}, {"pattern", v.pattern}};
        } else {
          return json::Object{{"type", "special"}, {"value", special_value(v.value)}};
        }
      },
      p.value);
}

json::Value raw_entry_value(const RawFileSystemSandboxEntry& e) {
  json::Object o{{"path", raw_path_value(e.path)}, {"access", json::Value(to_string(e.access))}};
  // The key is written only when a behavior is set, and "skip" is its only value.
  if (e.missing_path_behavior) o.push_back("missing_path_behavior", "skip");
  return o;
}

}  // namespace

std::string_view to_string(FileSystemAccessMode mode) {
  switch (mode) {
    case FileSystemAccessMode::Read: return "read";
    case FileSystemAccessMode::Write: return "write";
    case FileSystemAccessMode::Deny: return "deny";
  }
  // Reached only for a value outside the listed enumerators.
  return "deny";
}

std::string_view debug_name(FileSystemAccessMode mode) {
  switch (mode) {
    case FileSystemAccessMode::Read: return "Read";
    case FileSystemAccessMode::Write: return "Write";
    case FileSystemAccessMode::Deny: return "Deny";
  }
  return "Deny";
}

JsonResult<FileSystemAccessMode> access_mode_from_json(const json::Value& v) {
  auto index = record::read_unit_enum(v, kAccessSet);
  if (!index) return std::unexpected(index.error());
  // The index is cast directly, so "none" and "deny" both produce Deny.
  return static_cast<FileSystemAccessMode>(*index);
}

JsonResult<FileSystemSandboxEntryMissingPathBehavior> missing_path_behavior_from_json(
    const json::Value& v) {
  auto index = record::read_unit_enum(v, kBehaviorSet);
  if (!index) return std::unexpected(index.error());
  // Skip is the only variant, so any successful read means Skip.
  return FileSystemSandboxEntryMissingPathBehavior::Skip;
}

// ---- special paths

JsonResult<FileSystemSpecialPath> FileSystemSpecialPath::from_json(const json::Value& v) {
  auto tagged = record::read_tagged(v, "kind", "internally tagged enum FileSystemSpecialPath",
                                    kKindSet);
  if (!tagged) return std::unexpected(tagged.error());
  // The cast relies on each index in kKindNames matching the position of the corresponding Kind
  // enumerator.
  const auto kind = static_cast<Kind>(tagged->variant);
  if (kind == Kind::ProjectRoots) {
    // With required 0, ProjectRoots may have no members at all, and its subpath stays empty.
    auto m = variant_members<1>(tagged->rest, "struct variant FileSystemSpecialPath::ProjectRoots",
                                {"subpath"}, 0);
    if (!m) return std::unexpected(m.error());
    auto subpath = optional_text((*m)[0]);
    if (!subpath) return std::unexpected(subpath.error());
    return project_roots(std::move(*subpath));
  }
  if (kind == Kind::Unknown) {
    // Path is required, so the dereference of the first member below always has a value.
    auto m = variant_members<2>(tagged->rest, "struct variant FileSystemSpecialPath::Unknown",
                                {"path", "subpath"}, 1);
    if (!m) return std::unexpected(m.error());
    auto path = record::read_string(*(*m)[0]);
    if (!path) return std::unexpected(path.error());
    auto subpath = optional_text((*m)[1]);
    if (!subpath) return std::unexpected(subpath.error());
    return unknown(std::move(*path), std::move(*subpath));
  }
  // Variants without members ignore whatever else the record holds.
  return FileSystemSpecialPath{kind, {}, {}};
}

// to_json sorts the member keys, while write_json below emits them in the order special_value
// inserted them: kind, path, subpath.
json::Value FileSystemSpecialPath::to_json() const { return sorted_members(special_value(*this)); }

void FileSystemSpecialPath::write_json(std::string& out) const {
  out += json::write(special_value(*this), json::KeyOrder::AsInserted);
}

// ---- paths

FileSystemPath FileSystemPath::from(const AbsolutePathBuf& path) {
  return from_uri(PathUri::from_abs_path(path));
}

const PathUri* FileSystemPath::as_path() const {
  const Path* p = std::get_if<Path>(&value);
  return p ? &p->path : nullptr;
}

const std::string* FileSystemPath::as_glob() const {
  const GlobPattern* g = std::get_if<GlobPattern>(&value);
  return g ? &g->pattern : nullptr;
}

const FileSystemSpecialPath* FileSystemPath::as_special() const {
  const Special* s = std::get_if<Special>(&value);
  return s ? &s->value : nullptr;
}

std::expected<PathUri, std::string> path_uri_from_raw(std::string_view text) {
  // Text that parses as an absolute path is used first. Anything else is read as native text, such
  // as POSIX, drive or UNC paths.
  if (auto path = absolute_path::from_json_text(text)) return PathUri::from_abs_path(*path);
  return bridge::uri_from_native_text(text);
}

std::expected<RawFileSystemPath, std::string> RawFileSystemPath::try_from(
    const FileSystemPath& path) {
  if (const PathUri* uri = path.as_path()) {
    std::string text = bridge::native_text(*uri);
    auto back = path_uri_from_raw(text);
    // A round trip is required: the URI is turned into native text and read back. If that fails or
    // yields a different URI, the path is refused, so raw text never names a different location.
    if (!back || !(*back == *uri)) return std::unexpected("permission path cannot be represented losslessly");
    return RawFileSystemPath{Path{std::move(text)}};
  }
  if (const std::string* glob = path.as_glob()) return RawFileSystemPath{GlobPattern{*glob}};
  // Neither a path nor a glob matched, so the value must be the special alternative.
  return RawFileSystemPath{Special{*path.as_special()}};
}

JsonResult<RawFileSystemPath> RawFileSystemPath::from_json(const json::Value& v) {
  auto tagged =
      record::read_tagged(v, "type", "internally tagged enum RawFileSystemPath", kTypeSet);
  if (!tagged) return std::unexpected(tagged.error());
  // The case numbers follow the kTypeNames indexes: 0 is path, 1 is glob_pattern, and 2 (the
  // default) is special.
  switch (tagged->variant) {
    case 0: {
      auto m = variant_members<1>(tagged->rest, "struct variant RawFileSystemPath::Path",
                                  {"path"}, 1);
      if (!m) return std::unexpected(m.error());
      auto text = record::read_string(*(*m)[0]);
      if (!text) return std::unexpected(text.error());
      return RawFileSystemPath{Path{std::move(*text)}};
    }
    case 1: {
      auto m = variant_members<1>(tagged->rest, "struct variant RawFileSystemPath::GlobPattern",
                                  {"pattern"}, 1);
      if (!m) return std::unexpected(m.error());
      auto text = record::read_string(*(*m)[0]);
      if (!text) return std::unexpected(text.error());
      return RawFileSystemPath{GlobPattern{std::move(*text)}};
    }
    default: {
      auto m = variant_members<1>(tagged->rest, "struct variant RawFileSystemPath::Special",
                                  {"value"}, 1);
      if (!m) return std::unexpected(m.error());
      // The "value" member is parsed as a full tagged special path, with its own "kind" tag.
      auto special = FileSystemSpecialPath::from_json(*(*m)[0]);
      if (!special) return std::unexpected(special.error());
      return RawFileSystemPath{Special{std::move(*special)}};
    }
  }
}

json::Value RawFileSystemPath::to_json() const { return sorted_members(raw_path_value(*this)); }

void RawFileSystemPath::write_json(std::string& out) const {
  out += json::write(raw_path_value(*this), json::KeyOrder::AsInserted);
}

// ---- entries

std::expected<FileSystemSandboxEntry, std::string> FileSystemSandboxEntry::try_from(
    const RawFileSystemSandboxEntry& raw) {
  if (const auto* p = std::get_if<RawFileSystemPath::Path>(&raw.path.value)) {
    // Only plain paths need parsing, and their error text is passed on unchanged. Globs and
    // special paths are carried over as they are.
    auto uri = path_uri_from_raw(p->path);
    if (!uri) return std::unexpected(std::move(uri.error()));
    return FileSystemSandboxEntry{FileSystemPath::from_uri(std::move(*uri)), raw.access,
                                  raw.missing_path_behavior};
  }
  if (const auto* g = std::get_if<RawFileSystemPath::GlobPattern>(&raw.path.value)) {
    return FileSystemSandboxEntry{FileSystemPath{*g}, raw.access, raw.missing_path_behavior};
  }
  const auto& special = std::get<RawFileSystemPath::Special>(raw.path.value);
  return FileSystemSandboxEntry{FileSystemPath{special}, raw.access, raw.missing_path_behavior};
}

std::expected<RawFileSystemSandboxEntry, std::string> RawFileSystemSandboxEntry::try_from(
    const FileSystemSandboxEntry& entry) {
  auto path = RawFileSystemPath::try_from(entry.path);
  if (!path) return std::unexpected(std::move(path.error()));
  return RawFileSystemSandboxEntry{std::move(*path), entry.access, entry.missing_path_behavior};
}

JsonResult<RawFileSystemSandboxEntry> RawFileSystemSandboxEntry::from_json(const json::Value& v) {
  constexpr std::string_view kRecord = "struct RawFileSystemSandboxEntry";
  // These stay empty until their field is read, which is how missing fields are detected
  // afterwards.
  std::optional<RawFileSystemPath> path;
  std::optional<FileSystemAccessMode> access;
  std::optional<FileSystemSandboxEntryMissingPathBehavior> behavior;

  auto read_path = [&](const json::Value& e) -> JsonResult<void> {
    auto p = RawFileSystemPath::from_json(e);
    if (!p) return std::unexpected(p.error());
    path = std::move(*p);
    return {};
  };
  auto read_access = [&](const json::Value& e) -> JsonResult<void> {
    auto a = access_mode_from_json(e);
    if (!a) return std::unexpected(a.error());
    access = *a;
    return {};
  };
  auto read_behavior = [&](const json::Value& e) -> JsonResult<void> {
    // A null behavior counts as absent rather than as an error.
    if (e.is_null()) return {};
    auto b = missing_path_behavior_from_json(e);
    if (!b) return std::unexpected(b.error());
    behavior = *b;
    return {};
  };

  if (const json::Array* a = v.as_array()) {
    const std::string expected = record::with_elements(kRecord, 3);
    // In array form, the positions are path, access and an optional behavior. A missing path
    // reports length 0 and a missing access reports length 1.
    if (a->size() < 1) return std::unexpected(record::invalid_length(0, expected));
    if (auto r = read_path((*a)[0]); !r) return std::unexpected(r.error());
    if (a->size() < 2) return std::unexpected(record::invalid_length(1, expected));
    if (auto r = read_access((*a)[1]); !r) return std::unexpected(r.error());
    if (a->size() >= 3) {
      if (auto r = read_behavior((*a)[2]); !r) return std::unexpected(r.error());
    }
    // Elements are read before this check, so a bad third element is reported ahead of an
    // over-long array.
    if (a->size() > 3) {
      return std::unexpected(record::invalid_length(a->size(), "fewer elements in array"));
    }
    return RawFileSystemSandboxEntry{std::move(*path), *access, behavior};
  }
  const json::Object* o = v.as_object();
  if (!o) return std::unexpected(record::invalid_type(v, kRecord));
  constexpr std::array<std::string_view, 3> kFields{"path", "access", "missing_path_behavior"};
  // Field indexes follow kFields: 0 is path, 1 is access, and 2 is missing_path_behavior.
  auto seen = record::visit_fields(*o, kFields, [&](size_t i, const json::Value& e) {
    switch (i) {
      case 0: return read_path(e);
      case 1: return read_access(e);
      default: return read_behavior(e);
    }
  });
  if (!seen) return std::unexpected(seen.error());
  // Path is checked before access, so when both are missing the error names "path".
  if (!path) return std::unexpected(record::missing_field("path"));
  if (!access) return std::unexpected(record::missing_field("access"));
  return RawFileSystemSandboxEntry{std::move(*path), *access, behavior};
}

json::Value RawFileSystemSandboxEntry::to_json() const {
  // Keys come out sorted (access, missing_path_behavior, path), unlike write_json.
  return sorted_members(raw_entry_value(*this));
}

void RawFileSystemSandboxEntry::write_json(std::string& out) const {
  out += json::write(raw_entry_value(*this), json::KeyOrder::AsInserted);
}

}  // namespace sarvik::protocol
