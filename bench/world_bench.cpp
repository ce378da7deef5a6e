// The world store: a chunk file written and read through the real file system, and the
// lookup of a resident chunk. Goals: a save or load well under a millisecond, so a step
// that streams in and out several chunks keeps its frame; a resident lookup in tens of
// nanoseconds, since the status line and every step make several.
#include "store/atomic_file.h"
#include "store/world.h"

#include "bench/scratch_dir.h"

#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>

namespace {

constexpr int64_t SEED = game::WORLD_SEED;

// A world of its own in a scratch working directory (bench/scratch_dir.h), removed when the
// benchmark ends; its directories are made first, so that nothing is printed.
struct BenchWorld {
    ScratchDir dir;
    bool made = std::filesystem::create_directories(std::filesystem::path(game::get_world_dir(game::WORLD_NAME)) /
                                                    game::CHUNKS_DIR_NAME);
    game::World world = game::create_world(game::WORLD_NAME, SEED);
};

// The floor of any save: the chunk's 23572 bytes to a new file beside its file, renamed over
// it, nothing synced.
void BM_write_floor(benchmark::State &state) {
    BenchWorld bench;
    game::ChunkBytes bytes{};
    game::encode_chunk(game::generate_chunk({3, -2}, SEED), bytes);
    game::FileDescriptor dir(open(game::get_chunks_dir(bench.world).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto _ : state) {
        game::Temporary temporary;
        game::write_temporary(dir.fd, "3_-2.chunk", bytes, 0644, temporary);
        renameat(dir.fd, temporary.name.c_str(), dir.fd, "3_-2.chunk");
    }
}
BENCHMARK(BM_write_floor)->Unit(benchmark::kMicrosecond);

// A generated chunk's save as a frame pays it: its bytes written to a temporary and handed to
// the writer thread, which syncs and renames it meanwhile.
void BM_save_chunk(benchmark::State &state) {
    BenchWorld bench;
    game::start_chunk_writer(bench.world);
    game::Chunk chunk = game::generate_chunk({3, -2}, SEED);
    for (auto _ : state) {
        // Forgotten, so that the file is written again rather than found to hold the chunk.
        bench.world.records.clear();
        game::save_chunk(chunk, bench.world);
    }
    game::stop_chunk_writer(bench.world);
}
BENCHMARK(BM_save_chunk)->Unit(benchmark::kMicrosecond);

// One tile change's save as a frame pays it: the same as a generated chunk's, since nothing
// is generated again to tell them apart. Two changes take turns, so every save writes.
void BM_save_changed_chunk(benchmark::State &state) {
    BenchWorld bench;
    game::start_chunk_writer(bench.world);
    game::Chunk chunk = game::generate_chunk({3, -2}, SEED);
    game::set_chunk_tile(chunk, game::cactus_tile, {0, 0});
    int64_t turn = 0;
    for (auto _ : state) {
        game::set_chunk_tile(chunk, turn++ % 2 == 0 ? game::dead_bush_tile : game::double_tree_tile, {1, 1});
        game::save_chunk(chunk, bench.world);
    }
    game::stop_chunk_writer(bench.world);
}
BENCHMARK(BM_save_changed_chunk)->Unit(benchmark::kMicrosecond);

// A save with its durable step at once, as without the writer thread (and as that thread
// does each chunk): the temporary written, its data synced, renamed, the directory synced.
void BM_save_chunk_durably(benchmark::State &state) {
    BenchWorld bench;
    game::Chunk chunk = game::generate_chunk({3, -2}, SEED);
    int64_t turn = 0;
    for (auto _ : state) {
        game::set_chunk_tile(chunk, turn++ % 2 == 0 ? game::dead_bush_tile : game::double_tree_tile, {1, 1});
        game::save_chunk(chunk, bench.world);
    }
}
BENCHMARK(BM_save_chunk_durably)->Unit(benchmark::kMicrosecond);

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
