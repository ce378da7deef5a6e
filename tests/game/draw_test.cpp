// What the player sees, read back from the headless backend's record of drawing calls:
// the resident chunks' tiles at their world pixels, the player over them, the frame
// counter and status line in screen space, and a frame without a sprite sheet.
#include "game/game.h"
#include "platform/headless.h"
#include "terrain/terrain.h"
#include "tests/support/chunk_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace game {
namespace {

namespace fs = std::filesystem;
using rl::headless::DrawCall;
using rl::headless::DrawKind;

// The path starts at the source directory, not the working directory, so the tests that move into
// a temporary directory and use relative "assets" paths can still read the real sheet from here.
const fs::path sheet_path = fs::path(VANDREL_SOURCE_DIR) / "assets" / "tiles.png";

using test_support::TempDir;

// Fields not set here keep what Chunk{} gives them. The status line test relies on this: it
// expects "Grasslands" for a chunk built by this function, without ever choosing a biome.
Chunk filled_chunk(Vec2i position, Tile fill) {
    Chunk chunk{};
    chunk.position = position;
    for (auto &column : chunk.tiles)
        for (Tile &tile : column) tile = fill;
    return chunk;
}

// Returns copies in drawing order, so back() is the sprite drawn last, on top of the others, and
// the result outlives a later clearing of the record. Tests that run two frames expect the record
// to hold the latest frame alone, or the player and the frame counter would turn up twice.
std::vector<DrawCall> sprite_draws() {
    std::vector<DrawCall> sprites;
    for (const DrawCall &call : rl::headless::draw_calls())
        if (call.kind == DrawKind::TEXTURE_REC) sprites.push_back(call);
    return sprites;
}

// The player comes from the same sheet as the tiles, so the texture id can't tell them apart.
// Source cell and tint together do: x 400 is column 25 of 16-pixel cells, in row 0. A change to
// the player's sprite or tint must be repeated here.
bool is_player_draw(const DrawCall &call) {
    return call.source.x == 400 && call.source.y == 0 && call.color.r == 30 && call.color.g == 100 &&
           call.color.b == 120 && call.color.a == 255;
}

// Takes pixels, not sheet cells, so callers multiply by 16 first. Exact float comparison holds
// because such small whole numbers have exact float values.
void expect_source(const DrawCall &call, float x, float y) {
    EXPECT_EQ(call.source.x, x);
    EXPECT_EQ(call.source.y, y);
    EXPECT_EQ(call.source.width, 16);
    EXPECT_EQ(call.source.height, 16);
}

void expect_color(Color actual, Color expected) {
    EXPECT_EQ(actual.r, expected.r);
    EXPECT_EQ(actual.g, expected.g);
    EXPECT_EQ(actual.b, expected.b);
    EXPECT_EQ(actual.a, expected.a);
}

// The shell's globals on a fresh world and player, the real sprite sheet loaded into the
// headless backend, no key held.
class DrawTest : public testing::Test {
  protected:
    // The window is opened before the texture is loaded, and the world is rooted in dir_ so that
    // chunk files stay out of any real save. The assertion is fatal on purpose: googletest then
    // skips the test body, where an id of 0 would make the sprite checks meaningless, but still
    // runs TearDown.
    void SetUp() override {
        rl::headless::reset();
        rl::InitWindow(1280, 720, "Vandrel game");
        tilemap_image = rl::LoadTexture(sheet_path.c_str());
        ASSERT_NE(tilemap_image.id, 0u) << "cannot load " << sheet_path;
        game::world = test_support::make_world_in(dir_.path);
        game::player = Player{};
        rl::headless::set_input({}, {});
    }
    // These globals outlive the fixture, so each is put back to its default value, or the next
    // test would start with this one's chunks or texture id. The texture is unloaded while the
    // backend still holds it, before the final reset.
    void TearDown() override {
        rl::UnloadTexture(tilemap_image);
        tilemap_image = Texture2D{};
        game::world = World{};
        game::player = Player{};
        game::overlays = Overlays{};
        rl::headless::reset();
    }

    // The sprites that draw_world alone draws for the current world.
    static std::vector<DrawCall> draw_world_alone() {
        // Clearing first drops whatever earlier frames recorded, and calling draw_world directly
        // leaves out the player, so callers can compare the count with the number of tiles alone.
        rl::headless::clear_draw_calls();
        draw_world(game::world, tilemap_image);
        return sprite_draws();
    }

