/*
 * Builds the sandbox access for the two scratch folders /private/tmp and /private/var/tmp so they
 * can be written without exposing anything the policy protects elsewhere. It first collects an
 * exclusion list from four sources: readable roots the policy cannot write, unreadable roots, each
 * writable root's read-only subpaths, and its protected metadata names. It then asks a copy of the
 * policy, with the scratch folders added as Write entries, for its writable roots. Only roots that
 * are scratch folders are kept, each carrying the exclusions as read-only subpaths. Each scratch
 * folder also gets a readable root that carries the unreadable list.
 */
#include <algorithm>

#include "sarvik/sandboxing/seatbelt.h"

namespace sarvik::sandboxing {

using protocol::FileSystemAccessMode;
using protocol::FileSystemPath;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSandboxPolicy;
using protocol::WritableRoot;

std::expected<ScratchAccessRoots, SeatbeltCommandError> scratch_access_roots(
    const FileSystemSandboxPolicy& policy, const AbsolutePathBuf& cwd,
    const std::vector<WritableRoot>& writable_roots, const protocol::LocalHost& host) {
  const std::string& cwd_text = cwd.str();
  const auto unreadable = policy.get_unreadable_roots_with_cwd(cwd_text, host);

  // Everything that stays read-only or unreadable elsewhere stays so inside the scratch
  // folders too.
  std::vector<AbsolutePathBuf> excluded;
  // A root the policy lets the command read but not write must stay read-only inside the scratch
  // folders too, so it joins the exclusions.
  for (const AbsolutePathBuf& readable : policy.get_readable_roots_with_cwd(cwd_text, host)) {
    if (!policy.can_write_local_path_with_cwd(readable.str(), cwd_text, host)) {
      excluded.push_back(readable);
    }
  }
  excluded.insert(excluded.end(), unreadable.begin(), unreadable.end());
  for (const WritableRoot& root : writable_roots) {
    excluded.insert(excluded.end(), root.read_only_subpaths.begin(), root.read_only_subpaths.end());
    for (const std::string& name :
         protected_metadata_names_for_writable_root(policy, root, cwd, host)) {
      // Metadata names are relative, so each is resolved against its own writable root; the same
      // name under two roots yields two separate excluded paths.
      excluded.push_back(AbsolutePathBuf::resolve_path_against_base(name, root.root.str(), *host.fs));
    }
  }

  std::vector<AbsolutePathBuf> scratch;
  for (std::string_view folder : {"/private/tmp", "/private/var/tmp"}) {
    auto path = AbsolutePathBuf::from_absolute_path(folder, *host.fs);
    // A scratch folder that cannot be made absolute on this file system aborts the whole call with
    // a Seatbelt error that carries the path's message, and no partial result is returned.
    if (!path) {
      return std::unexpected(
          SeatbeltCommandError{SeatbeltCommandError::Kind::Seatbelt, path.error().message});
    }
    scratch.push_back(std::move(*path));
  }

  // The caller's policy is copied, not changed, so the added Write entries reach only the
  // writable-root query below.
  FileSystemSandboxPolicy with_scratch = policy;
  for (const AbsolutePathBuf& folder : scratch) {
    with_scratch.entries.push_back(
        FileSystemSandboxEntry{FileSystemPath::from(folder), FileSystemAccessMode::Write, {}});
  }
  ScratchAccessRoots result;
  for (WritableRoot& root :
       with_scratch.get_writable_roots_with_cwd_preserving_mutable_paths(cwd_text, host)) {
    // The copy also returns the policy's own writable roots; they are dropped here, so the result
    // holds scratch folders only.
    if (std::find(scratch.begin(), scratch.end(), root.root) == scratch.end()) continue;
    root.read_only_subpaths.insert(root.read_only_subpaths.end(), excluded.begin(),
                                   excluded.end());
    result.writable.push_back(std::move(root));
  }
  for (const AbsolutePathBuf& folder : scratch) {
    // The unreadable list passed with each scratch folder keeps unreadable paths denied even
    // within the readable scratch folder.
    result.readable.push_back(SeatbeltAccessRoot{folder, unreadable, {}});
  }
  return result;
}

}  // namespace sarvik::sandboxing
