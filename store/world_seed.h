// A world's name and its seed file: which names may name a world below data/worlds, and the
// small file in the world's directory that keeps the seed the world was made with. A world
// without that file was made before worlds had one, with the built-in seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace game {

constexpr size_t MAX_WORLD_NAME_BYTES = 64;

// Whether `name` can name a world: one plain directory name below data/worlds, never a path
// out of it: not empty, at most MAX_WORLD_NAME_BYTES bytes, valid UTF-8 with no control
// character, no '/', not starting with '.' (so neither "." nor ".."). Returns "" or why not.
std::string check_world_name(std::string_view name);

// The seed file's name in a world's directory; it holds the seed in signed decimal and a
// newline.
inline constexpr const char *WORLD_SEED_FILE = "seed";

// What a world's directory says about its seed.
struct WorldSeed {
    enum class Kind {
        NEW,      // no world there yet: no directory, or one with no seed file and no chunk file
        RECORDED, // its seed file holds `seed`
        BUILT_IN, // a world made before worlds kept their seed: chunk files and no seed file
        DAMAGED,  // its seed file cannot be read or holds no seed (`problem`)
    };
    Kind kind = Kind::NEW;
    int64_t seed = 0;
    std::string problem;
};

// Reads the seed of the world in `world_dir` ("data/worlds/NAME"); `built_in_seed` is what a
// world without a seed file has. Never follows a symlink at the seed file; touches nothing.
WorldSeed read_world_seed(const std::string &world_dir, int64_t built_in_seed);
// Writes the world's seed file, synced to the disk with its directory before it returns, so
// the world never holds a chunk of a seed it has forgotten. Returns 0 or the errno.
int write_world_seed(const std::string &world_dir, int64_t seed);
// The seed file's path.
std::string get_world_seed_path(const std::string &world_dir);

} // namespace game
