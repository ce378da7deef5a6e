// Helpers for tests of the world store: worlds in temporary directories, chunk comparison,
// a chunk's file bytes.
#include "tests/support/chunk_store.h"

#include <sys/stat.h>

namespace test_support {

// mkdir makes one level at a time, so `dir` must already exist and the world's directory is made
// before its chunks directory. Directories that are already there stay as they are, so a second
// call on the same `dir` gives a World with nothing resident over the first one's chunk files.
game::World make_world_in(const std::string &dir, int64_t seed) {
    game::World world;
    world.data_path = dir + "/world";
    world.seed = seed;
    mkdir(world.data_path.c_str(), 0775);
    mkdir((world.data_path + "/chunks").c_str(), 0775);
    return world;
}

bool same_chunk(const game::Chunk &a, const game::Chunk &b) {
    if (a.position != b.position || a.biome_id != b.biome_id) return false;
    for (int64_t x = 0; x < game::CHUNK_SIZE; ++x) {
        for (int64_t y = 0; y < game::CHUNK_SIZE; ++y) {
            if (!game::tiles_equal(a.tiles[x][y], b.tiles[x][y])) return false;
        }
    }
    return true;
}

long long file_size(const std::string &path) {
    struct stat info {};
    // Any failure of stat gives -1, not only a missing file; an empty file gives 0.
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

unsigned long long file_inode(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
}

size_t count_kept_copies(const game::World &world) {
    size_t kept = 0;
    for (const auto &[position, record] : world.records) kept += record.kept ? 1 : 0;
    return kept;
}

std::string file_bytes_of(const game::Chunk &chunk) {
    game::ChunkBytes bytes;
    game::encode_chunk(chunk, bytes);
    // The length is passed because the bytes may hold zeros, where a plain C string would end.
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

} // namespace test_support