    // googletest builds a new fixture object for each test, so each test has its own directory. As
    // a member it is destroyed after TearDown, by which time the global world no longer points
    // into it.
    TempDir dir_;
};

TEST_F(DrawTest, FirstFrameDrawsNoTileOnlyThePlayer) {
    run_frame();

    std::vector<DrawCall> sprites = sprite_draws();
    ASSERT_EQ(sprites.size(), 1u) << "nothing is resident while the first frame draws the world";
    EXPECT_TRUE(is_player_draw(sprites[0]));
    // The status line at the end of that frame brought in the chunk under the player.
    EXPECT_EQ(game::world.chunks.size(), 1u);
    EXPECT_TRUE(game::world.chunks.contains(Vec2i{0, 0}));
}

// Fullscreen before the first step: the first frame still shows no tile, and from the
// second on the band left of chunk (0, 0) is drawn from chunk (-1, 0), not left black.
TEST_F(DrawTest, AWindowWiderThanChunkZeroIsFilledFromTheSecondFrame) {
    // At zoom 4 a 1920-pixel window shows 480 world pixels. Centred on x 168, the view starts at
    // 168 - 240 = -72, inside chunk (-1, 0). The 1280-pixel window of SetUp shows 320 and starts
    // at 8, so it would never reach that chunk.
    rl::headless::resize_window(1920, 1080);
    run_frame();
    ASSERT_EQ(sprite_draws().size(), 1u);
    run_frame();
    size_t left_of_zero = 0;
    // Chunk (-1, 0) spans x from -512 up to, but not including, 0. The lower bound keeps sprites
    // of chunks still further left from being counted.
    for (const DrawCall &call : sprite_draws())
        if (call.position.x < 0.0f && call.position.x >= -32.0f * 16.0f) ++left_of_zero;
    EXPECT_GT(left_of_zero, 0u) << "nothing of chunk (-1, 0) was drawn";
    EXPECT_TRUE(game::world.chunks.contains(Vec2i{-1, 0}));
}

TEST_F(DrawTest, FromTheSecondFrameEveryTileOfChunkZeroIsDrawn) {
    run_frame();
    run_frame();

    ASSERT_TRUE(game::world.chunks.contains(Vec2i{0, 0}));
    const Chunk &chunk = game::world.chunks.at(Vec2i{0, 0});
    std::vector<DrawCall> sprites = sprite_draws();
    ASSERT_FALSE(sprites.empty());
    // The player must be taken off before the sprites are indexed by position: it stands at (160,
    // 160), the same pixels as tile (10, 10), and would be reported as a second sprite there.
    ASSERT_TRUE(is_player_draw(sprites.back()));
    sprites.pop_back();

    // The map holds pointers into sprites, so that vector must not change from here on. Float keys
    // are usable because tile positions are exact multiples of 16.
    std::map<std::pair<float, float>, const DrawCall *> by_position;
    for (const DrawCall &call : sprites) {
        EXPECT_EQ(call.texture_id, tilemap_image.id);
        EXPECT_TRUE(by_position.emplace(std::pair(call.position.x, call.position.y), &call).second)
            << "two sprites at " << call.position.x << ", " << call.position.y;
    }
    size_t expected_count = 0;
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        for (int j = 0; j < CHUNK_SIZE; ++j) {
            const Tile &tile = chunk.tiles[i][j];
            auto found = by_position.find({static_cast<float>(i * 16), static_cast<float>(j * 16)});
            if (tile.type == TileType::NOTHING) {
                EXPECT_EQ(found, by_position.end()) << "empty ground drawn at " << i << ", " << j;
                continue;
            }
            ++expected_count;
            ASSERT_NE(found, by_position.end()) << "no sprite at " << i << ", " << j;
            expect_source(*found->second, static_cast<float>(tile.sprite.x * 16),
                          static_cast<float>(tile.sprite.y * 16));
            expect_color(found->second->color, tile.tint);
        }
    }
    // The loop looks only at cells inside the chunk. This count catches what it can't see, such as
    // a stray sprite at (512, 0), which belongs to no cell of chunk (0, 0).
    EXPECT_EQ(sprites.size(), expected_count);
}

