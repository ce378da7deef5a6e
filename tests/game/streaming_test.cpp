// Chunk streaming: after every step exactly the 3 x 3 block around the player's chunk is
// resident (and in a window too large for it, every chunk the window shows), chunks entering
// it are read or generated in a fixed order, and chunks leaving it are written back before
// they are dropped. Observed through the chunk files.
#include "game/player.h"

#include "platform/headless.h"
#include "tests/support/player_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace game {
namespace {

using namespace test_support;
using rl::KEY_A;
using rl::KEY_D;
using rl::KEY_W;

using Names = std::vector<std::string>;

Names slice(const Names &names, size_t from, size_t count) {
    if (from >= names.size()) return {};
    return Names(names.begin() + from, names.begin() + std::min(names.size(), from + count));
}

class ChunkStreaming : public PlayerWorldTest {
  protected:
    // The block around the player's current chunk, resident and written, as after a step.
    void settle() { player_update_chunks(player, world); }
};

TEST_F(ChunkStreaming, FirstStepInANewWorldGeneratesTheEightNeighboursInOrder) {
    clear_cells({{11, 10}});
    ASSERT_EQ(resident_chunks(world), Names{"0_0"});
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D});

    const auto accesses = log.take();
    EXPECT_EQ(writes_of(accesses), (Names{"1_0", "-1_0", "0_1", "0_-1", "1_1", "-1_-1", "1_-1", "-1_1"}));
    EXPECT_EQ(reads_of(accesses), Names{});
    EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
    EXPECT_EQ(player_cell(player), (Vec2i{11, 10}));
}

TEST_F(ChunkStreaming, FirstStepAfterARestartReadsTheBlockAndWritesNothing) {
    clear_cells({{11, 10}});
    run_frame({KEY_D});

    // A new run over the same directory, from the start cell again.
    world = create_world("test_world", WORLD_SEED);
    player = Player{};
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D});

    const auto accesses = log.take();
    // The collision query reads the start chunk, the pass the eight around it.
    EXPECT_EQ(reads_of(accesses), (Names{"0_0", "1_0", "-1_0", "0_1", "0_-1", "1_1", "-1_-1", "1_-1", "-1_1"}));
    EXPECT_EQ(writes_of(accesses), Names{});
    EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
}

TEST_F(ChunkStreaming, StepInsideAChunkTouchesNoFile) {
    clear_cells({{11, 10}, {12, 10}});
    run_frame({KEY_D});
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D});

    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
}

TEST_F(ChunkStreaming, PassUnloadsEveryChunkOutsideTheBlockWithoutSkippingAny) {
    clear_cells({{11, 10}});
    // Many strays, so that the unload pass removes most of what it walks over.
    // Each changed in memory only, so that its file lacks it and leaving must write it.
    Names strays;
    for (int64_t x = 5; x < 9; ++x) {
        for (int64_t y = -3; y < 3; ++y) {
            Chunk &stray = get_chunk(world, {x, y});
            set_chunk_tile(stray, tiles_equal(stray.tiles[0][0], cactus_tile) ? grass_tile : cactus_tile, {0, 0});
            strays.push_back(chunk_name({x, y}));
        }
    }
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D});

    Names written = writes_of(log.take());
    // Eight generated neighbours first, then every stray written back exactly once.
    EXPECT_EQ(slice(written, 0, 8), (Names{"1_0", "-1_0", "0_1", "0_-1", "1_1", "-1_-1", "1_-1", "-1_1"}));
    EXPECT_EQ(sorted(slice(written, 8, written.size())), sorted(strays));
    EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
}

// The names of the chunks from (x0, y0) to (x1, y1), sorted like resident_chunks.
Names chunks_from(Vec2i first, Vec2i last) {
    Names names;
    for (int64_t x = first.x; x <= last.x; ++x)
        for (int64_t y = first.y; y <= last.y; ++y) names.push_back(chunk_name({x, y}));
    return sorted(names);
}

struct WindowCase {
    const char *name;
    int width, height;
    Names shown; // the chunks a window of that size shows around the start cell
};

class ChunksTheWindowShows : public ChunkStreaming, public testing::WithParamInterface<WindowCase> {};

