// The player's frame: held movement keys with the one candidate cell of a frame and the
// collision rule, the input gate, the camera, the mode keys and the Space reports.
#include "game/player.h"

#include "platform/headless.h"
#include "tests/support/player_world.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace game {
namespace {

using namespace test_support;
using rl::KEY_A;
using rl::KEY_D;
using rl::KEY_S;
using rl::KEY_W;

class PlayerMovement : public PlayerWorldTest {};

TEST_F(PlayerMovement, StandingStillLooksNothingUp) {
    run_frame({}, {});
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_FALSE(std::filesystem::exists(chunk_path({0, 0})));
    EXPECT_EQ(player_cell(player), (Vec2i{10, 10}));
}

TEST_F(PlayerMovement, HoldingDForTenFramesWalksTenCellsWithAPassEachFrame) {
    // Across the border between chunks (0, 0) and (1, 0), so the block has to follow.
    const Vec2i start{26, 10};
    clear_row(10, 27, 36);
    put_player(start);
    for (int frame = 1; frame <= 10; ++frame) {
        // A stray chunk that only a streaming pass removes again.
        get_chunk(world, {7, 7});
        run_frame({KEY_D});
        EXPECT_EQ(player_cell(player), (Vec2i{start.x + frame, 10})) << "frame " << frame;
        EXPECT_EQ(resident_chunks(world), block_around(world_pos_to_chunk_pos(get_player_grid_position(player))))
            << "frame " << frame;
    }
    EXPECT_EQ(player.position.x, cell_to_position(start).x + 160.0f);
    EXPECT_EQ(player.position.y, cell_to_position(start).y);
}

// Trees placed around the start cell decide which queries succeed; the end cell shows
// which cells the frame's queries concerned.
struct KeysCase {
    const char *name;
    std::vector<int> held;
    std::vector<Vec2i> trees; // relative to the start cell
    Vec2i end;                // relative to the start cell
};

void PrintTo(const KeysCase &c, std::ostream *os) { *os << c.name; }

class HeldKeys : public PlayerWorldTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(HeldKeys, EndCellFollowsTheFramesOneCandidate) {
    const KeysCase &c = GetParam();
    const Vec2i start{10, 10};
    for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) clear_cells({{start.x + dx, start.y + dy}});
    }
    for (Vec2i tree : c.trees) set_tile(world, tree_tile, start + tree);
    put_player(start);

    rl::headless::set_input(c.held, {});
    player_update(player, world, overlays);

    EXPECT_EQ(player_cell(player), start + c.end);
    EXPECT_EQ(player.move_timer, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HeldKeys,
    ::testing::Values(
        KeysCase{"D", {KEY_D}, {}, {1, 0}}, KeysCase{"DBlockedByTree", {KEY_D}, {{1, 0}}, {0, 0}},
        KeysCase{"DAndAComeBack", {KEY_D, KEY_A}, {}, {0, 0}},
        // The query of A concerns the start cell itself.
        KeysCase{"DAndAWithTreeUnderfoot", {KEY_D, KEY_A}, {{0, 0}}, {1, 0}},
        KeysCase{"DAndWGoDiagonally", {KEY_D, KEY_W}, {}, {1, -1}},
        KeysCase{"DAndWWithTreeOnTheDiagonal", {KEY_D, KEY_W}, {{1, -1}}, {1, 0}},
        // A refused step leaves the candidate on the player: up asks about (x, y - 1).
        KeysCase{"DRefusedThenWSucceeds", {KEY_D, KEY_W}, {{1, 0}}, {0, -1}},
        KeysCase{"DRefusedThenWBlockedByTheTreeAbove", {KEY_D, KEY_W}, {{1, 0}, {0, -1}}, {0, 0}},
        KeysCase{"DRefusedThenWIgnoresTheDiagonal", {KEY_D, KEY_W}, {{1, 0}, {1, -1}}, {0, -1}},
        KeysCase{"AllFourComeBack", {KEY_D, KEY_A, KEY_W, KEY_S}, {}, {0, 0}},
        // Queries (x + 1, y), (x, y), (x, y - 1), (x, y + 1): only up is refused.
        KeysCase{"AllFourWithTreeAbove", {KEY_D, KEY_A, KEY_W, KEY_S}, {{0, -1}}, {0, 1}},
        // Queries (x + 1, y), (x - 1, y), (x - 1, y - 1), (x - 1, y).
        KeysCase{"AllFourWithTreeRight", {KEY_D, KEY_A, KEY_W, KEY_S}, {{1, 0}}, {-1, 0}},
        KeysCase{"AllFourWithTreesRightAndAboveTheLeftCell", {KEY_D, KEY_A, KEY_W, KEY_S}, {{1, 0}, {-1, -1}}, {-1, 1}},
        KeysCase{"WAndSComeBack", {KEY_W, KEY_S}, {}, {0, 0}}, KeysCase{"SAlone", {KEY_S}, {}, {0, 1}}),
    [](const ::testing::TestParamInfo<KeysCase> &info) { return std::string(info.param.name); });

