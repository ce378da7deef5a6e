#include "game/terrain.h"

#include <benchmark/benchmark.h>

static void BM_generate_chunk(benchmark::State &state) {
    int64_t x = 0;
    for (auto _ : state) {
        game::Chunk chunk = game::generate_chunk({x++, 7}, 23462547245);
        benchmark::DoNotOptimize(chunk);
    }
}
BENCHMARK(BM_generate_chunk);
