// A world's name and its seed: which names may name a world below data/worlds, the small file
// in the world's directory that keeps the seed the world was made with (a world with chunk
// files and without that file plays the built-in seed), and whether the world's chunk files
// agree with a seed.
#pragma once

#include "store/world_layout.h"
#include "terrain/tiles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace game {

constexpr size_t MAX_WORLD_NAME_BYTES = 64;

// Whether `name` can name a world: one plain directory name below data/worlds, never a path
// out of it: not empty, at most MAX_WORLD_NAME_BYTES bytes, valid UTF-8 with no control
// character, no '/', not starting with '.' (so neither "." nor ".."). Returns "" or why not.
std::string check_world_name(std::string_view name);

// What a world's directory says about its seed.
struct WorldSeed {
    enum class Kind {
        NEW,      // no world there yet: no directory, or one with no seed file and no chunk file
        RECORDED, // its seed file holds `seed`
        BUILT_IN, // chunk files and no seed file: the world plays the built-in seed
        DAMAGED,  // its seed file cannot be read or holds no seed (`problem`)
    };
    Kind kind = Kind::NEW;
    int64_t seed = 0;
    std::string problem;
    bool replaceable = false; // DAMAGED: a regular file that was read and holds no seed
};

// Reads the seed of the world in `world_dir` ("data/worlds/NAME"); `built_in_seed` is what a
// world without a seed file has. Never follows a symlink at the seed file; touches nothing.
WorldSeed read_world_seed(const std::string &world_dir, int64_t built_in_seed);
// Writes the world's seed file (WORLD_SEED_FILE: the seed in signed decimal and a newline),
// synced to the disk with its directory before it returns, so the world never holds a chunk
// of a seed it has forgotten. Returns 0 or the errno.
int write_world_seed(const std::string &world_dir, int64_t seed);
// The seed file's path.
std::string get_world_seed_path(const std::string &world_dir);
// What a seed file holds for `seed`: the number in signed decimal and a newline.
std::string encode_world_seed(int64_t seed);
// The seed a seed file's bytes hold: a signed 64-bit decimal number, maybe with a newline
// after it, and nothing else. Returns false when they hold none.
bool parse_world_seed(std::string_view text, int64_t &seed);

// How a stored chunk compares with the chunk that `seed` generates at its position.
enum class SeedMatch {
    AGREES,     // the same, biome and all, but for cells where a tree became empty ground (the
                // only change a game makes): it was made with the seed
    CHANGED,    // the seed's biome, and a few cells (at most MAX_CELLS_CHANGED_ELSEWHERE) besides
                // fellings differ: changed by another program, it tells nothing of the seed
    OTHER_SEED, // its biome or more of its cells differ: it was made with another seed
};
// Cells a chunk may differ in beyond fellings and still be the seed's chunk, changed by
// another program. Chunks of two seeds in one biome differ in more, as a rule (a lake's
// inner chunks in as few as four: such a chunk tells little, the next one more).
constexpr int MAX_CELLS_CHANGED_ELSEWHERE = 32;
SeedMatch match_chunk_with_seed(const Chunk &stored, int64_t seed);
// Whether a stored chunk agrees with `seed` (SeedMatch::AGREES). A chunk file is generated
// from exactly one seed, so a chunk that agrees tells the seed its world was made with.
// Touches nothing.
bool chunk_agrees_with_seed(const Chunk &stored, int64_t seed);
// The same for a chunk file's bytes: fewer than a chunk file's never agree, and only the first
// CHUNK_FILE_SIZE count.
bool chunk_file_agrees_with_seed(std::span<const uint8_t> bytes, int64_t seed);

// Chunks the game reads anyway, to check a world's seed against: the start chunk's file when
// it is whole, then a few more of its whole chunk files.
struct SeedWitnesses {
    std::vector<std::string> names; // the chunk files', in the chunks directory
    std::vector<Chunk> chunks;
};
// Reads a few of the chunk files of the world in `world_dir` with the one chunk file reader;
// changes nothing and opens nothing for writing.
SeedWitnesses read_seed_witnesses(const std::string &world_dir);
// What the witnesses say of `seed`: the first of them that was made with it (AGREES) or with
// another seed (OTHER_SEED, with its file's name in `name`) decides; CHANGED when none does.
SeedMatch match_world_with_seed(const SeedWitnesses &witnesses, int64_t seed, std::string *name = nullptr);

} // namespace game
