// The asset look-up is one hash and one comparison; decoding is the only
// per-request cost that grows with the file.

#include <benchmark/benchmark.h>

#include "context/asset_store.h"

namespace {

using talvex::context::embedded_asset_store;

void BM_FindRecord(benchmark::State& state) {
  const auto& table = embedded_asset_store().table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(talvex::context::perfect_hash::find(table.assets, "/assets/main.js"));
    benchmark::DoNotOptimize(talvex::context::perfect_hash::find(table.assets, "/assets/missing.js"));
  }
}
BENCHMARK(BM_FindRecord);

void BM_ResolveMainPage(benchmark::State& state) {
  for (auto _ : state) {
    auto served = talvex::context::resolve_asset(embedded_asset_store(), "/desktop-bar");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ResolveMainPage);

void BM_ResolveScript(benchmark::State& state) {
  for (auto _ : state) {
    auto served = talvex::context::resolve_asset(embedded_asset_store(), "/assets/views.js");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ResolveScript);

}  // namespace
