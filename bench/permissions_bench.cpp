// Access resolution and the writable-roots query of the file-system sandbox policy.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sarvik/protocol/file_system_policy.h"

namespace {

using namespace sarvik::protocol;

// Both helpers dereference without a check, so every path passed to them must be accepted.
AbsolutePathBuf abs(const std::string& p) { return *AbsolutePathBuf::from_absolute_path(p); }
PathUri uri(const std::string& p) { return PathUri::from_abs_path(abs(p)); }

// 50 entries: the workspace-write defaults, then folders of every access at several depths.
FileSystemSandboxPolicy fifty_entry_policy() {
  // The five defaults; the loop below adds the other 45 entries.
  std::vector<FileSystemSandboxEntry> entries = {
      {FileSystemPath::special(FileSystemSpecialPath::root()), FileSystemAccessMode::Read, {}},
      {FileSystemPath::special(FileSystemSpecialPath::project_roots()), FileSystemAccessMode::Write, {}},
      {FileSystemPath::special(FileSystemSpecialPath::slash_tmp()), FileSystemAccessMode::Write, {}},
      {FileSystemPath::special(FileSystemSpecialPath::project_roots(".git")), FileSystemAccessMode::Read, {}},
      {FileSystemPath::glob("**/*.pem"), FileSystemAccessMode::Deny, {}},
  };
  const FileSystemAccessMode modes[] = {FileSystemAccessMode::Read, FileSystemAccessMode::Write,
                                        FileSystemAccessMode::Deny};
  // Runs for i from 0 to 44. For i below 15 the path is /data/areaN; from 15 on, /subI is added
  // under area i % 15. Modes cycle Read, Write, Deny: i = 16 gives /data/area1/sub16 with Write,
  // and i = 17 gives /data/area2/sub17 with Deny.
  for (int i = 0; entries.size() < 50; ++i) {
    std::string path = "/data/area" + std::to_string(i % 15);
    if (i >= 15) path += "/sub" + std::to_string(i);
    entries.push_back({FileSystemPath::from(abs(path)), modes[i % 3], {}});
  }
  return FileSystemSandboxPolicy::restricted(std::move(entries));
}

// Cycles four kinds of target by i % 4. Case 1 takes area i % 17 and sub i % 40, so some targets
// fall under areas 15 and 16, which have no entry, and many sub numbers match no sub entry. For
// example, i = 1 gives /data/area1/sub1, which is covered only by the /data/area1 entry.
std::vector<PathUri> targets(size_t count) {
  std::vector<PathUri> out;
  for (size_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0: out.push_back(uri("/w/project/src/file" + std::to_string(i) + ".c")); break;
      case 1: out.push_back(uri("/data/area" + std::to_string(i % 17) + "/sub" + std::to_string(i % 40) + "/x")); break;
      case 2: out.push_back(uri("/w/project/.git/objects/" + std::to_string(i))); break;
      default: out.push_back(uri("/usr/lib/lib" + std::to_string(i) + ".so")); break;
    }
  }
  return out;
}

void BM_ResolveAccess50Entries10kTargets(benchmark::State& state) {
  const FileSystemSandboxPolicy policy = fifty_entry_policy();
  // Both resolve benchmarks use the same context and targets, so their Write counts can be
  // compared.
  const EntryResolutionContext context{uri("/w/project"), {uri("/w/project")}, {uri("/var/tmp")}};
  const std::vector<PathUri> all = targets(10'000);
  for (auto _ : state) {
    size_t writable = 0;
    for (const PathUri& t : all) {
      // The bool adds 1 for each Write answer; the sum keeps the answers from being optimized
      // away.
      writable += policy.resolve_access(t, context) == FileSystemAccessMode::Write;
    }
    benchmark::DoNotOptimize(writable);
  }
  // Items are the targets resolved per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ResolveAccess50Entries10kTargets)->Unit(benchmark::kMillisecond);

// The same answers with the candidates worked out once, as a matcher does for one query.
void BM_AccessResolver50Entries10kTargets(benchmark::State& state) {
  const FileSystemSandboxPolicy policy = fifty_entry_policy();
  const EntryResolutionContext context{uri("/w/project"), {uri("/w/project")}, {uri("/var/tmp")}};
  const std::vector<PathUri> all = targets(10'000);
  for (auto _ : state) {
    // Built inside the loop, so the resolver's setup is counted once per pass over the 10,000
    // targets.
    const AccessResolver resolver(policy, context);
    size_t writable = 0;
    for (const PathUri& t : all) {
      writable += resolver.resolve_access(t) == FileSystemAccessMode::Write;
    }
    benchmark::DoNotOptimize(writable);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_AccessResolver50Entries10kTargets)->Unit(benchmark::kMillisecond);

// A working folder with a git folder and four extra writable roots on the real file system.
void BM_WritableRootsWorkspaceWrite(benchmark::State& state) {
  // mkdtemp fills in the XXXXXX in place, which is why a writable buffer from pattern.data() is
  // passed. canonical then resolves any symlinks in the temp path.
  std::string pattern = (std::filesystem::temp_directory_path() / "perms-bench-XXXXXX").string();
  const std::string root = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  // Every root gets a .git folder on disk, so the writable-roots query has real folders to
  // inspect.
  std::filesystem::create_directories(root + "/project/.git");
  std::filesystem::create_directories(root + "/project/src");
  std::vector<AbsolutePathBuf> writable;
  for (int i = 0; i < 4; ++i) {
    const std::string dir = root + "/extra" + std::to_string(i);
    std::filesystem::create_directories(dir + "/.git");
    writable.push_back(abs(dir));
  }
  const FileSystemSandboxPolicy policy =
      FileSystemSandboxPolicy::workspace_write(writable, false, false);
  const std::string cwd = root + "/project";
  for (auto _ : state) {
    auto roots = policy.get_writable_roots_with_cwd_preserving_mutable_paths(cwd);
    benchmark::DoNotOptimize(roots);
  }
  // Runs only when the benchmark body returns normally; an exception above leaves the folder
  // behind.
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WritableRootsWorkspaceWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