// The expected pixels are (key * 32 + local) * 16 on each axis. For MixedSigns, x is (2 * 32 + 5)
// * 16 = 1104 and y is (-3 * 32 + 7) * 16 = -1424.
struct PlacementCase {
    const char *name;
    Vec2i key;
    Vec2i stored_position;
    Vec2i local;
    Vector2 expected;
};

// googletest finds this through the type's namespace and prints the case's name on failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const PlacementCase &c, std::ostream *out) { *out << c.name; }

const PlacementCase placement_cases[] = {
    {"OriginTile", {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {"LastTileOfChunkZero", {0, 0}, {0, 0}, {31, 31}, {496, 496}},
    {"FirstTileOfTheNextChunkFollowsWithoutGap", {1, 0}, {1, 0}, {0, 0}, {512, 0}},
    {"NegativeChunkEndsJustLeftOfOrigin", {-1, 0}, {-1, 0}, {31, 0}, {-16, 0}},
    {"NegativeChunkStart", {-1, 0}, {-1, 0}, {0, 0}, {-512, 0}},
    {"BothNegative", {-1, -1}, {-1, -1}, {31, 31}, {-16, -16}},
    {"MixedSigns", {2, -3}, {2, -3}, {5, 7}, {1104, -1424}},
    {"FarChunk", {100000, -100000}, {100000, -100000}, {1, 2}, {51200016, -51199968}},
    // The key the chunk is resident under places it, whatever position it stores.
    {"PlacedFromItsKeyNotItsStoredPosition", {1, 0}, {9, 9}, {2, 3}, {544, 48}},
};

class DrawPlacement : public DrawTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(DrawPlacement, TileIsDrawnAtItsWorldPixels) {
    const PlacementCase &c = GetParam();
    Chunk chunk = filled_chunk(c.stored_position, nothing_tile);
    chunk.tiles[c.local.x][c.local.y] = grass_tile;
    // The chunk is put into the map directly instead of through get_chunk, so nothing is generated
    // or read from disk and the key may differ from the stored position, as the last case needs.
    game::world.chunks[c.key] = chunk;

    std::vector<DrawCall> sprites = draw_world_alone();
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].position.x, c.expected.x);
    EXPECT_EQ(sprites[0].position.y, c.expected.y);
}

// The name function turns each case's name into part of the test's name, so names must be unique
// and made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(DrawWorld, DrawPlacement, testing::ValuesIn(placement_cases),
                         [](const testing::TestParamInfo<PlacementCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(DrawTest, NeighbouringChunksMeetWithoutGapOrOverlap) {
    // A 2 x 2 block of full chunks around the origin covers exactly the cells -32..31.
    for (Vec2i key : {Vec2i{-1, -1}, Vec2i{0, -1}, Vec2i{-1, 0}, Vec2i{0, 0}})
        game::world.chunks[key] = filled_chunk(key, water_tile);

    std::vector<DrawCall> sprites = draw_world_alone();
    std::map<std::pair<float, float>, int> hits;
    for (const DrawCall &call : sprites) ++hits[{call.position.x, call.position.y}];
    EXPECT_EQ(sprites.size(), 4096u);
    EXPECT_EQ(hits.size(), 4096u) << "some cell is drawn twice";
    for (int x = -32; x < 32; ++x)
        for (int y = -32; y < 32; ++y) {
            std::pair<float, float> position{static_cast<float>(x * 16), static_cast<float>(y * 16)};
            // A cell that was never drawn is inserted by operator[] with 0 and fails here as a
            // gap. Since that insertion grows the map, the size check has to come before this
            // loop.
            EXPECT_EQ(hits[position], 1) << x << ", " << y;
        }
}

// The source pixels are written out by hand, not derived from tile.sprite, so a wrong sheet cell
// in the catalogue fails too. The tint is compared with the tile's own and only shows that drawing
// passes it on.
struct SpriteCase {
    const char *name;
    Tile tile;
    float source_x;
    float source_y;
};

void PrintTo(const SpriteCase &c, std::ostream *out) { *out << c.name; }

const SpriteCase sprite_cases[] = {
    {"Grass", grass_tile, 80, 0},
    {"Tree", tree_tile, 0, 16},
    {"DoubleTree", double_tree_tile, 48, 32},
    {"Water", water_tile, 304, 16},
    {"ShallowWater", shallow_water_tile, 304, 16},
    {"Cactus", cactus_tile, 96, 16},
    {"DeadBush", dead_bush_tile, 96, 32},
};

class DrawSprite : public DrawTest, public testing::WithParamInterface<SpriteCase> {};

TEST_P(DrawSprite, TileIsDrawnFromItsSheetCellWithItsTint) {
    const SpriteCase &c = GetParam();
    Chunk chunk = filled_chunk({0, 0}, nothing_tile);
    // The two indices differ so that swapped axes would show: cell (4, 9) belongs at (64, 144),
    // not (144, 64).
    chunk.tiles[4][9] = c.tile;
    game::world.chunks[Vec2i{0, 0}] = chunk;

    std::vector<DrawCall> sprites = draw_world_alone();
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].texture_id, tilemap_image.id);
    expect_source(sprites[0], c.source_x, c.source_y);
    expect_color(sprites[0].color, c.tile.tint);
    EXPECT_EQ(sprites[0].position.x, 64);
    EXPECT_EQ(sprites[0].position.y, 144);
}

