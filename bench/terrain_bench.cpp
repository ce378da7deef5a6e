// Terrain generation: one cell's biome and one whole chunk, over a spread of positions so
// that every biome and both kinds of border appear. Goals: a chunk under 60 us, so that
// crossing into new land (three to five new chunks) never costs a visible frame.
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t SEED = 23462547245;

void BM_get_biome_type(benchmark::State &state) {
    int64_t step = 0;
    for (auto _ : state) {
        // Cells 37 apart across a 2000-cell square: all four biomes, in no pattern.
        const int64_t x = (step * 37) % 2000 - 1000, y = (step / 54) % 2000 - 1000;
        benchmark::DoNotOptimize(game::get_biome_type(x, y, SEED));
        ++step;
    }
}
BENCHMARK(BM_get_biome_type);

void BM_generate_chunk(benchmark::State &state) {
    int64_t step = 0;
    for (auto _ : state) {
        // A 16 x 16 block of chunks around the origin, row by row.
        const game::Vec2i position{step % 16 - 8, (step / 16) % 16 - 8};
        game::Chunk chunk = game::generate_chunk(position, SEED);
        benchmark::DoNotOptimize(chunk);
        ++step;
    }
}
BENCHMARK(BM_generate_chunk)->Unit(benchmark::kMicrosecond);

} // namespace