struct CollisionCase {
    const char *name;
    Tile tile;
    bool blocks;
    Vec2i start{10, 10}; // the player's cell; the tile is the one to its right
};

void PrintTo(const CollisionCase &c, std::ostream *os) { *os << c.name; }

class CollisionRule : public PlayerWorldTest, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(CollisionRule, OnlySolidTilesBlockAStep) {
    const CollisionCase &c = GetParam();
    const Vec2i target{c.start.x + 1, c.start.y};
    put_player(c.start);
    clear_cells({c.start});
    set_tile(world, c.tile, target);
    EXPECT_EQ(will_collide(world, vec2i_to_vec2(target)), c.blocks);

    run_frame({KEY_D});
    EXPECT_EQ(player_cell(player), (c.blocks ? c.start : target));
    // The query never changes the tile it looked at.
    EXPECT_TRUE(tiles_equal(get_world_tile(world, target), c.tile));
}

Tile with_type(Tile tile, uint8_t type) {
    tile.type = static_cast<TileType>(type);
    return tile;
}

INSTANTIATE_TEST_SUITE_P(
    Tiles, CollisionRule,
    ::testing::Values(CollisionCase{"Tree", tree_tile, true}, CollisionCase{"DoubleTree", double_tree_tile, true},
                      CollisionCase{"Cactus", cactus_tile, true},
                      // The player starts in a lake.
                      CollisionCase{"Water", water_tile, false},
                      CollisionCase{"ShallowWater", shallow_water_tile, false},
                      CollisionCase{"Grass", grass_tile, false}, CollisionCase{"DeadBush", dead_bush_tile, false},
                      CollisionCase{"Nothing", nothing_tile, false},
                      // A type byte from a damaged file must not wall the player in.
                      CollisionCase{"UnknownType", with_type(grass_tile, 7), false},
                      // Left of and above the origin the chunk is the floored one: (-1, -1)
                      // holds cell (-1, -1) at its local (31, 31), and (-3, -2) holds (-69, -40).
                      CollisionCase{"TreeAtMinusOneMinusOne", tree_tile, true, {-2, -1}},
                      CollisionCase{"CactusFarLeftAndUp", cactus_tile, true, {-70, -40}},
                      CollisionCase{"TreeRightOfTheYAxisBelowZero", tree_tile, true, {-1, -33}}),
    [](const ::testing::TestParamInfo<CollisionCase> &info) { return std::string(info.param.name); });

TEST_F(PlayerMovement, SteppingLeftFromColumnZeroEntersChunkMinusOne) {
    clear_cells({{-1, 5}});
    put_player({0, 5});
    run_frame({KEY_A});
    EXPECT_EQ(player.position.x, -16.0f);
    EXPECT_EQ(player_cell(player), (Vec2i{-1, 5}));
    EXPECT_EQ(world_pos_to_chunk_pos(get_player_grid_position(player)), (Vec2i{-1, 0}));
    EXPECT_EQ(resident_chunks(world), block_around({-1, 0}));
}

TEST_F(PlayerMovement, ClosedGateIgnoresEveryInputKeyUntilTheTimerRunsOut) {
    clear_cells({{11, 10}});
    set_tile(world, tree_tile, {10, 9});
    put_player({10, 10});
    player.move_timer = 0.03f;

    run_frame({KEY_D}, {rl::KEY_UP, rl::KEY_TWO}, 0.02f);
    EXPECT_EQ(player_cell(player), (Vec2i{10, 10}));
    EXPECT_EQ(player.mode, InteractMode::INTERACT);
    EXPECT_EQ(get_world_tile(world, {10, 9}).interaction, TileInteraction::TREE);
    EXPECT_NEAR(player.move_timer, 0.01f, 1e-6f);

    // The presses of the closed frame are lost; the held key acts once the gate opens.
    run_frame({KEY_D}, {}, 0.02f);
    EXPECT_EQ(player_cell(player), (Vec2i{11, 10}));
    EXPECT_EQ(player.mode, InteractMode::INTERACT);
    EXPECT_EQ(get_world_tile(world, {10, 9}).interaction, TileInteraction::TREE);
    // A step resets the timer to the move delay, not to what was left of it.
    EXPECT_EQ(player.move_timer, 0.0f);
}

class PlayerCamera : public PlayerWorldTest {};

