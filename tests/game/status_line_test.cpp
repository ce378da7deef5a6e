// The status line: what it says about the player's cell, the tile and chunk under it and
// the mode, built through the world store, and how it follows the mode keys in a frame.
#include "game/game.h"
#include "platform/headless.h"
#include "terrain/terrain.h"
#include "tests/support/chunk_store.h"
#include "tests/support/shell_frames.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace game {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

Chunk filled_chunk(Vec2i position, Tile fill, int32_t biome_id) {
    Chunk chunk{};
    chunk.position = position;
    chunk.biome_id = biome_id;
    for (auto &column : chunk.tiles)
        for (Tile &tile : column) tile = fill;
    return chunk;
}

Player player_on(Vec2i cell, InteractMode mode) {
    Player player;
    player.position = {static_cast<float>(cell.x * TILE_SIZE), static_cast<float>(cell.y * TILE_SIZE)};
    player.mode = mode;
    return player;
}

Tile tile_of_type(int type) {
    Tile tile = grass_tile;
    tile.type = static_cast<TileType>(type);
    return tile;
}

struct StatusCase {
    const char *name;
    Vec2i cell;            // the player's cell
    Vec2i key;             // the chunk holding it is resident under this key ...
    Vec2i stored_position; // ... and stores this position
    Vec2i local;           // the player's cell inside that chunk
    Tile tile;             // the tile there; every other tile of the chunk is empty ground
    int32_t biome_id;
    InteractMode mode;
    const char *expected;
};

void PrintTo(const StatusCase &c, std::ostream *out) { *out << c.name; }

const StatusCase status_cases[] = {
    {"ExampleLine",
     {-3, 40},
     {-1, 1},
     {-1, 1},
     {29, 8},
     water_tile,
     3,
     InteractMode::ATTACK,
     "POS: [-3,40] : WATER | Chunk: Vec2i{x = -1, y = 1} : Lake | MODE: ATTACK"},
    {"CellMinusOneIsLastCellOfChunkMinusOne",
     {-1, -1},
     {-1, -1},
     {-1, -1},
     {31, 31},
     dead_bush_tile,
     2,
     InteractMode::STEAL,
     "POS: [-1,-1] : FOLIAGE | Chunk: Vec2i{x = -1, y = -1} : Desert | MODE: STEAL"},
    {"FirstCellLeftOfAChunkBorder",
     {-33, -32},
     {-2, -1},
     {-2, -1},
     {31, 0},
     shallow_water_tile,
     0,
     InteractMode::INTERACT,
     "POS: [-33,-32] : WATER | Chunk: Vec2i{x = -2, y = -1} : Grasslands | MODE: INTERACT"},
    {"FarCell",
     {100003, -64},
     {3125, -2},
     {3125, -2},
     {3, 0},
     grass_tile,
     1,
     InteractMode::INTERACT,
     "POS: [100003,-64] : FOLIAGE | Chunk: Vec2i{x = 3125, y = -2} : Forest | MODE: INTERACT"},
    {"UnknownBiomeIdHasAnEmptyName",
     {0, 0},
     {0, 0},
     {0, 0},
     {0, 0},
     grass_tile,
     4,
     InteractMode::INTERACT,
     "POS: [0,0] : FOLIAGE | Chunk: Vec2i{x = 0, y = 0} :  | MODE: INTERACT"},
    {"NegativeBiomeIdHasAnEmptyName",
     {5, 6},
     {0, 0},
     {0, 0},
     {5, 6},
     grass_tile,
     -1,
     InteractMode::ATTACK,
     "POS: [5,6] : FOLIAGE | Chunk: Vec2i{x = 0, y = 0} :  | MODE: ATTACK"},
    {"TileTypeWithNoMember",
     {2, 2},
     {0, 0},
     {0, 0},
     {2, 2},
     tile_of_type(9),
     3,
     InteractMode::INTERACT,
     "POS: [2,2] : %!(BAD ENUM VALUE=9) | Chunk: Vec2i{x = 0, y = 0} : Lake | MODE: INTERACT"},
    {"TileTypeByteIsUnsigned",
     {2, 2},
     {0, 0},
     {0, 0},
     {2, 2},
     tile_of_type(255),
     3,
     InteractMode::INTERACT,
     "POS: [2,2] : %!(BAD ENUM VALUE=255) | Chunk: Vec2i{x = 0, y = 0} : Lake | MODE: INTERACT"},
    {"EmptyGroundIsNothing",
     {7, 7},
     {0, 0},
     {0, 0},
     {7, 7},
     nothing_tile,
     0,
     InteractMode::INTERACT,
     "POS: [7,7] : NOTHING | Chunk: Vec2i{x = 0, y = 0} : Grasslands | MODE: INTERACT"},
    // The line shows the position the chunk stores, not the key it is resident under.
    {"ShowsTheChunksStoredPosition",
     {67, 5},
     {2, 0},
     {7, -7},
     {3, 5},
     cactus_tile,
     0,
     InteractMode::INTERACT,
     "POS: [67,5] : SOLID | Chunk: Vec2i{x = 7, y = -7} : Grasslands | MODE: INTERACT"},
};

