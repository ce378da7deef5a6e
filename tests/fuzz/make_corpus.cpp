// Writes the fuzzer's seed corpus: real chunk files as the world store writes them (the
// start chunk and the first chunk of each biome near the origin) and a few damaged forms
// of the start chunk: empty, cut short, too long, and one holding another position's chunk
// (which the store sets aside like a short one). With --world-files, world files as an export
// writes them instead, for the world file fuzzer: one of two chunk files (one with a tree
// felled) and one of the seed alone.
//   cmake --build build-fuzz --target fuzz-make-corpus && build-fuzz/fuzz-make-corpus tests/fuzz/corpus
//   build-fuzz/fuzz-make-corpus --world-files DIR
#include "store/world.h"
#include "store/world_file.h"
#include "terrain/terrain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace game;

// The seed the game plays with, so the seeds are chunks a player really meets.
constexpr int64_t CORPUS_SEED = game::WORLD_SEED;
constexpr int SEARCH_RADIUS = 8;

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(EXIT_FAILURE);
    }
}

void put_le64(std::vector<uint8_t> &bytes, size_t offset, int64_t value) {
    for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

void write_world_files(const std::string &out_dir) {
    ChunkBytes start;
    encode_chunk(generate_chunk({0, 0}, CORPUS_SEED), start);
    Chunk felled = generate_chunk({1, 0}, CORPUS_SEED);
    for (auto &column : felled.tiles)
        for (Tile &tile : column)
            if (tile.interaction == TileInteraction::TREE) tile = nothing_tile;
    ChunkBytes next;
    encode_chunk(felled, next);
    const WorldFileChunk chunks[] = {{{0, 0}, start}, {{1, 0}, next}};
    for (const auto &[name, count] : {std::pair{"two_chunks.vworld", 2}, std::pair{"seed_only.vworld", 0}}) {
        const std::string bytes = encode_world_file(VANDREL_VERSION, "fuzzed", CORPUS_SEED, {chunks, size_t(count)});
        write_bytes(out_dir + "/" + name, {bytes.begin(), bytes.end()});
        std::printf("%s: %zu bytes\n", name, bytes.size());
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--world-files") {
        write_world_files(argv[2]);
        return EXIT_SUCCESS;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR | --world-files DIR\n", argv[0]);
        return EXIT_FAILURE;
    }
    const std::string out_dir = argv[1];
    char scratch[] = "/tmp/vandrel-corpus-XXXXXX";
    if (mkdtemp(scratch) == nullptr || mkdir((std::string(scratch) + "/chunks").c_str(), 0775) != 0) {
        std::fprintf(stderr, "cannot make a scratch world: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }
    World world;
    world.data_path = scratch;
    world.seed = CORPUS_SEED;

    // The file the store writes for a chunk, named after the chunk's biome.
    auto store_file = [&](Vec2i pos) {
        get_chunk(world, pos);
        return read_bytes(get_chunk_path(world, pos));
    };
    auto save_seed = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        write_bytes(out_dir + "/" + name, bytes);
        std::printf("%s: %zu bytes\n", name.c_str(), bytes.size());
    };

    const std::vector<uint8_t> start = store_file({0, 0});
    save_seed("start_0_0.chunk", start);

    bool seen[4] = {};
    int32_t start_biome = get_chunk(world, {0, 0}).biome_id;
    if (start_biome >= 0 && start_biome <= 3) seen[start_biome] = true;
    for (int radius = 1; radius <= SEARCH_RADIUS; ++radius) {
        for (int64_t x = -radius; x <= radius; ++x) {
            for (int64_t y = -radius; y <= radius; ++y) {
                if (std::abs(x) != radius && std::abs(y) != radius) continue;
                int32_t id = generate_chunk({x, y}, CORPUS_SEED).biome_id;
                if (id < 0 || id > 3 || seen[id]) continue;
                seen[id] = true;
                std::string name = std::string(get_biome_from_id(id).name) + "_" + std::to_string(x) + "_" +
                                   std::to_string(y) + ".chunk";
                save_seed(name, store_file({x, y}));
            }
        }
    }

    save_seed("empty.chunk", {});
    save_seed("cut_short.chunk", std::vector<uint8_t>(start.begin(), start.begin() + 1000));
    save_seed("one_byte_short.chunk", std::vector<uint8_t>(start.begin(), start.end() - 1));
    std::vector<uint8_t> too_long = start;
    too_long.insert(too_long.end(), 100, 0xAB);
    save_seed("too_long.chunk", too_long);
    std::vector<uint8_t> moved = start;
    put_le64(moved, 0, 5);
    put_le64(moved, 8, 5);
    save_seed("stored_as_5_5.chunk", moved);
    // The player's start cell (10, 10) holding values no tile has: type 7, interactable 2,
    // interaction 9, and a biome id outside the catalogue.
    std::vector<uint8_t> odd = start;
    size_t tile = 16 + (32 * 10 + 10) * sizeof(Tile);
    odd[tile + 20] = 7;
    odd[tile + 21] = 2;
    odd[tile + 22] = 9;
    odd[CHUNK_FILE_SIZE - 4] = 99;
    save_seed("odd_values.chunk", odd);

    std::system((std::string("rm -rf ") + scratch).c_str());
    return EXIT_SUCCESS;
}
