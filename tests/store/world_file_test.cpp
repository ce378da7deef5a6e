// World files: an exported world comes back file for file as a new world, and the same world
// makes the same file; the export leaves out what the game would set aside and refuses what it
// cannot carry; no cut of a world file is ever taken for one; an import never writes into
// anything that is there, leaves nothing when it is refused or fails, and removes what a
// killed import left. (The table of hostile world files runs against the real game and the
// page: tests/e2e/world_file_e2e.py and tests/web/.)
#include "store/world_file.h"

#include "store/chunk_file.h"
#include "store/world.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"
#include "tests/support/chunk_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace game {
namespace {

using test_support::list_dir;
using test_support::read_file_bytes;
using test_support::TempDir;
using test_support::write_file_bytes;

// Builds real world directories on disk, sends them through export_world, read_world_file and
// import_world, and compares what comes out byte by byte. Each of these calls returns a problem
// text, where an empty string means success, so the failing cases look for a fragment of that
// text. The results' `refused` flag tells a refusal from a failure on the disk. Chunk files are
// made with the seed their world records, except where a test wants a mismatch, because the export
// checks one against the other.
constexpr const char *VERSION = "0.1.0";

// Gives a view and copies nothing, so the string must outlive every use of the span. That is why
// the tests keep chunk and file bytes in named variables.
std::span<const uint8_t> as_bytes(const std::string &text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// The chunk generated from `seed`, with its first tree felled as a player fells one.
Chunk felled_chunk(Vec2i position, int64_t seed) {
    Chunk chunk = generate_chunk(position, seed);
    for (auto &column : chunk.tiles) {
        for (Tile &tile : column) {
            // The return leaves both loops at once, so one tree goes and the others stay.
            if (tile.interaction == TileInteraction::TREE) {
                tile = nothing_tile;
                return chunk;
            }
        }
    }
    // A chunk without a tree comes back just as generated.
    return chunk;
}

std::string chunk_bytes(const Chunk &chunk) { return test_support::file_bytes_of(chunk); }

// A file of zeros but for its position, as a crash may leave one.
std::string zeros_at(Vec2i position) {
    // The first 16 bytes come from a real encoded chunk, so the file still agrees with its name
    // and is not caught as a chunk from elsewhere. The other 23556 of its 23572 bytes are zero,
    // and it is their tiles that give it away.
    std::string bytes = chunk_bytes(generate_chunk(position, 42)).substr(0, 16);
    return bytes + std::string(CHUNK_FILE_SIZE - bytes.size(), '\0');
}

class WorldFileTest : public testing::Test {
  protected:
    TempDir dir;
    // Initialised from `dir`, so it must stay declared after it: members are set up in the order
    // of their declaration.
    std::string worlds = dir.path + "/worlds";

    // The import tests list this directory and expect exact contents, so it starts empty for each
    // test and anything that must not count as a world goes beside it, in `dir`.
    void SetUp() override { mkdir(worlds.c_str(), 0775); }

    std::string world_dir(const std::string &name) const { return worlds + "/" + name; }

    // A world as the game leaves one: its seed file and the chunk files given.
    void make_world(const std::string &name, int64_t seed,
                    const std::vector<std::pair<Vec2i, std::string>> &chunks) const {
        mkdir(world_dir(name).c_str(), 0775);
        mkdir((world_dir(name) + "/chunks").c_str(), 0775);
        // A failed ASSERT here ends make_world but not the test that called it, which goes on with
        // an incomplete world.
        ASSERT_TRUE(write_file_bytes(world_dir(name) + "/seed", encode_world_seed(seed)));
        // The file name comes from the position given and not from the bytes, so a test can put
        // one chunk's bytes under another chunk's name.
        for (const auto &[position, bytes] : chunks)
            ASSERT_TRUE(write_file_bytes(world_dir(name) + "/chunks/" + get_chunk_file_name(position), bytes));
    }

    // The world's seed file and chunk files, by their path in the world's directory.
    std::map<std::string, std::string> world_files(const std::string &name) const {
        // Keys are relative to the world's directory, so two worlds of different names compare
        // equal when their files do. Other entries of the directory are not looked at.
        std::map<std::string, std::string> files;
        files["seed"] = read_file_bytes(world_dir(name) + "/seed");
        for (const std::string &file : list_dir(world_dir(name) + "/chunks"))
            files["chunks/" + file] = read_file_bytes(world_dir(name) + "/chunks/" + file);
        return files;
    }
};

TEST_F(WorldFileTest, AnExportedWorldComesBackFileForFile) {
    // Felled and untouched chunks are mixed, one of them at negative coordinates, so both the
    // contents and the file names have to survive the trip.
    make_world("mine", 42,
               {{{0, 0}, chunk_bytes(felled_chunk({0, 0}, 42))},
                {{1, 0}, chunk_bytes(generate_chunk({1, 0}, 42))},
                {{-1, -1}, chunk_bytes(felled_chunk({-1, -1}, 42))},
                {{0, 1}, chunk_bytes(generate_chunk({0, 1}, 42))}});
    WorldExport made;
    ASSERT_EQ(export_world(worlds, "mine", VERSION, made), "");
    EXPECT_EQ(made.chunk_files, 4u);
    EXPECT_EQ(made.seed, 42);
    EXPECT_TRUE(made.left_out.empty());
    // The same world makes the same file, whatever order its directory lists.
    WorldExport again;
    ASSERT_EQ(export_world(worlds, "mine", VERSION, again), "");
    // Compares whole files, so anything that differs from one export to the next, such as a time
    // of writing, would fail here.
    EXPECT_EQ(again.bytes, made.bytes);

    WorldFile read;
    ASSERT_EQ(read_world_file(as_bytes(made.bytes), read), "");
    EXPECT_EQ(read.world_name, "mine");
    EXPECT_EQ(read.game_version, VERSION);
    WorldImport imported;
    ASSERT_EQ(import_world(worlds, "copy", read, imported), "");
    EXPECT_EQ(imported.world_dir, world_dir("copy"));
    EXPECT_EQ(world_files("copy"), world_files("mine"));
    // Nothing of the import is left beside the world it made.
    EXPECT_EQ(list_dir(worlds), (std::vector<std::string>{"copy", "mine"}));
}

TEST_F(WorldFileTest, AWorldWithoutSeedFileGoesWithTheBuiltInSeed) {
    // The chunk has to come from WORLD_SEED: once the seed file is gone the world is taken to have
    // the built-in seed, and a chunk of another seed would make the export refuse it.
    make_world("old", WORLD_SEED, {{{0, 0}, chunk_bytes(generate_chunk({0, 0}, WORLD_SEED))}});
    unlink((world_dir("old") + "/seed").c_str());
    WorldExport made;
    ASSERT_EQ(export_world(worlds, "old", VERSION, made), "");
    WorldFile read;
    ASSERT_EQ(read_world_file(as_bytes(made.bytes), read), "");
    WorldImport imported;
    ASSERT_EQ(import_world(worlds, "new", read, imported), "");
    // The source had no seed file, but the imported world gets one, so it no longer depends on the
    // seed built into the game.
    EXPECT_EQ(read_file_bytes(world_dir("new") + "/seed"), encode_world_seed(WORLD_SEED));
}

TEST_F(WorldFileTest, TheExportLeavesOutWhatTheGameWouldSetAside) {
    const std::string longer = chunk_bytes(felled_chunk({1, 0}, 42)) + "and more";
    make_world("mine", 42,
               {{{0, 0}, chunk_bytes(generate_chunk({0, 0}, 42))},
                {{1, 0}, longer},
                {{2, 0}, std::string(100, 'x')},
                {{3, 0}, chunk_bytes(generate_chunk({0, 0}, 42))},
                {{4, 0}, zeros_at({4, 0})}});
    const std::string chunks = world_dir("mine") + "/chunks/";
    // Opening a FIFO for reading normally blocks until something writes to it, so an export that
    // simply opened this name would hang the test.
    ASSERT_EQ(mkfifo((chunks + "5_0.chunk").c_str(), 0644), 0);
    // Not chunk files' names: no part of the world.
    ASSERT_TRUE(write_file_bytes(chunks + "notes.txt", "mine"));
    // This and notes.txt are passed over silently: they appear neither among the exported chunks
    // nor in `left_out`.
    ASSERT_TRUE(write_file_bytes(chunks + "6_0.chunk.damaged", "set aside before"));

    WorldExport made;
    ASSERT_EQ(export_world(worlds, "mine", VERSION, made), "");
    // Six entries carry a chunk file's name: 0_0 and 1_0 travel, and the other four are reported.
    // The loop below reads by index, so `left_out` has to hold at least that many.
    ASSERT_EQ(made.left_out.size(), 4u);
    // Matched by index, so the reports must come in this order. Each entry fails a different
    // check: length, position, tiles and file type.
    const char *left[] = {"2_0.chunk holds 100 of 23572 bytes", "3_0.chunk holds the chunk at",
                          "4_0.chunk holds a tile the game never makes", "5_0.chunk is not a regular file"};
    for (size_t i = 0; i < 4; ++i) EXPECT_NE(made.left_out[i].find(left[i]), std::string::npos) << made.left_out[i];
    WorldFile read;
    ASSERT_EQ(read_world_file(as_bytes(made.bytes), read), "");
    ASSERT_EQ(read.chunks.size(), 2u);
    // A longer file plays from its first bytes, and goes so.
    EXPECT_EQ(std::string(read.chunks[1].bytes.begin(), read.chunks[1].bytes.end()), longer.substr(0, CHUNK_FILE_SIZE));
}

// One row of a refusal table: the world's name and a fragment its problem text must contain. The
// import test below uses it too.
struct ExportRefusal {
    const char *name;
    const char *reason;
};

TEST_F(WorldFileTest, TheExportRefusesWhatItCannotCarry) {
    make_world("played", 42, {{{0, 0}, chunk_bytes(generate_chunk({0, 0}, 42))}});
    World game_world;
    game_world.data_path = world_dir("played");
    // Holding the world's lock is what a running game looks like to the export.
    ASSERT_EQ(lock_world(game_world), "");
    make_world("seedless", 42, {{{0, 0}, chunk_bytes(generate_chunk({0, 0}, 42))}});
    unlink((world_dir("seedless") + "/seed").c_str());
    // A directory in the place of the seed file makes the seed damaged rather than absent. Merely
    // removing the file would have let the world pass with the built-in seed.
    mkdir((world_dir("seedless") + "/seed").c_str(), 0775);
    // The chunk at (0, 0) agrees with seed 42 and the one at (5, 5) was made with 7, so an export
    // that stopped at the first good chunk would miss it.
    make_world("mixed", 42,
               {{{0, 0}, chunk_bytes(generate_chunk({0, 0}, 42))}, {{5, 5}, chunk_bytes(generate_chunk({5, 5}, 7))}});
    const ExportRefusal cases[] = {
        {"nowhere", "there is no world nowhere"},
        {"played", "a Vandrel game is playing it"},
        {"seedless", "cannot be used: it is not a regular file"},
        {"mixed", "its chunk file 5_5.chunk was not made with its seed 42"},
    };
    for (const ExportRefusal &c : cases) {
        WorldExport made;
        const std::string problem = export_world(worlds, c.name, VERSION, made);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
        EXPECT_TRUE(made.refused) << c.name;
        // A refused export hands out no bytes, so a caller cannot save half a world by mistake.
        EXPECT_TRUE(made.bytes.empty()) << c.name;
    }
}

TEST(WorldFileReader, NoCutOfAWorldFileIsTakenForOne) {
    const std::string chunk = chunk_bytes(generate_chunk({0, 0}, 42));
    const WorldFileChunk chunks[] = {{{0, 0}, as_bytes(chunk)}};
    const std::string whole = encode_world_file(VERSION, "mine", 42, chunks);
    WorldFile read;
    ASSERT_EQ(read_world_file(as_bytes(whole), read), "");
    // Every cut in the start, the world's block and the seed's, then through the chunk file.
    std::vector<size_t> cuts;
    // Counted back from the end: the chunk's own bytes and the 20 in front of them.
    const size_t chunk_block = whole.size() - chunk.size() - 20;
    // Starts at 0, so empty input has to be refused as well.
    for (size_t cut = 0; cut < chunk_block + 20; ++cut) cuts.push_back(cut);
    // Cutting at each of the chunk's 23572 bytes would be slow. A step of 997 makes 24 cuts, the
    // first of which leaves none of the chunk's bytes.
    for (size_t cut = chunk_block + 20; cut < whole.size(); cut += 997) cuts.push_back(cut);
    // The step's last cut falls 22931 bytes into the chunk, so the file that lacks a single byte
    // needs its own entry.
    cuts.push_back(whole.size() - 1);
    for (const size_t cut : cuts) {
        // The string from substr lives until the end of this statement, which covers the call;
        // `read` must not be looked at afterwards.
        const std::string problem = read_world_file(as_bytes(whole.substr(0, cut)), read);
        EXPECT_NE(problem, "") << "cut at " << cut;
    }
    // Appends one zero byte as a char. The literal "\0" would append nothing, since it ends at its
    // first byte.
    EXPECT_NE(read_world_file(as_bytes(whole + '\0'), read).find("more after its last file"), std::string::npos);
}

TEST_F(WorldFileTest, AnImportNeverWritesIntoWhatIsThere) {
    const std::string chunk = chunk_bytes(generate_chunk({0, 0}, 42));
    const WorldFileChunk chunks[] = {{{0, 0}, as_bytes(chunk)}};
    const std::string bytes = encode_world_file(VERSION, "mine", 42, chunks);
    WorldFile world;
    ASSERT_EQ(read_world_file(as_bytes(bytes), world), "");

    // Its seed is 7 while the imported world has 42, so an import that wrote over it would show in
    // the comparison below.
    make_world("a_world", 7, {});
    make_world("played", 42, {});
    World game_world;
    game_world.data_path = world_dir("played");
    ASSERT_EQ(lock_world(game_world), "");
    mkdir(world_dir("empty").c_str(), 0775);
    ASSERT_TRUE(write_file_bytes(world_dir("a_file"), "the player's"));
    // The link's target lies outside `worlds` and starts empty, so anything written through the
    // link shows up there.
    const std::string elsewhere = dir.path + "/elsewhere";
    mkdir(elsewhere.c_str(), 0775);
    ASSERT_EQ(symlink(elsewhere.c_str(), world_dir("a_link").c_str()), 0);
    const std::vector<std::string> before = list_dir(worlds);

    const ExportRefusal cases[] = {
        {"a_world", "there is a world"},
        {"played", "and a Vandrel game is playing it"},
        {"empty", "there is a world"},
        {"a_file", "is there already, and it is no world"},
        {"a_link", "is there already, and it is no world"},
    };
    for (const ExportRefusal &c : cases) {
        const auto files_before = world_files(c.name);
        WorldImport made;
        const std::string problem = import_world(worlds, c.name, world, made);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
        EXPECT_TRUE(made.refused) << c.name;
        EXPECT_EQ(world_files(c.name), files_before) << c.name;
    }
    // The list taken before the loop must still hold, so a refused import also leaves no working
    // directory behind.
    EXPECT_EQ(list_dir(worlds), before);
    EXPECT_TRUE(list_dir(elsewhere).empty());
}

TEST_F(WorldFileTest, AFailedImportLeavesNothing) {
    const std::string first = chunk_bytes(generate_chunk({0, 0}, 42));
    const std::string second = chunk_bytes(generate_chunk({1, 0}, 42));
    const WorldFileChunk chunks[] = {{{0, 0}, as_bytes(first)}, {{1, 0}, as_bytes(second)}};
    const std::string bytes = encode_world_file(VERSION, "mine", 42, chunks);
    WorldFile world;
    ASSERT_EQ(read_world_file(as_bytes(bytes), world), "");
    WorldImport made;
    // Declared outside the block so that the text can be checked after the limit's scope has
    // ended.
    std::string problem;
    {
        // A disk that takes the seed file and no chunk file.
        const test_support::FileSizeLimit limit(1000);
        // The seed file is a few bytes long and fits within 1000, while the first chunk file needs
        // 23572, so the import fails halfway with files already written.
        problem = import_world(worlds, "mine", world, made);
    }
    EXPECT_NE(problem.find("its chunk file 0_0.chunk cannot be written"), std::string::npos) << problem;
    // The world file itself was acceptable and the disk was at fault, so this is a failure and not
    // a refusal.
    EXPECT_FALSE(made.refused);
    EXPECT_TRUE(list_dir(worlds).empty());
}

TEST_F(WorldFileTest, AnImportRemovesWhatAKilledImportLeftAndNothingInUse) {
    const std::string killed = worlds + "/.vandrel-import-Ab12Cd";
    const std::string running = worlds + "/.vandrel-import-Ef34Gh";
    // Both leftovers look the same, so the lock taken below is all that tells them apart.
    for (const std::string &left : {killed, running}) {
        mkdir(left.c_str(), 0700);
        mkdir((left + "/chunks").c_str(), 0775);
        ASSERT_TRUE(write_file_bytes(left + "/chunks/0_0.chunk", "half of it"));
    }
    const int held = open(running.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so an import that opens the directory for itself
    // meets this lock even inside the same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    WorldFile world;
    // A world file without any chunk is valid, which keeps this test down to the clean-up.
    const std::string bytes = encode_world_file(VERSION, "mine", 42, {});
    ASSERT_EQ(read_world_file(as_bytes(bytes), world), "");
    WorldImport made;
    EXPECT_EQ(import_world(worlds, "mine", world, made), "");
    EXPECT_EQ(list_dir(worlds), (std::vector<std::string>{".vandrel-import-Ef34Gh", "mine"}));
    // Closing the descriptor gives up the lock, so it must stay open until the import has run.
    close(held);
}

} // namespace
} // namespace game
