// Helpers for tests of the world store and its chunk files: a world whose directory lives in
// a test's own temporary directory, chunk comparison field by field, a chunk's file bytes.
#pragma once

#include "store/world.h"
#include "terrain/terrain.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// A World with data_path "<dir>/world", whose directory and chunks directory exist.
game::World make_world_in(const std::string &dir, int64_t seed = game::WORLD_SEED);

// Position, every tile byte for byte, and biome id.
bool same_chunk(const game::Chunk &a, const game::Chunk &b);

// The file's size in bytes, or -1 if it does not exist.
long long file_size(const std::string &path);
// The file's inode number, or 0 if it does not exist: a file replaced by rename has a new one.
unsigned long long file_inode(const std::string &path);

// The chunks the store keeps a copy of after they left memory, since their file lacks them.
size_t count_kept_copies(const game::World &world);

// The bytes of the chunk's file, as read_file_bytes gives a file's.
std::string file_bytes_of(const game::Chunk &chunk);

// A world of its own in a fresh temporary directory, as the chunk file tests start from.
class ChunkFilesTest : public testing::Test {
  protected:
    TempDir dir;
    game::World world = make_world_in(dir.path);

    std::string chunks_dir() const { return world.data_path + "/chunks"; }
    std::string path_of(game::Vec2i pos) const { return game::get_chunk_path(world, pos); }
};

} // namespace test_support
