// Reading and writing the daemon's protocol lines.
#include <benchmark/benchmark.h>

#include <string>

#include "sarvik/json/json.h"

namespace {

using sarvik::json::KeyOrder;

// Parsed by BM_ParseRequest and, once parsed, rewritten by BM_WriteRequestSorted. It mixes nested
// objects, arrays, strings, a boolean, integers and a fraction in one line.
const std::string kRequest =
    R"({"id":42,"method":"run_command","params":{"command":"git status --porcelain && ls -la",)"
    R"("cwd":"/Users/me/project","timeout_ms":120000,"sandbox_permissions":"use_default",)"
    R"("approval_policy":"on-request","with_network":true,"env":{"LANG":"en_US.UTF-8",)"
    R"("PATH":"/usr/local/bin:/usr/bin:/bin"},"prefix_rule":["git","status"],)"
    R"("writable_roots":["/Users/me/project","/tmp"],"ratio":1.50,"big":18446744073709551615}})";

// An output chunk: mostly text, with line breaks, tabs and quotes to escape.
std::string output_chunk(size_t size) {
  const std::string_view line = "total 48\tdrwxr-xr-x  \"src\" caf\xC3\xA9 \x1b[0m\n";
  // Repeats the line until at least size bytes, then cuts to exactly size, so the last copy may
  // end mid-line.
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size);
  return out;
}

void BM_ParseRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto v = sarvik::json::parse(kRequest);
    benchmark::DoNotOptimize(v);
  }
  // Throughput is the request text's length per iteration.
  state.SetBytesProcessed(state.iterations() * kRequest.size());
}
BENCHMARK(BM_ParseRequest);

void BM_WriteRequestSorted(benchmark::State& state) {
  // Parsed once outside the loop so that only writing is timed; the dereference assumes the fixed
  // text parses.
  const auto v = *sarvik::json::parse(kRequest);
  for (auto _ : state) {
    auto s = sarvik::json::write(v, KeyOrder::Sorted);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_WriteRequestSorted);

void BM_WriteOutputDelta(benchmark::State& state) {
  // Built once per run; the argument sets the chunk length in bytes.
  const sarvik::json::Value event = sarvik::json::Object{
      {"event", "output_delta"}, {"id", 42}, {"stream", "stdout"},
      {"chunk", output_chunk(static_cast<size_t>(state.range(0)))}};
  for (auto _ : state) {
    auto s = sarvik::json::write(event);
    benchmark::DoNotOptimize(s);
  }
  // Counts only the chunk bytes, not the JSON framing or the added escapes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteOutputDelta)->Arg(8 << 10)->Arg(64 << 10);

void BM_ParseOutputDelta(benchmark::State& state) {
  const sarvik::json::Value event = sarvik::json::Object{
      {"event", "output_delta"}, {"chunk", output_chunk(static_cast<size_t>(state.range(0)))}};
  // Written once, so the parse loop reads a real protocol line with its escapes in place.
  const std::string line = sarvik::json::write(event);
  for (auto _ : state) {
    auto v = sarvik::json::parse(line);
    benchmark::DoNotOptimize(v);
  }
  // Unlike the write benchmark, this counts the whole written line, escapes included.
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_ParseOutputDelta)->Arg(64 << 10);

}  // namespace
