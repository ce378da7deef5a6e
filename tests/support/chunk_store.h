// Helpers for tests of the world store: a world whose directory lives in a test's own
// temporary directory, and chunk comparison field by field.
#pragma once

#include "store/world.h"

#include <string>

namespace test_support {

// The built-in seed of the game's world.
constexpr int64_t GAME_SEED = 23462547245;

// A World with data_path "<dir>/world", whose directory and chunks directory exist.
game::World make_world_in(const std::string &dir, int64_t seed = GAME_SEED);

// Every field of the two tiles, read member by member: the tiles are packed, so no
// reference to one of their fields is ever formed (it could be misaligned).
bool same_tile(const game::Tile &a, const game::Tile &b);

// Position, every tile byte for byte, and biome id.
bool same_chunk(const game::Chunk &a, const game::Chunk &b);

// The file's size in bytes, or -1 if it does not exist.
long long file_size(const std::string &path);
// The file's inode number, or 0 if it does not exist: a file replaced by rename has a new one.
unsigned long long file_inode(const std::string &path);

} // namespace test_support