TEST_F(PlayerCamera, TargetIsTheCentreOfTheCellAfterEveryFrame) {
    clear_row(10, 11, 12);
    put_player({10, 10});
    run_frame({});
    EXPECT_EQ(player.camera.target.x, 168.0f);
    EXPECT_EQ(player.camera.target.y, 168.0f);

    run_frame({KEY_D});
    EXPECT_EQ(player.camera.target.x, 184.0f);
    EXPECT_EQ(player.camera.target.y, 168.0f);
    EXPECT_EQ(player.camera.offset.x, 640.0f);
    EXPECT_EQ(player.camera.offset.y, 360.0f);
    EXPECT_EQ(player.camera.zoom, 4.0f);
    EXPECT_EQ(player.camera.rotation, 0.0f);
}

TEST_F(PlayerCamera, OffsetFollowsAResizeWithHalfPixels) {
    // The resize arrives with the frame's input, as the window's events do.
    rl::headless::set_input({}, {});
    rl::headless::resize_window(1001, 600);
    player_update(player, world, overlays);
    EXPECT_EQ(player.camera.offset.x, 500.5f);
    EXPECT_EQ(player.camera.offset.y, 300.0f);
    EXPECT_EQ(player.camera.target.x, 168.0f);

    // Without a further resize the offset is left as it is, even if set by hand.
    player.camera.offset = {1.0f, 2.0f};
    run_frame({});
    EXPECT_EQ(player.camera.offset.x, 1.0f);
    EXPECT_EQ(player.camera.offset.y, 2.0f);
}

struct ModeCase {
    const char *name;
    InteractMode before;
    std::vector<int> held;
    std::vector<int> pressed;
    InteractMode after;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class ModeKeys : public PlayerWorldTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeKeys, LastPressedModeKeyWins) {
    const ModeCase &c = GetParam();
    player.mode = c.before;
    rl::headless::set_input(c.held, c.pressed);
    player_update(player, world, overlays);
    EXPECT_EQ(player.mode, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, ModeKeys,
    ::testing::Values(
        ModeCase{"Two", InteractMode::INTERACT, {}, {rl::KEY_TWO}, InteractMode::ATTACK},
        ModeCase{"Three", InteractMode::INTERACT, {}, {rl::KEY_THREE}, InteractMode::STEAL},
        ModeCase{"One", InteractMode::STEAL, {}, {rl::KEY_ONE}, InteractMode::INTERACT},
        ModeCase{"OneAndThree", InteractMode::INTERACT, {}, {rl::KEY_ONE, rl::KEY_THREE}, InteractMode::STEAL},
        ModeCase{
            "ThreeAndOneInEitherOrder", InteractMode::INTERACT, {}, {rl::KEY_THREE, rl::KEY_ONE}, InteractMode::STEAL},
        ModeCase{"OneAndTwo", InteractMode::STEAL, {}, {rl::KEY_ONE, rl::KEY_TWO}, InteractMode::ATTACK},
        ModeCase{"AllThree", InteractMode::ATTACK, {}, {rl::KEY_ONE, rl::KEY_TWO, rl::KEY_THREE}, InteractMode::STEAL},
        // A digit held down from an earlier frame is no new press.
        ModeCase{"HeldOnly", InteractMode::INTERACT, {rl::KEY_TWO}, {}, InteractMode::INTERACT}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

class SpaceKey : public PlayerWorldTest {};

TEST_F(SpaceKey, ReportsComeAfterTheFramesStepsAndActions) {
    clear_cells({{11, 10}});
    set_tile(world, tree_tile, {12, 10});
    put_player({10, 10});

    testing::internal::CaptureStdout();
    run_frame({KEY_D}, {rl::KEY_RIGHT, rl::KEY_SPACE});
    const std::string out = testing::internal::GetCapturedStdout();

    // The arrow acted from the cell the step led to, before any report.
    const std::string collected = "Collected Tree from Vec2i{x = 12, y = 10}\n";
    ASSERT_EQ(out.substr(0, collected.size()), collected) << out.substr(0, 200);
    const size_t search = out.find("Searching for deserts with seed: " + std::to_string(WORLD_SEED) + "\n");
    const size_t map = out.find("Generating biome distribution map 100 x 100\n");
    ASSERT_NE(search, std::string::npos);
    ASSERT_NE(map, std::string::npos);
    EXPECT_LT(search, map);
    EXPECT_EQ(player_cell(player), (Vec2i{11, 10}));
    EXPECT_EQ(player.camera.target.x, 11.0f * 16.0f + 8.0f);
}

TEST_F(SpaceKey, ReportsEvenWhileTheGateIsClosed) {
    player.move_timer = 10.0f;
    testing::internal::CaptureStdout();
    run_frame({}, {rl::KEY_SPACE});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Searching for deserts with seed: " + std::to_string(WORLD_SEED) + "\n", 0), 0u)
        << out.substr(0, 200);
    EXPECT_NE(out.find("Generating biome distribution map 100 x 100\n"), std::string::npos);
}

TEST_F(SpaceKey, HeldSpaceReportsOnlyOnItsPress) {
    testing::internal::CaptureStdout();
    run_frame({rl::KEY_SPACE}, {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace game
