// The noise at the points terrain asks for: the cells of a few chunks times each sample's
// frequency, with its seed. Goal: under 15 ns a call.
#include "noise/noise.h"
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Seed and scaled coordinates are worked out beforehand, so that the timed loop pays only for the
// noise call and its stepping.
struct NoisePoint {
    int64_t seed = 0;
    double x = 0;
    double y = 0;
};

// Nine chunks of 1024 cells with seven samples each give 64512 points, with the samples of one
// cell next to each other.
std::vector<NoisePoint> make_terrain_points() {
    constexpr int64_t seed = game::WORLD_SEED;
    struct Sample {
        int64_t offset;
        double frequency;
    };
    const Sample samples[] = {{0, 0.001}, {10000, 0.005}, {20000, 0.005}, {30000, 0.005},
                              {0, 0.02},  {5000, 0.05},   {10000, 0.15}};
    std::vector<NoisePoint> points;
    for (int64_t cx : {-1, 0, 7})
        for (int64_t cy : {-3, 0, 2})
            for (int64_t i = 0; i < 32; ++i)
                for (int64_t j = 0; j < 32; ++j)
                    for (const Sample &s : samples) {
                        // Negative chunks put points below zero too: cx = -1 and i = 0 give x =
                        // -32, or -0.16 at frequency 0.005.
                        const double x = static_cast<double>(32 * cx + i), y = static_cast<double>(32 * cy + j);
                        points.push_back({seed + s.offset, x * s.frequency, y * s.frequency});
                    }
    return points;
}

void BM_noise_2d(benchmark::State &state) {
    const std::vector<NoisePoint> points = make_terrain_points();
    size_t next = 0;
    for (auto _ : state) {
        const NoisePoint &p = points[next];
        benchmark::DoNotOptimize(noise::noise_2d(p.seed, p.x, p.y));
        // Wraps by comparison, which keeps a division out of the time measured.
        if (++next == points.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_noise_2d);

void BM_hash_noise(benchmark::State &state) {
    int64_t x = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(noise::hash_noise(x, 17, game::WORLD_SEED));
        // A new x each time keeps the call from being computed once and reused.
        ++x;
    }
}
BENCHMARK(BM_hash_noise);

} // namespace