// Before the first step: whatever the window shows is made resident, generated and written as
// any chunk; in the 1280 x 720 window that is chunk (0, 0) alone, as ever.
TEST_P(ChunksTheWindowShows, BecomeResidentBeforeTheFirstStep) {
    const WindowCase &c = GetParam();
    rl::headless::resize_window(c.width, c.height);
    handle_player_camera(player);
    make_visible_chunks_resident(player, world);
    EXPECT_EQ(resident_chunks(world), c.shown);
    for (const std::string &name : c.shown)
        EXPECT_EQ(std::filesystem::file_size(chunks_dir() / (name + ".chunk")), CHUNK_FILE_SIZE) << name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunksTheWindowShows,
                         testing::Values(WindowCase{"TheGamesOwn1280x720", 1280, 720, Names{"0_0"}},
                                         // World x from -72: a band of chunk (-1, 0) on the left.
                                         WindowCase{"FullHd", 1920, 1080, Names{"-1_0", "0_0"}},
                                         WindowCase{"Wqhd", 2560, 1440, chunks_from({-1, -1}, {0, 0})},
                                         WindowCase{"TallAndNarrow", 600, 2400, chunks_from({0, -1}, {0, 0})}),
                         [](const testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

// Wider than the 3 x 3 block (2048 world pixels across): a step keeps every chunk the window
// shows, and drops those it no longer shows once the block has moved on.
TEST_F(ChunkStreaming, AWindowWiderThanTheBlockKeepsEveryChunkItShows) {
    rl::headless::resize_window(8192, 4608);
    handle_player_camera(player);
    clear_row(10, 11, 32);
    run_frame({KEY_D});
    EXPECT_EQ(resident_chunks(world), chunks_from({-2, -1}, {2, 1}));
    for (int step = 0; step < 21; ++step) run_frame({KEY_D});
    ASSERT_EQ(player_cell(player), (Vec2i{32, 10}));
    EXPECT_EQ(resident_chunks(world), chunks_from({-1, -1}, {3, 1}));
}

TEST_F(ChunkStreaming, CrossingRightBringsInTheNextColumnAndDropsTheLastOne) {
    clear_cells({{32, 5}});
    put_player({31, 5});
    settle();
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D});

    // The column that leaves is not written: its files hold it already.
    const Names written = writes_of(log.take());
    EXPECT_EQ(written, (Names{"2_0", "2_1", "2_-1"}));
    EXPECT_EQ(resident_chunks(world), block_around({1, 0}));
}

TEST_F(ChunkStreaming, RightAndUpOnACornerRunTwoPassesInOneFrame) {
    clear_cells({{32, 0}, {32, -1}});
    put_player({31, 0});
    settle();
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D, KEY_W});

    // Only the generated chunks are written: first the pass centred on (1, 0), then the one
    // centred on (1, -1). What leaves, among it the (2, 1) that just came in, is on disk.
    const Names written = writes_of(log.take());
    EXPECT_EQ(written, (Names{"2_0", "2_1", "2_-1", "1_-2", "0_-2", "2_-2"}));
    EXPECT_EQ(player_cell(player), (Vec2i{32, -1}));
    EXPECT_EQ(resident_chunks(world), block_around({1, -1}));
}

TEST_F(ChunkStreaming, RightAndLeftOnTheBorderReadSixAndWriteNothingEachFrame) {
    // The left step asks about the start cell itself.
    clear_cells({{31, 5}, {32, 5}});
    put_player({31, 5});
    settle();
    // Until both outer columns have files, part of the work is generation.
    run_frame({KEY_D, KEY_A});
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    for (int frame = 0; frame < 3; ++frame) {
        run_frame({KEY_D, KEY_A});
        const auto accesses = log.take();
        const Names read = reads_of(accesses);
        const Names written = writes_of(accesses);
        EXPECT_EQ(read, (Names{"2_0", "2_1", "2_-1", "-1_0", "-1_-1", "-1_1"})) << "frame " << frame;
        EXPECT_EQ(written, Names{}) << "frame " << frame;
        EXPECT_EQ(player_cell(player), (Vec2i{31, 5}));
        EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
    }
}

TEST_F(ChunkStreaming, FourKeysOnACornerCrossABorderWithEveryStep) {
    clear_cells({{31, 0}, {32, 0}, {31, -1}});
    put_player({31, 0});
    settle();
    run_frame({KEY_D, KEY_A, KEY_W, rl::KEY_S});
    ChunkFileLog log(chunks_dir());
    ASSERT_TRUE(log.ok());

    run_frame({KEY_D, KEY_A, KEY_W, rl::KEY_S});

    // Four passes, each bringing three chunks in from their files; none is written back.
    const auto accesses = log.take();
    EXPECT_EQ(reads_of(accesses).size(), 12u);
    EXPECT_EQ(writes_of(accesses).size(), 0u);
    EXPECT_EQ(player_cell(player), (Vec2i{31, 0}));
    EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
}

TEST_F(ChunkStreaming, CentreIsThePlayersOwnChunkWhateverItsFileSays) {
    // A file named 0_0 whose bytes say (5, 5), as a copied file would.
    Chunk stranger = get_chunk(world, {0, 0});
    unload_chunk({0, 0}, world);
    stranger.position = {5, 5};
    save_chunk(stranger, world);
    std::filesystem::rename(chunk_path({5, 5}), chunk_path({0, 0}));

    testing::internal::CaptureStderr();
    player_update_chunks(player, world);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(resident_chunks(world), block_around({0, 0}));
    EXPECT_EQ(world.chunks.at({0, 0}).position, (Vec2i{0, 0}));
    EXPECT_FALSE(std::filesystem::exists(chunk_path({5, 5})));
}

TEST_F(ChunkStreaming, RefusedStepRunsNoPass) {
    set_tile(world, tree_tile, {11, 10});
    get_chunk(world, {7, 7});
    run_frame({KEY_D});
    EXPECT_EQ(resident_chunks(world), sorted({"0_0", "7_7"}));
}

} // namespace
} // namespace game