class StatusLineCases : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineCases, DescribesTheCellUnderThePlayer) {
    const StatusCase &c = GetParam();
    TempDir dir;
    World world = test_support::make_world_in(dir.path);
    // Every neighbour of the chunk is resident too and says something else, so a lookup
    // of the wrong chunk or the wrong cell shows in the line.
    for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) {
            Vec2i key{c.key.x + dx, c.key.y + dy};
            world.chunks[key] = filled_chunk(key, tree_tile, 1);
        }
    }
    Chunk chunk = filled_chunk(c.stored_position, nothing_tile, c.biome_id);
    chunk.tiles[c.local.x][c.local.y] = c.tile;
    world.chunks[c.key] = chunk;

    EXPECT_EQ(build_status_line(player_on(c.cell, c.mode), world), c.expected);
    EXPECT_EQ(world.chunks.size(), 9u) << "the chunk under the player was resident already";
}

INSTANTIATE_TEST_SUITE_P(StatusLine, StatusLineCases, testing::ValuesIn(status_cases),
                         [](const testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

TEST(StatusLine, NewWorldShowsTheStartCellOfTheLakeChunk) {
    TempDir dir;
    World world = test_support::make_world_in(dir.path);

    std::string line = build_status_line(Player{}, world);

    // The line itself brings chunk (0, 0) in, through the store: generated and written.
    ASSERT_EQ(world.chunks.size(), 1u);
    ASSERT_TRUE(world.chunks.contains(Vec2i{0, 0}));
    EXPECT_TRUE(fs::exists(fs::path(world.data_path) / "chunks" / "0_0.chunk"));
    // The world's seed puts the start cell in the water of a lake.
    EXPECT_EQ(line, "POS: [10,10] : WATER | Chunk: Vec2i{x = 0, y = 0} : Lake | MODE: INTERACT");
}

TEST(StatusLine, ReadsTheChunkFromItsFileWhenNotResident) {
    TempDir dir;
    World world = test_support::make_world_in(dir.path);
    Chunk stored = filled_chunk({-1, 1}, nothing_tile, 2);
    stored.tiles[29][8] = cactus_tile;
    save_chunk(stored, world);

    EXPECT_EQ(build_status_line(player_on({-3, 40}, InteractMode::STEAL), world),
              "POS: [-3,40] : SOLID | Chunk: Vec2i{x = -1, y = 1} : Desert | MODE: STEAL");
}

// Frames run through the shell's globals with the headless backend.
class StatusLineFrame : public test_support::ShellFrames {
  protected:
    // The text of the status line that the last frame drew.
    static std::string drawn_status_line() {
        std::string text;
        int count = 0;
        for (const rl::headless::DrawCall &call : rl::headless::draw_calls()) {
            if (call.kind == rl::headless::DrawKind::TEXT && call.position.x == 5 && call.position.y == 25) {
                text = call.text;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << "one status line per frame";
        return text;
    }
};

TEST_F(StatusLineFrame, ModeKeyChangesTheLineInItsOwnFrame) {
    struct Step {
        int key;
        const char *mode;
    };
    // From INTERACT to each mode and back, each in the frame of its key press.
    const Step steps[] = {{rl::KEY_TWO, "ATTACK"},
                          {rl::KEY_THREE, "STEAL"},
                          {rl::KEY_ONE, "INTERACT"},
                          {rl::KEY_THREE, "STEAL"},
                          {rl::KEY_TWO, "ATTACK"}};
    rl::headless::set_input({}, {});
    run_frame();
    EXPECT_TRUE(drawn_status_line().ends_with("| MODE: INTERACT"));
    for (const Step &step : steps) {
        rl::headless::set_input({}, {step.key});
        run_frame();
        EXPECT_TRUE(drawn_status_line().ends_with(std::string("| MODE: ") + step.mode))
            << "after key " << step.key << ": " << drawn_status_line();
        // No key in the next frame: the mode stays.
        rl::headless::set_input({}, {});
        run_frame();
        EXPECT_TRUE(drawn_status_line().ends_with(std::string("| MODE: ") + step.mode));
    }
}

TEST_F(StatusLineFrame, ARedWarningUnderTheStatusLineWhileAChangeIsOnlyInMemory) {
    auto warnings = [] {
        std::vector<rl::headless::DrawCall> found;
        for (const rl::headless::DrawCall &call : rl::headless::draw_calls()) {
            if (call.kind == rl::headless::DrawKind::TEXT && call.position.y > 25) found.push_back(call);
        }
        return found;
    };
    rl::headless::set_input({}, {});
    run_frame();
    EXPECT_TRUE(warnings().empty());

    // The disk refuses the felled tree's chunk: the chunks directory is a file now.
    const std::string chunks = game::world.data_path + "/chunks";
    std::filesystem::rename(chunks, chunks + ".away");
    ASSERT_TRUE(test_support::write_file_bytes(chunks, "not a directory"));
    testing::internal::CaptureStderr();
    set_tile(game::world, nothing_tile, {10, 9});
    rl::headless::set_input({}, {});
    run_frame();
    const std::string status = drawn_status_line();
    const std::vector<rl::headless::DrawCall> shown = warnings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "NOT SAVED: 1 changed chunk (Not a directory); trying again every second");
    EXPECT_EQ(shown[0].position.x, 5);
    EXPECT_EQ(shown[0].position.y, 50);
    EXPECT_EQ(shown[0].font_size, 20);
    EXPECT_EQ(shown[0].color.r, 230);
    EXPECT_EQ(shown[0].color.g, 41);
    EXPECT_EQ(shown[0].color.b, 55);
    // The status line itself is as ever.
    EXPECT_TRUE(status.starts_with("POS: [10,10] : ")) << status;

    std::filesystem::remove(chunks);
    std::filesystem::rename(chunks + ".away", chunks);
    rl::headless::set_input({}, {}, 1.0f);
    run_frame();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warnings().empty());
}

TEST_F(StatusLineFrame, IsDrawnInRedAtTheTopLeftInScreenSpace) {
    rl::headless::set_input({}, {});
    run_frame();
    const auto &calls = rl::headless::draw_calls();
    ASSERT_FALSE(calls.empty());
    const rl::headless::DrawCall &last = calls.back();
    EXPECT_EQ(last.kind, rl::headless::DrawKind::TEXT);
    EXPECT_TRUE(last.text.starts_with("POS: [10,10] : ")) << last.text;
    EXPECT_EQ(last.position.x, 5);
    EXPECT_EQ(last.position.y, 25);
    EXPECT_EQ(last.font_size, 20);
    EXPECT_EQ(last.color.r, 230);
    EXPECT_EQ(last.color.g, 41);
    EXPECT_EQ(last.color.b, 55);
    EXPECT_EQ(last.color.a, 255);
    EXPECT_FALSE(last.in_mode_2d) << "the line must not move or scale with the camera";
}

} // namespace
} // namespace game
