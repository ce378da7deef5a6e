// The arrow keys on neighbouring cells: felling trees in INTERACT mode, what reaches the
// chunk files and standard output, and the modes that do nothing.
#include "game/player.h"

#include "platform/headless.h"
#include "tests/support/player_world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace game {
namespace {

using namespace test_support;
using rl::KEY_DOWN;
using rl::KEY_LEFT;
using rl::KEY_RIGHT;
using rl::KEY_UP;

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// Appends the low `size` bytes of value, least significant first: 258 in 8 bytes gives 2, 1 and
// six zeros. The shift stays defined only while size is at most 8.
void put_le(Bytes &out, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A tile's 23-byte record as a chunk file stores it.
Bytes tile_record(const Tile &tile) {
    // Built field by field instead of copied from the Tile in memory, so a change in the stored
    // order, width or byte order makes the comparisons fail. The parts add up to 8 + 8 + 4 + 1 + 1
    // + 1 = 23 bytes.
    Bytes out;
    put_le(out, static_cast<uint64_t>(tile.sprite.x), 8);
    put_le(out, static_cast<uint64_t>(tile.sprite.y), 8);
    out.insert(out.end(), {tile.tint.r, tile.tint.g, tile.tint.b, tile.tint.a});
    out.push_back(static_cast<uint8_t>(tile.type));
    out.push_back(tile.interactable ? 1 : 0);
    out.push_back(static_cast<uint8_t>(tile.interaction));
    return out;
}

// The record of a cell as its chunk's file holds it now, or nothing if there is no file.
Bytes record_on_disk(const std::filesystem::path &file, Vec2i cell) {
    std::ifstream in(file, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as no bytes and ends here too. The empty result equals no 23-byte
    // record, so the caller's comparison fails, and a short file is never indexed past its end.
    if (all.size() != CHUNK_FILE_SIZE) return {};
    Vec2i local = get_local_chunk_pos(cell);
    // The tiles start after 16 bytes and run with y fastest, one x column after another. With 32
    // cells to a side, local cell {10, 9} is tile 32 * 10 + 9 = 329, so its record starts at 16 +
    // 329 * 23 = 7583.
    size_t at = 16 + static_cast<size_t>(CHUNK_SIZE * local.x + local.y) * sizeof(Tile);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                 all.begin() + static_cast<std::ptrdiff_t>(at + sizeof(Tile)));
}

class TreeFelling : public PlayerWorldTest {
  protected:
    // Runs one frame and gives what it printed.
    std::string run_printing_frame(std::initializer_list<int> held, std::initializer_list<int> pressed) {
        // Only one capture of standard output can be open at a time, so a test must not call this
        // while it holds one of its own.
        testing::internal::CaptureStdout();
        run_frame(held, pressed);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(TreeFelling, FellingATreeRewritesItsChunkFile) {
    set_tile(world, tree_tile, {10, 9});
    // Opened after the tree is placed, so that only what the frame does to the files is counted.
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    const std::string out = run_printing_frame({}, {KEY_UP});

    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 10, y = 9}\n");
    EXPECT_TRUE(same_tile(get_world_tile(world, {10, 9}), nothing_tile));
    EXPECT_EQ(writes_of(log.take()), Names{"0_0"});
    EXPECT_EQ(record_on_disk(chunk_path({0, 0}), {10, 9}), tile_record(nothing_tile));
}

TEST_F(TreeFelling, SecondPressOnAFelledCellDoesNothing) {
    set_tile(world, tree_tile, {10, 9});
    run_printing_frame({}, {KEY_UP});
    // Opened between the two presses, so the first felling's write stays out and an empty log
    // means the second press touched no chunk file.
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    EXPECT_EQ(run_printing_frame({}, {KEY_UP}), "");
    EXPECT_TRUE(log.take().empty());
}

// What one arrow press should leave in a given mode: the text printed, the chunks then in memory,
// and the chunk files read and written, by name.
struct ModeCase {
    const char *name;
    InteractMode mode;
    std::string printed;
    Names resident;
    Names reads;
    Names writes;
    bool tree_left_on_disk;
};

// GoogleTest finds this by argument type and shows the case's name where it would otherwise dump
// the struct's bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

// The tree lies in a chunk that is not resident, so that a lookup shows in the files.
class ArrowPressByMode : public TreeFelling, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ArrowPressByMode, OnlyInteractChangesTheWorld) {
    const ModeCase &c = GetParam();
    set_tile(world, tree_tile, {-1, 5});
    // Unloading leaves the tree only in its file, so looking at the cell has to read that file.
    unload_chunk({-1, 0}, world);
    ASSERT_TRUE(world.chunks.empty());
    // The left neighbour of {0, 5} is {-1, 5}, across the border in chunk (-1, 0).
    put_player({0, 5});
    player.mode = c.mode;
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    const std::string out = run_printing_frame({}, {KEY_LEFT});

    // Taken before record_on_disk opens the same file, so the test's own read is not among the
    // accesses.
    const auto accesses = log.take();
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(resident_chunks(world), c.resident);
    EXPECT_EQ(reads_of(accesses), c.reads);
    EXPECT_EQ(writes_of(accesses), c.writes);
    EXPECT_EQ(record_on_disk(chunk_path({-1, 0}), {-1, 5}),
              tile_record(c.tree_left_on_disk ? tree_tile : nothing_tile));
    EXPECT_EQ(player.mode, c.mode);
}

// STEAL does not even look the cell up, so no chunk becomes resident and no file is read.
INSTANTIATE_TEST_SUITE_P(
    Modes, ArrowPressByMode,
    ::testing::Values(ModeCase{"Interact", InteractMode::INTERACT, "Collected Tree from Vec2i{x = -1, y = 5}\n",
                               Names{"-1_0"}, Names{"-1_0"}, Names{"-1_0"}, false},
                      // The lookup brings the chunk in, and that is all.
                      ModeCase{"Attack", InteractMode::ATTACK, "", Names{"-1_0"}, Names{"-1_0"}, Names{}, true},
                      ModeCase{"Steal", InteractMode::STEAL, "", Names{}, Names{}, Names{}, true}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

// `felled` picks the whole expectation: message, emptied cell and one write, or no output, the
// same tile and no write.
struct TileCase {
    const char *name;
    Tile tile;
    bool felled;
};

void PrintTo(const TileCase &c, std::ostream *os) { *os << c.name; }

class FellableTiles : public TreeFelling, public ::testing::WithParamInterface<TileCase> {};

TEST_P(FellableTiles, OnlyTreesAreCollected) {
    const TileCase &c = GetParam();
    set_tile(world, c.tile, {10, 9});
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    const std::string out = run_printing_frame({}, {KEY_UP});

    EXPECT_EQ(out, c.felled ? "Collected Tree from Vec2i{x = 10, y = 9}\n" : "");
    EXPECT_TRUE(same_tile(get_world_tile(world, {10, 9}), c.felled ? nothing_tile : c.tile));
    EXPECT_EQ(writes_of(log.take()), c.felled ? Names{"0_0"} : Names{});
}

// A double tree goes in one press, straight to nothing_tile, and is reported as plain "Tree".
INSTANTIATE_TEST_SUITE_P(Tiles, FellableTiles,
                         ::testing::Values(TileCase{"Tree", tree_tile, true},
                                           TileCase{"DoubleTree", double_tree_tile, true},
                                           TileCase{"Cactus", cactus_tile, false}, TileCase{"Grass", grass_tile, false},
                                           TileCase{"Water", water_tile, false},
                                           TileCase{"DeadBush", dead_bush_tile, false},
                                           TileCase{"Nothing", nothing_tile, false}),
                         [](const ::testing::TestParamInfo<TileCase> &info) { return std::string(info.param.name); });

TEST_F(TreeFelling, TreeAcrossAChunkBorderGoesToItsOwnChunksFile) {
    // Column 31 is the last of chunk (0, 0) and 32 the first of chunk (1, 0), so the file written
    // must be the tree's, not the player's.
    set_tile(world, tree_tile, {32, 5});
    put_player({31, 5});
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    EXPECT_EQ(run_printing_frame({}, {KEY_RIGHT}), "Collected Tree from Vec2i{x = 32, y = 5}\n");

    EXPECT_EQ(writes_of(log.take()), Names{"1_0"});
    EXPECT_EQ(record_on_disk(chunk_path({1, 0}), {32, 5}), tile_record(nothing_tile));
}

TEST_F(TreeFelling, FourArrowsInOneFrameCollectUpDownLeftRight) {
    for (Vec2i cell : {Vec2i{10, 9}, Vec2i{10, 11}, Vec2i{9, 10}, Vec2i{11, 10}}) set_tile(world, tree_tile, cell);
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    // The keys are listed in the reverse of the expected order, so the result cannot come from the
    // order they were given in. Each felling saves the chunk by itself, hence four writes.
    const std::string out = run_printing_frame({}, {KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP});

    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 10, y = 9}\n"
                   "Collected Tree from Vec2i{x = 10, y = 11}\n"
                   "Collected Tree from Vec2i{x = 9, y = 10}\n"
                   "Collected Tree from Vec2i{x = 11, y = 10}\n");
    EXPECT_EQ(writes_of(log.take()), (Names{"0_0", "0_0", "0_0", "0_0"}));
}

TEST_F(TreeFelling, ArrowActsFromTheCellThisFramesStepLeadsTo) {
    // The step goes from {10, 10} to {11, 10}, and the arrow then reaches {12, 10}. Had the arrow
    // acted first, it would have met this cleared cell and printed nothing.
    clear_cells({{11, 10}});
    set_tile(world, tree_tile, {12, 10});

    const std::string out = run_printing_frame({rl::KEY_D}, {KEY_RIGHT});

    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 12, y = 10}\n");
    EXPECT_EQ(player_cell(player), (Vec2i{11, 10}));
}

TEST_F(TreeFelling, CollectedTreeStaysGoneAfterItsChunkLeavesAndAfterARestart) {
    set_tile(world, tree_tile, {10, 9});
    run_printing_frame({}, {KEY_UP});

    // Far enough away that chunk (0, 0) leaves the block, then back.
    put_player({200, 10});
    // No frame runs here, so the chunks around the new position are brought up to date by hand.
    player_update_chunks(player, world);
    // Without this the next lookup could be answered from memory and prove nothing about the file.
    ASSERT_EQ(world.chunks.count({0, 0}), 0u);
    put_player({10, 10});
    player_update_chunks(player, world);
    EXPECT_TRUE(same_tile(get_world_tile(world, {10, 9}), nothing_tile));

    // A second World shares only the name and seed with the first, so the felling can reach it
    // only through the files.
    World restarted = create_world("test_world", PLAYER_TEST_SEED);
    EXPECT_TRUE(same_tile(get_world_tile(restarted, {10, 9}), nothing_tile));
}

TEST_F(TreeFelling, ModeKeyInTheSameFrameActsAfterTheArrow) {
    set_tile(world, tree_tile, {10, 9});

    // Were the mode changed first, the press would act as ATTACK, which leaves the tree standing
    // and prints nothing.
    const std::string out = run_printing_frame({}, {rl::KEY_TWO, KEY_UP});

    EXPECT_EQ(out, "Collected Tree from Vec2i{x = 10, y = 9}\n");
    EXPECT_EQ(player.mode, InteractMode::ATTACK);
}

} // namespace
} // namespace game
