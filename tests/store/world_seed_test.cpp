// World names and the seed file: which names may name a world (never a path out of
// data/worlds), and what a world's directory says about its seed, a damaged or planted seed
// file included; a written seed reads back; a chunk agrees with the seed it was made with
// and no other, and a world's chunk files tell which seed that was.
#include "store/world_seed.h"

#include "store/chunk_file.h"
#include "terrain/terrain.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace game {
namespace {

using test_support::TempDir;
using test_support::write_file_bytes;

// Checks names, seed files and chunks against tables of cases, from the smallest unit up to a
// whole world. Name cases need no disk; seed file cases build a directory and ask read_world_seed
// what it holds. Chunk cases alter a generated chunk and ask whether it still agrees with its
// seed, both as a Chunk and as file bytes. The last test puts such chunks into one directory,
// where the files are asked in turn until one gives a clear answer.
struct NameCase {
    const char *name;
    const char *problem; // "" when the name can be used
};

TEST(WorldName, IsOnePlainDirectoryName) {
    // The pairs matter: "a..b" passes because dots are refused only at the start, and the two-byte
    // \xc3\xa9 passes where a lone \xe9 is no UTF-8. "tab\there" is a tab followed by "here".
    const NameCase cases[] = {
        {"test_world", ""},
        {"my world 2", ""},
        {"caf\xc3\xa9", ""},
        {"a..b", ""},
        {"", "needs a name"},
        {".", "cannot start with '.'"},
        {"..", "cannot start with '.'"},
        {".hidden", "cannot start with '.'"},
        {"a/b", "without '/'"},
        {"/etc", "without '/'"},
        {"tab\there", "control characters"},
        {"line\n", "control characters"},
        {"caf\xe9", "valid UTF-8"},
        {"\xc0\xaf", "valid UTF-8"},         // an overlong '/'
        {"\xed\xa0\x80", "valid UTF-8"},     // a surrogate
        {"\xf4\x90\x80\x80", "valid UTF-8"}, // beyond U+10FFFF
        {"\xe2\x82", "valid UTF-8"},         // cut short
    };
    for (const NameCase &c : cases) {
        const std::string problem = check_world_name(c.name);
        // A good name needs an exact comparison, because searching any text for an empty string
        // succeeds.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
    // Pins the limit from both sides: 64 bytes are accepted and 65 refused.
    EXPECT_EQ(check_world_name(std::string(64, 'w')), "");
    EXPECT_NE(check_world_name(std::string(65, 'w')), "");
}

// One directory and the expected reading of it. Without a seed file, `chunk_file` decides between
// a new world and one with the built-in seed. `seed` is not compared for the kinds NEW and
// DAMAGED.
struct SeedCase {
    const char *name;
    const char *seed_file; // nullptr: none
    bool chunk_file;
    WorldSeed::Kind kind;
    int64_t seed;
};

TEST(WorldSeedFile, SaysWhatTheWorldsDirectoryHolds) {
    // The numbers sit at the edges: the lowest int64_t is read, while one above the highest is
    // damaged. The row of zeros ending in 42 would be 42 by value, so it is refused for its
    // length.
    const SeedCase cases[] = {
        {"no seed file, no chunk", nullptr, false, WorldSeed::Kind::NEW, 0},
        {"an older world", nullptr, true, WorldSeed::Kind::BUILT_IN, 77},
        {"a seed", "42\n", true, WorldSeed::Kind::RECORDED, 42},
        {"no newline", "-42", false, WorldSeed::Kind::RECORDED, -42},
        {"the lowest seed", "-9223372036854775808\n", false, WorldSeed::Kind::RECORDED, INT64_MIN},
        {"no number", "forty-two\n", true, WorldSeed::Kind::DAMAGED, 0},
        {"empty", "", false, WorldSeed::Kind::DAMAGED, 0},
        {"too large", "9223372036854775808\n", false, WorldSeed::Kind::DAMAGED, 0},
        {"more after it", "42\n43\n", false, WorldSeed::Kind::DAMAGED, 0},
        {"too long", "0000000000000000000000000000000000000042\n", false, WorldSeed::Kind::DAMAGED, 0},
    };
    for (const SeedCase &c : cases) {
        TempDir dir;
        // The chunks directory exists in every case, so an empty one must still count as a new
        // world.
        std::filesystem::create_directories(dir.path + "/chunks");
        if (c.chunk_file) {
            // One byte is enough, since the file's presence is what counts here and not its
            // contents.
            ASSERT_TRUE(write_file_bytes(dir.path + "/chunks/0_0.chunk", "x"));
        }
        // nullptr and "" differ: the first leaves no seed file and can mean a new world, the
        // second writes an empty one, which is damaged.
        if (c.seed_file != nullptr) {
            ASSERT_TRUE(write_file_bytes(dir.path + "/seed", c.seed_file));
        }
        // 77 is passed as the built-in seed and appears in no seed file, so a result of 77 can
        // only have come from this argument.
        const WorldSeed seed = read_world_seed(dir.path, 77);
        EXPECT_EQ(seed.kind, c.kind) << c.name;
        if (c.kind == WorldSeed::Kind::RECORDED || c.kind == WorldSeed::Kind::BUILT_IN) {
            EXPECT_EQ(seed.seed, c.seed) << c.name;
        }
        if (c.kind == WorldSeed::Kind::DAMAGED) {
            EXPECT_NE(seed.problem, "") << c.name;
        }
    }
}

TEST(WorldSeedFile, APlantedSeedFileIsNeverFollowedOrRead) {
    TempDir dir;
    // The target holds a valid seed, so following the link would show as RECORDED with 42.
    ASSERT_TRUE(write_file_bytes(dir.path + "/elsewhere", "42\n"));
    std::filesystem::create_directories(dir.path + "/linked");
    ASSERT_EQ(symlink((dir.path + "/elsewhere").c_str(), (dir.path + "/linked/seed").c_str()), 0);
    const WorldSeed linked = read_world_seed(dir.path + "/linked", 77);
    EXPECT_EQ(linked.kind, WorldSeed::Kind::DAMAGED);
    EXPECT_EQ(linked.problem, "it is a symbolic link");

    std::filesystem::create_directories(dir.path + "/fifo");
    // A plain open for reading would wait here for a writer, and the test would hang instead of
    // failing.
    ASSERT_EQ(mkfifo((dir.path + "/fifo/seed").c_str(), 0644), 0);
    EXPECT_EQ(read_world_seed(dir.path + "/fifo", 77).problem, "it is not a regular file");
    // Makes `seed` itself a directory.
    std::filesystem::create_directories(dir.path + "/dir/seed");
    EXPECT_EQ(read_world_seed(dir.path + "/dir", 77).kind, WorldSeed::Kind::DAMAGED);
    // A world directory that does not exist reads as new, not as damaged.
    EXPECT_EQ(read_world_seed(dir.path + "/missing", 77).kind, WorldSeed::Kind::NEW);
}

TEST(WorldSeedFile, AWrittenSeedReadsBack) {
    TempDir dir;
    // The value uses the sign and 19 digits, more than a double can hold exactly, so a detour
    // through floating point would change it.
    ASSERT_EQ(write_world_seed(dir.path, -7046029254386353131), 0);
    EXPECT_EQ(test_support::read_file_bytes(dir.path + "/seed"), "-7046029254386353131\n");
    const WorldSeed seed = read_world_seed(dir.path, 77);
    EXPECT_EQ(seed.kind, WorldSeed::Kind::RECORDED);
    EXPECT_EQ(seed.seed, -7046029254386353131);
    // Nothing but the seed file is left in the world's directory.
    EXPECT_EQ(test_support::list_dir(dir.path), std::vector<std::string>{"seed"});
}

// A chunk near the origin of the built-in seed with trees in it, to fell.
Chunk chunk_with_trees() {
    // Walks along x from (0, 1) until a chunk has a tree, with no upper bound. Without a tree the
    // felling cases below would change nothing and prove nothing.
    for (int64_t x = 0;; ++x) {
        Chunk chunk = generate_chunk({x, 1}, 23462547245);
        for (const auto &column : chunk.tiles)
            for (const Tile &tile : column)
                if (tile.interaction == TileInteraction::TREE) return chunk;
    }
}

// Changes `count` cells that are no tree into grass or, where grass is, into a cactus.
void change_cells(Chunk &chunk, int count) {
    for (int i = 0; i < CHUNK_SIZE * CHUNK_SIZE && count > 0; ++i) {
        // Counts through the cells column by column: with 32 cells to a side, i = 35 is
        // tiles[1][3].
        Tile &tile = chunk.tiles[i / CHUNK_SIZE][i % CHUNK_SIZE];
        // Trees are left alone because a missing tree may be a felled one. The skip comes before
        // the count goes down, so `count` stays the number of cells really changed.
        if (tile.interaction == TileInteraction::TREE) continue;
        // Grass needs another tile, because setting it to grass again would count as a change
        // without being one.
        tile = tiles_equal(tile, grass_tile) ? cactus_tile : grass_tile;
        --count;
    }
}

// A std::function lets changes that capture `fell` stand in the same table as those that capture
// nothing.
struct MatchCase {
    const char *name;
    std::function<void(Chunk &)> change;
    SeedMatch match;
};

TEST(SeedOfAChunk, AgreesOnlyWithTheSeedItWasMadeWith) {
    // The counter goes up only at a tree, since && stops before it elsewhere. With `at_most` 1 the
    // first tree compares 0 < 1 and falls, and the second compares 1 < 1 and stays; SIZE_MAX fells
    // them all.
    const auto fell = [](Chunk &chunk, size_t at_most) {
        size_t felled = 0;
        for (auto &column : chunk.tiles)
            for (Tile &tile : column)
                if (tile.interaction == TileInteraction::TREE && felled++ < at_most) tile = nothing_tile;
    };
    const MatchCase cases[] = {
        {"as generated", [](Chunk &) {}, SeedMatch::AGREES},
        {"a tree felled", [&](Chunk &chunk) { fell(chunk, 1); }, SeedMatch::AGREES},
        {"every tree felled", [&](Chunk &chunk) { fell(chunk, SIZE_MAX); }, SeedMatch::AGREES},
        {"a tree become grass",
         [](Chunk &chunk) {
             for (auto &column : chunk.tiles)
                 for (Tile &tile : column)
                     if (tile.interaction == TileInteraction::TREE) {
                         // Felling leaves nothing_tile, so grass where a tree stood cannot come
                         // from play and counts as a changed cell.
                         tile = grass_tile;
                         return;
                     }
         },
         SeedMatch::CHANGED},
        {"a cell changed", [](Chunk &chunk) { change_cells(chunk, 1); }, SeedMatch::CHANGED},
        {"as many cells changed as another program may",
         [](Chunk &chunk) { change_cells(chunk, MAX_CELLS_CHANGED_ELSEWHERE); }, SeedMatch::CHANGED},
        {"one more", [](Chunk &chunk) { change_cells(chunk, MAX_CELLS_CHANGED_ELSEWHERE + 1); }, SeedMatch::OTHER_SEED},
        {"another biome", [](Chunk &chunk) { chunk.biome_id = (chunk.biome_id + 1) % 4; }, SeedMatch::OTHER_SEED},
        {"another seed's chunk", [](Chunk &chunk) { chunk = generate_chunk(chunk.position, 42); },
         SeedMatch::OTHER_SEED},
    };
    for (const MatchCase &c : cases) {
        // A fresh chunk for each case, so no change carries over into the next.
        Chunk chunk = chunk_with_trees();
        c.change(chunk);
        EXPECT_EQ(match_chunk_with_seed(chunk, 23462547245), c.match) << c.name;
        // The yes-or-no form is true for AGREES alone: a chunk that was merely changed does not
        // agree either.
        EXPECT_EQ(chunk_agrees_with_seed(chunk, 23462547245), c.match == SeedMatch::AGREES) << c.name;
        ChunkBytes bytes;
        encode_chunk(chunk, bytes);
        EXPECT_EQ(chunk_file_agrees_with_seed(bytes, 23462547245), c.match == SeedMatch::AGREES) << c.name;
        // One byte short must fail in every row, including those whose chunk agrees.
        EXPECT_FALSE(chunk_file_agrees_with_seed(std::span(bytes).first(CHUNK_FILE_SIZE - 1), 23462547245)) << c.name;
    }
    EXPECT_TRUE(chunk_agrees_with_seed(generate_chunk({-5, 7}, 42), 42));
    // The seed next to the right one must already fail, here at a position with a negative
    // coordinate.
    EXPECT_FALSE(chunk_agrees_with_seed(generate_chunk({-5, 7}, 42), 43));
}

TEST(SeedOfAWorld, TheFirstChunkFileThatTellsDecides) {
    TempDir dir;
    std::filesystem::create_directories(dir.path + "/chunks");
    // Takes the name from `position` and the contents from `chunk`. It returns nothing, which
    // ASSERT_TRUE requires of the function it stands in.
    const auto plant = [&](Vec2i position, const Chunk &chunk) {
        ChunkBytes bytes;
        encode_chunk(chunk, bytes);
        ASSERT_TRUE(write_file_bytes(dir.path + "/chunks/" + get_chunk_file_name(position),
                                     std::string(bytes.begin(), bytes.end())));
    };
    // Nothing whole tells nothing.
    ASSERT_TRUE(write_file_bytes(dir.path + "/chunks/3_3.chunk", "short"));
    // CHANGED doubles as the answer when no file can tell: neither for the seed nor against it.
    EXPECT_EQ(match_world_with_seed(read_seed_witnesses(dir.path), 42), SeedMatch::CHANGED);

    // The start chunk changed by another program, and a chunk as the built-in seed made it.
    Chunk start = generate_chunk({0, 0}, 23462547245);
    // Three changed cells stay within what counts as CHANGED, so this chunk leaves its own seed
    // undecided.
    change_cells(start, 3);
    plant({0, 0}, start);
    plant({1, 0}, generate_chunk({1, 0}, 23462547245));
    const SeedWitnesses witnesses = read_seed_witnesses(dir.path);
    ASSERT_EQ(witnesses.names.front(), "0_0.chunk");
    std::string name;
    // 0_0.chunk answers CHANGED and is passed over, then 1_0.chunk agrees and decides, so its name
    // is the one reported.
    EXPECT_EQ(match_world_with_seed(witnesses, 23462547245, &name), SeedMatch::AGREES);
    EXPECT_EQ(name, "1_0.chunk");
    // Against seed 42 the start chunk already belongs to another seed, so it decides at once and
    // 1_0.chunk has no say.
    EXPECT_EQ(match_world_with_seed(witnesses, 42, &name), SeedMatch::OTHER_SEED);
    EXPECT_EQ(name, "0_0.chunk");
}

} // namespace
} // namespace game
