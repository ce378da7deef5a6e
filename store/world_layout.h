// Where a world lives on the disk, named once: the directory of the worlds below the game's
// working directory, the world played without --world, and the names in a world's directory.
// The game, its replay, its command line, the web page (through the build) and the test tools
// take these names from here.
#pragma once

#include <string>
#include <string_view>

namespace game {

// Below the working directory: the game's data, and in it the directory of every world.
inline constexpr const char *DATA_DIR = "data";
inline constexpr const char *WORLDS_DIR = "data/worlds";
// The world the game plays without --world; its seed is WORLD_SEED (terrain/terrain.h).
inline constexpr const char *WORLD_NAME = "test_world";

// In a world's directory: the directory of its chunk files, the lock file, the seed file, and
// the flight recorder's recordings of this game and the one before.
inline constexpr const char *CHUNKS_DIR_NAME = "chunks";
inline constexpr const char *LOCK_FILE_NAME = "world.lock";
inline constexpr const char *WORLD_SEED_FILE = "seed";
inline constexpr const char *LAST_GAME_FILE = "last-game.vrec";
inline constexpr const char *PREVIOUS_GAME_FILE = "previous-game.vrec";

// "data/worlds/NAME", the directory of the world NAME. Touches nothing.
std::string get_world_dir(std::string_view name);
// "WORLD_DIR/NAME", one of the names above in the world directory `world_dir`. Touches nothing.
std::string get_world_file(const std::string &world_dir, std::string_view name);

} // namespace game
