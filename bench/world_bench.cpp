// The world store: a chunk file written and read through the real file system, and the
// lookup of a resident chunk. Goals: a save or load well under a millisecond, so a step
// that streams in and out several chunks keeps its frame; a resident lookup in tens of
// nanoseconds, since the status line and every step make several.
#include "store/world.h"

#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int64_t SEED = game::WORLD_SEED;

// A world in a fresh directory below the working directory, the disk the game plays on,
// removed when the benchmark ends.
struct BenchWorld {
    std::string root;
    game::World world;

    BenchWorld() {
        std::vector<char> name{'v', 'a', 'n', 'd', 'r', 'e', 'l', '-', 'b', 'e', 'n',
                               'c', 'h', '-', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
        if (mkdtemp(name.data()) != nullptr) root = name.data();
        world.data_path = root + "/world";
        world.seed = SEED;
        std::filesystem::create_directories(world.data_path + "/chunks");
    }
    ~BenchWorld() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

// A generated chunk's write: the whole file replaced, not synced (it is made again the same
// if a power cut takes it).
void BM_save_chunk(benchmark::State &state) {
    BenchWorld bench;
    game::Chunk chunk = game::generate_chunk({3, -2}, SEED);
    for (auto _ : state) {
        // Forgotten, so that the file is written again rather than found to hold the chunk.
        bench.world.known_files.clear();
        game::save_chunk(chunk, bench.world);
    }
}
BENCHMARK(BM_save_chunk)->Unit(benchmark::kMicrosecond);

// One tile change's write: the whole file replaced, its data and then its directory synced
// to the disk. Two changes take turns, so every save writes.
void BM_save_changed_chunk(benchmark::State &state) {
    BenchWorld bench;
    game::Chunk chunk = game::generate_chunk({3, -2}, SEED);
    game::set_chunk_tile(chunk, game::cactus_tile, {0, 0});
    int64_t turn = 0;
    for (auto _ : state) {
        game::set_chunk_tile(chunk, turn++ % 2 == 0 ? game::dead_bush_tile : game::double_tree_tile, {1, 1});
        game::save_chunk(chunk, bench.world);
    }
}
BENCHMARK(BM_save_changed_chunk)->Unit(benchmark::kMicrosecond);

// A chunk coming back into the 3 x 3 block: read from its existing file.
void BM_load_chunk(benchmark::State &state) {
    BenchWorld bench;
    for (int64_t x = -1; x <= 1; ++x) {
        for (int64_t y = -1; y <= 1; ++y) game::save_chunk(game::generate_chunk({x, y}, SEED), bench.world);
    }
    int64_t step = 0;
    for (auto _ : state) {
        game::Chunk chunk = game::load_chunk({step % 3 - 1, (step / 3) % 3 - 1}, bench.world);
        benchmark::DoNotOptimize(chunk);
        ++step;
    }
}
BENCHMARK(BM_load_chunk)->Unit(benchmark::kMicrosecond);

// The status line's and the collision query's lookups among the nine resident chunks.
void BM_get_chunk_resident(benchmark::State &state) {
    BenchWorld bench;
    for (int64_t x = -1; x <= 1; ++x) {
        for (int64_t y = -1; y <= 1; ++y) game::get_chunk(bench.world, {x, y});
    }
    int64_t step = 0;
    for (auto _ : state) {
        game::Chunk &chunk = game::get_chunk(bench.world, {step % 3 - 1, (step / 3) % 3 - 1});
        benchmark::DoNotOptimize(&chunk);
        ++step;
    }
}
BENCHMARK(BM_get_chunk_resident)->Unit(benchmark::kNanosecond);

} // namespace
