// The Space key's terrain reports: the classification work of the desert search and the
// 100 x 100 biome map, with the text thrown away so the console does not show in the time.
#include "terrain/terrain_reports.h"

#include <benchmark/benchmark.h>

namespace {

void discard_text(void *context, std::string_view text) { *static_cast<size_t *>(context) += text.size(); }

void BM_terrain_reports(benchmark::State &state) {
    size_t bytes = 0;
    const game::TerrainReportHooks hooks{.write = discard_text, .context = &bytes};
    for (auto _ : state) {
        game::DesertSearch search = game::find_desert(game::WORLD_SEED, hooks);
        game::generate_biome_map(game::WORLD_SEED, 100, 100, hooks);
        benchmark::DoNotOptimize(search);
    }
    benchmark::DoNotOptimize(bytes);
}
// Goal: under 2 ms, so the frame in which Space is pressed barely stalls.
BENCHMARK(BM_terrain_reports)->Unit(benchmark::kMillisecond);

} // namespace