INSTANTIATE_TEST_SUITE_P(DrawWorld, DrawSprite, testing::ValuesIn(sprite_cases),
                         [](const testing::TestParamInfo<SpriteCase> &info) { return std::string(info.param.name); });

TEST_F(DrawTest, EmptyGroundDrawsNothing) {
    game::world.chunks[Vec2i{0, 0}] = filled_chunk({0, 0}, nothing_tile);
    // Only the type decides: empty ground that names a sprite and a tint stays empty.
    Tile marked_nothing = grass_tile;
    marked_nothing.type = TileType::NOTHING;
    game::world.chunks[Vec2i{-1, 0}] = filled_chunk({-1, 0}, marked_nothing);

    EXPECT_TRUE(draw_world_alone().empty());
}

TEST_F(DrawTest, EveryOtherTypeIsDrawnAlike) {
    // SOLID, FOLIAGE, WATER and a damaged type byte: all drawn; only NOTHING is skipped.
    Chunk chunk = filled_chunk({0, 0}, nothing_tile);
    const TileType types[] = {TileType::SOLID, TileType::FOLIAGE, TileType::WATER, static_cast<TileType>(9)};
    for (int i = 0; i < 4; ++i) {
        chunk.tiles[i][0] = grass_tile;
        chunk.tiles[i][0].type = types[i];
    }
    game::world.chunks[Vec2i{0, 0}] = chunk;

    EXPECT_EQ(draw_world_alone().size(), 4u);
}

TEST_F(DrawTest, PlayerIsDrawnOverTheTileItStandsOn) {
    game::world.chunks[Vec2i{0, 0}] = filled_chunk({0, 0}, grass_tile);

    run_frame();

    std::vector<DrawCall> sprites = sprite_draws();
    // The chunk was resident before the first frame, so all 32 * 32 = 1024 tiles are drawn at
    // once, the one under the player included, plus the player.
    ASSERT_EQ(sprites.size(), 1025u);
    const DrawCall &last = sprites.back();
    EXPECT_TRUE(is_player_draw(last));
    expect_source(last, 400, 0);
    EXPECT_EQ(last.texture_id, tilemap_image.id);
    EXPECT_EQ(last.position.x, 160);
    EXPECT_EQ(last.position.y, 160);
    for (size_t k = 0; k + 1 < sprites.size(); ++k) EXPECT_FALSE(is_player_draw(sprites[k])) << k;
}

