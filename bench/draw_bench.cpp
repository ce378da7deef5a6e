// The drawing of one frame's world: nine full chunks, the most that streaming keeps
// resident, queued through the headless backend's recording of sprite draws.
#include "game/game.h"
#include "platform/headless.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

// The sheet beside the sources, wherever the benchmark is run from.
const std::filesystem::path sheet_path =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "assets" / "tiles.png";

void BM_draw_world(benchmark::State &state) {
    rl::headless::reset();
    rl::InitWindow(1280, 720, "Vandrel game");
    game::tilemap_image = rl::LoadTexture(sheet_path.c_str());
    if (game::tilemap_image.id == 0) {
        state.SkipWithError("the sprite sheet did not load");
        return;
    }

    // Every tile drawn: the catalogue's drawn tiles in turn, no empty ground.
    const game::Tile tiles[] = {game::grass_tile,         game::tree_tile,   game::double_tree_tile, game::water_tile,
                                game::shallow_water_tile, game::cactus_tile, game::dead_bush_tile};
    game::World world;
    for (int64_t cx = -1; cx <= 1; ++cx) {
        for (int64_t cy = -1; cy <= 1; ++cy) {
            game::Chunk &chunk = world.chunks[game::Vec2i{cx, cy}];
            chunk.position = {cx, cy};
            for (int i = 0; i < game::CHUNK_SIZE; ++i)
                for (int j = 0; j < game::CHUNK_SIZE; ++j) chunk.tiles[i][j] = tiles[(i * 7 + j) % 7];
        }
    }
    game::Player player;
    player.camera.target = {168.0f, 168.0f};

    for (auto _ : state) {
        rl::BeginDrawing();
        rl::ClearBackground({0, 0, 0, 255});
        rl::BeginMode2D(player.camera);
        game::draw_world(world, game::tilemap_image);
        rl::EndMode2D();
        rl::EndDrawing();
    }

    size_t sprites = 0;
    for (const rl::headless::DrawCall &call : rl::headless::draw_calls())
        sprites += call.kind == rl::headless::DrawKind::TEXTURE_REC;
    if (sprites != 9 * 1024) state.SkipWithError("the frame did not record every sprite");
    state.counters["sprites"] = static_cast<double>(sprites);

    rl::UnloadTexture(game::tilemap_image);
    game::tilemap_image = {};
    rl::headless::reset();
}
BENCHMARK(BM_draw_world)->Unit(benchmark::kMicrosecond);

} // namespace
