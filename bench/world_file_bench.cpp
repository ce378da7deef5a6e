// World files: the export of a world of chunk files, the reader's checks of one (every entry,
// each chunk against its seed), and the import that writes it as a new world, synced, on the
// disk the game plays on. Measured for a world of 100 chunks (10 x 10, a tree felled in each)
// and for one at the most a world file holds; the file's size is the counter `file_bytes`.
#include "store/scratch_dir.h"
#include "store/world_file.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

constexpr int64_t SEED = 42;

void fell_first_tree(game::Chunk &chunk) {
    for (auto &column : chunk.tiles) {
        for (game::Tile &tile : column) {
            if (tile.interaction == game::TileInteraction::TREE) {
                tile = game::nothing_tile;
                return;
            }
        }
    }
}

// data/worlds below a fresh directory of the working directory's disk, holding the world
// "mine" of `chunks` chunk files in a square around the origin; removed at the end.
struct BenchWorlds {
    std::string root;
    std::string worlds;

    explicit BenchWorlds(int chunks) {
        std::string name = "vandrel-bench-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) root = std::filesystem::absolute(name).string();
        worlds = root + "/worlds";
        const std::string world = worlds + "/mine";
        std::filesystem::create_directories(world + "/chunks");
        game::write_world_seed(world, SEED);
        const int side = static_cast<int>(std::ceil(std::sqrt(chunks)));
        for (int i = 0; i < chunks; ++i) {
            const game::Vec2i position{i % side - side / 2, i / side - side / 2};
            game::Chunk chunk = game::generate_chunk(position, SEED);
            fell_first_tree(chunk);
            game::ChunkBytes bytes;
            game::encode_chunk(chunk, bytes);
            game::write_file_atomically(world + "/chunks/" + game::get_chunk_file_name(position), bytes);
        }
    }
    ~BenchWorlds() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

std::span<const uint8_t> as_bytes(const std::string &text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

void BM_export_world(benchmark::State &state) {
    BenchWorlds bench(static_cast<int>(state.range(0)));
    game::WorldExport made;
    for (auto _ : state) {
        if (!game::export_world(bench.worlds, "mine", "0.1.0", made).empty()) state.SkipWithError("export failed");
        benchmark::DoNotOptimize(made.bytes.data());
    }
    state.counters["file_bytes"] = static_cast<double>(made.bytes.size());
}
BENCHMARK(BM_export_world)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_read_world_file(benchmark::State &state) {
    BenchWorlds bench(static_cast<int>(state.range(0)));
    game::WorldExport made;
    game::export_world(bench.worlds, "mine", "0.1.0", made);
    game::WorldFile world;
    for (auto _ : state) {
        if (!game::read_world_file(as_bytes(made.bytes), world).empty()) state.SkipWithError("read failed");
    }
    state.counters["file_bytes"] = static_cast<double>(made.bytes.size());
}
BENCHMARK(BM_read_world_file)->Arg(100)->Arg(game::MAX_WORLD_FILE_CHUNKS)->Unit(benchmark::kMillisecond);

// The whole import as `vandrel --import` runs it, once the file is in memory: read, checked,
// written and synced, named.
void BM_import_world(benchmark::State &state) {
    BenchWorlds bench(static_cast<int>(state.range(0)));
    game::WorldExport made;
    game::export_world(bench.worlds, "mine", "0.1.0", made);
    game::WorldFile world;
    for (auto _ : state) {
        game::WorldImport imported;
        if (!game::read_world_file(as_bytes(made.bytes), world).empty() ||
            !game::import_world(bench.worlds, "copy", world, imported).empty())
            state.SkipWithError("import failed");
        state.PauseTiming();
        game::remove_tree(imported.world_dir);
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(made.bytes.size());
}
BENCHMARK(BM_import_world)->Arg(100)->Arg(game::MAX_WORLD_FILE_CHUNKS)->Unit(benchmark::kMillisecond);

} // namespace
