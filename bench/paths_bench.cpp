// Path conversions on the request path: absolutising, path URIs both ways, joins.
#include <benchmark/benchmark.h>

#include "sarvik/absolute_path/absolute_path.h"
#include "sarvik/path_uri/path_uri.h"

namespace {

using sarvik::absolute_path::AbsolutePathBuf;
using sarvik::path_uri::PathUri;

// Shared by the conversion and starts_with benchmarks; each use dereferences from_absolute_path's
// result, so this path must be accepted.
constexpr const char* kPath = "/Users/someone/projects/app/src/components/button/index.tsx";

void BM_FromAbsolutePath(benchmark::State& state) {
  for (auto _ : state) {
    // The input holds "." and ".." segments, so the timed call includes whatever handling of them
    // from_absolute_path does.
    benchmark::DoNotOptimize(AbsolutePathBuf::from_absolute_path("/Users/someone/./projects/app/../app/src/components"));
  }
}
BENCHMARK(BM_FromAbsolutePath);

void BM_FromAbsolutePathRelative(benchmark::State& state) {
  // The result goes whole to DoNotOptimize and is never dereferenced, so the loop is valid
  // whatever a relative input returns.
  for (auto _ : state) benchmark::DoNotOptimize(AbsolutePathBuf::from_absolute_path("src/components/button"));
}
BENCHMARK(BM_FromAbsolutePathRelative);

void BM_PathToUri(benchmark::State& state) {
  // Built once outside the loop, so only the conversion to a URI is timed.
  auto path = *AbsolutePathBuf::from_absolute_path(kPath);
  for (auto _ : state) benchmark::DoNotOptimize(PathUri::from_abs_path(path));
}
BENCHMARK(BM_PathToUri);

void BM_UriToPath(benchmark::State& state) {
  auto uri = PathUri::from_abs_path(*AbsolutePathBuf::from_absolute_path(kPath));
  // The URI is made once, so only to_abs_path is timed.
  for (auto _ : state) benchmark::DoNotOptimize(uri.to_abs_path());
}
BENCHMARK(BM_UriToPath);

void BM_ParseUri(benchmark::State& state) {
  for (auto _ : state) {
    // The percent-escaped segment makes the parse handle an escape as well.
    benchmark::DoNotOptimize(PathUri::parse("file:///Users/someone/projects/app/src/a%20b.txt"));
  }
}
BENCHMARK(BM_ParseUri);

void BM_Join(benchmark::State& state) {
  auto uri = PathUri::from_abs_path(*AbsolutePathBuf::from_absolute_path("/Users/someone/projects/app"));
  // The relative part holds a ".." segment and ends in a .git folder.
  for (auto _ : state) benchmark::DoNotOptimize(uri.join("src/../lib/.git"));
}
BENCHMARK(BM_Join);

void BM_JoinDescendant(benchmark::State& state) {
  auto uri = PathUri::from_abs_path(*AbsolutePathBuf::from_absolute_path("/Users/someone/projects/app"));
  for (auto _ : state) benchmark::DoNotOptimize(uri.join_descendant(".git"));
}
BENCHMARK(BM_JoinDescendant);

void BM_StartsWith(benchmark::State& state) {
  auto base = PathUri::from_abs_path(*AbsolutePathBuf::from_absolute_path("/Users/someone/projects"));
  auto uri = PathUri::from_abs_path(*AbsolutePathBuf::from_absolute_path(kPath));
  // base is a leading part of kPath, so the check is timed on a case that should hold.
  for (auto _ : state) benchmark::DoNotOptimize(uri.starts_with(base));
}
BENCHMARK(BM_StartsWith);

}  // namespace