TEST_F(DrawTest, FrameDrawsWorldThroughTheCameraThenCounterThenStatusLine) {
    game::world.chunks[Vec2i{0, 0}] = filled_chunk({0, 0}, water_tile);

    run_frame();

    const std::vector<DrawCall> &calls = rl::headless::draw_calls();
    // Six is the least a frame with any sprite can record: clear, camera begin, sprite, camera
    // end, counter and text. The check is fatal because the lines below index into the record.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls.front().kind, DrawKind::CLEAR);
    expect_color(calls.front().color, {0, 0, 0, 255});

    ASSERT_EQ(calls[1].kind, DrawKind::BEGIN_MODE_2D);
    // The camera as this frame's update left it: on the centre of the player's cell.
    EXPECT_EQ(calls[1].camera.target.x, 168);
    EXPECT_EQ(calls[1].camera.target.y, 168);
    EXPECT_EQ(calls[1].camera.offset.x, 640);
    EXPECT_EQ(calls[1].camera.offset.y, 360);
    EXPECT_EQ(calls[1].camera.zoom, 4);

    size_t k = 2;
    for (; k < calls.size() && calls[k].kind == DrawKind::TEXTURE_REC; ++k)
        EXPECT_TRUE(calls[k].in_mode_2d) << "sprite " << k << " outside the camera";
    // k stops at the first call that isn't a sprite, here 1027, which must be the end of the
    // camera mode. With the counter and the text after it, the frame has 1030 calls.
    EXPECT_EQ(k, 2u + 1024u + 1u) << "the chunk's tiles and the player, then the camera ends";

    ASSERT_EQ(calls.size(), k + 3);
    EXPECT_EQ(calls[k].kind, DrawKind::END_MODE_2D);
    EXPECT_EQ(calls[k + 1].kind, DrawKind::FPS);
    EXPECT_EQ(calls[k + 1].position.x, 5);
    EXPECT_EQ(calls[k + 1].position.y, 5);
    EXPECT_FALSE(calls[k + 1].in_mode_2d);
    EXPECT_EQ(calls[k + 2].kind, DrawKind::TEXT);
    EXPECT_EQ(calls[k + 2].text, "POS: [10,10] : WATER | Chunk: Vec2i{x = 0, y = 0} : Grasslands | MODE: INTERACT");
    EXPECT_FALSE(calls[k + 2].in_mode_2d);
}

TEST_F(DrawTest, LoadTilemapReadsTheSheetBesideTheProgram) {
    // SetUp has already loaded the sheet, so its texture is dropped first; otherwise a nonzero id
    // afterwards would prove nothing about load_tilemap.
    rl::UnloadTexture(tilemap_image);
    tilemap_image = Texture2D{};
    test_support::InTempDir run_dir;
    fs::create_directories("assets");
    fs::copy_file(sheet_path, "assets/tiles.png");

    load_tilemap();

    EXPECT_NE(tilemap_image.id, 0u);
    // The sheet must reach the furthest cells drawn from it: the player's at x 400 needs a width
    // of 400 + 16 = 416, and the dead bush's at y 32 needs a height of 48.
    EXPECT_GE(tilemap_image.width, 416);
    EXPECT_GE(tilemap_image.height, 48);
}

TEST_F(DrawTest, WithoutASheetOnlyTheCounterAndStatusLineAreDrawn) {
    struct Damage {
        const char *name;
        const char *bytes; // nullptr: no file at all
    };
    const Damage damages[] = {{"missing", nullptr}, {"not a PNG", "this is not a picture"}, {"empty", ""}};
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        rl::UnloadTexture(tilemap_image);
        tilemap_image = Texture2D{};
        test_support::InTempDir run_dir;
        if (damage.bytes != nullptr) {
            fs::create_directories("assets");
            ASSERT_TRUE(test_support::write_file_bytes("assets/tiles.png", damage.bytes));
        }
        game::world = test_support::make_world_in(run_dir.dir.path);
        game::player = Player{};

        load_tilemap();
        EXPECT_EQ(tilemap_image.id, 0u);
        // Two frames are needed because the first brings the chunk in only after the world is
        // drawn; the second is the first that has tiles to draw without a sheet.
        run_frame();
        run_frame();

        ASSERT_EQ(game::world.chunks.size(), 1u) << "the world goes on without pictures";
        int fps = 0, text = 0;
        for (const DrawCall &call : rl::headless::draw_calls()) {
            if (call.kind == DrawKind::TEXTURE_REC) {
                EXPECT_EQ(call.texture_id, 0u) << "a sprite drawn from a sheet that did not load";
            }
            if (call.kind == DrawKind::FPS) ++fps;
            // Only the start of the line is compared, since the ground and biome named after it
            // come from the generated chunk.
            if (call.kind == DrawKind::TEXT && call.text.starts_with("POS: [10,10] : ")) ++text;
        }
        EXPECT_EQ(fps, 1);
        EXPECT_EQ(text, 1);
        unload_tilemap();
    }
}

} // namespace
} // namespace game
