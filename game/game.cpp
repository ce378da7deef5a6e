// The game shell: start-up in its fixed order, the frame loop (update, then drawing),
// shutdown, and the globals that live for the whole run.
#include "game/game.h"

#include "base/format.h"
#include "game/window_icon.h"
#include "platform/platform.h"
#include "terrain/terrain.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace game {

Player player;
World world;
Texture2D tilemap_image;
Overlays overlays;

namespace {

constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 720;
constexpr const char *WINDOW_TITLE = "Vandrel game";
constexpr int TARGET_FPS = 60;
constexpr const char *TILEMAP_PATH = "assets/tiles.png";
// 26 x 3 cells of 16 pixels: the player's sprite is in column 25.
constexpr int MIN_SHEET_WIDTH = 416;
constexpr int MIN_SHEET_HEIGHT = 48;

constexpr Color BACKGROUND_COLOR{0, 0, 0, 255};
constexpr Color REFUSAL_COLOR{230, 41, 55, 255};
constexpr int REFUSAL_FONT_SIZE = 20;

void ensure_directory(const char *path) {
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return;
    // A failure shows later: save_world stops the game if the world has no directory.
    mkdir(path, 0775);
}

// Why this game cannot play its world and what to do about it, on standard error and in its
// window until the player closes it: launched from a menu, the window is all a player sees.
int refuse_world(const std::string &problem, const std::string &second_line) {
    write_stderr(problem + "\n" + second_line + "\n");
    while (!rl::WindowShouldClose()) {
        rl::BeginDrawing();
        rl::ClearBackground(BACKGROUND_COLOR);
        rl::DrawText(problem.c_str(), 5, 5, REFUSAL_FONT_SIZE, REFUSAL_COLOR);
        rl::DrawText(second_line.c_str(), 5, 30, REFUSAL_FONT_SIZE, REFUSAL_COLOR);
        rl::EndDrawing();
    }
    unload_tilemap();
    return EXIT_FAILURE;
}

Player make_initial_player() {
    Player initial;
    centre_camera_offset(initial.camera);
    return initial;
}

} // namespace

void load_tilemap() {
    tilemap_image = rl::LoadTexture(TILEMAP_PATH);
    // A sheet that loaded but is too small draws some tiles from beyond its edge, as nothing.
    if (tilemap_image.id != 0 && (tilemap_image.width < MIN_SHEET_WIDTH || tilemap_image.height < MIN_SHEET_HEIGHT)) {
        print_line(format_text("WARNING: %v is %v x %v pixels, smaller than the %v x %v the tiles need: some tiles "
                               "and the player may not show",
                               TILEMAP_PATH, tilemap_image.width, tilemap_image.height, MIN_SHEET_WIDTH,
                               MIN_SHEET_HEIGHT));
    }
}

void unload_tilemap() { rl::UnloadTexture(tilemap_image); }

void update() {
    player_update(player, world, overlays);
    // Chunks whose last write failed are tried again about once a second, not every frame.
    retry_unsaved_chunks(world, rl::GetFrameTime());
}

void draw() {
    draw_world(world, tilemap_image);
    draw_player(player, tilemap_image);
}

void toggle_fullscreen_on_request() {
    const bool alt_held = rl::IsKeyDown(rl::KEY_LEFT_ALT) || rl::IsKeyDown(rl::KEY_RIGHT_ALT);
    if (rl::IsKeyPressed(rl::KEY_F11) || (alt_held && rl::IsKeyPressed(rl::KEY_ENTER))) rl::ToggleBorderlessWindowed();
}

void run_frame() {
    // A window key first: it changes no game state, and the new size arrives as a resize.
    toggle_fullscreen_on_request();
    // Neither do the keys that show, scroll and close the overlays.
    update_overlays(overlays);
    update();

    rl::BeginDrawing();
    rl::ClearBackground(BACKGROUND_COLOR);
    rl::BeginMode2D(player.camera);
    draw();
    rl::EndMode2D();
    rl::DrawFPS(5, 5);
    // Its lookups make the chunk under the player resident only after the world has been
    // drawn, so the very first frame shows no tile.
    draw_status_line(player, world);
    // After the status line's own lookup, and after the world was drawn: the first frame
    // still shows no tile, and from the next one on the world fills whatever the window
    // shows of it (only chunk (0, 0) at 1280 x 720 before the first step; more in a
    // fullscreen window).
    make_visible_chunks_resident(player, world);
    draw_unsaved_warning(world);
    draw_overlays(overlays);
    // Escape closes what the overlays show first; only with nothing showing does it end the game.
    rl::SetExitKey(is_overlay_open(overlays) ? rl::KEY_NULL : rl::KEY_ESCAPE);
    rl::EndDrawing();
}

void game_loop() {
    while (!rl::WindowShouldClose()) run_frame();
}

int shut_down() {
    unload_tilemap();
    // Every change is in the kernel's hands already, except in the chunks whose writes failed:
    // one more try, then the wait until all of it is on the disk. Chunks that hold no change of
    // the player's are never among the unsaved.
    const std::vector<std::string> unsaved = save_before_exit(world);
    for (const std::string &path : unsaved) {
        write_stderr(format_text("Chunk file %v could not be saved: the changes in it are lost\n", path));
    }
    return unsaved.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

int main() {
    ensure_directory("data");
    ensure_directory("data/worlds");

    rl::InitWindow(SCREEN_WIDTH, SCREEN_HEIGHT, WINDOW_TITLE);
    if (!rl::IsWindowReady()) {
        write_stderr("Vandrel cannot open its window (is a display available?)\n");
        std::exit(EXIT_FAILURE);
    }
    set_window_icons();
    // Set after the window exists, so it changes nothing: the frame rate is paced by the
    // target below rather than by vertical sync.
    rl::SetConfigFlags(rl::FLAG_VSYNC_HINT);
    rl::SetTargetFPS(TARGET_FPS);

    player = make_initial_player();
    load_tilemap();
    world = create_world(WORLD_NAME, WORLD_SEED);
    // Before any chunk file is read: a second game on the world would save its older copies
    // of the chunks over the first one's changes.
    std::string advice;
    if (std::string problem = lock_world(world, &advice); !problem.empty()) return refuse_world(problem, advice);
    // From here on no frame waits for the disk: syncing and renaming chunk files is the
    // writer thread's.
    start_chunk_writer(world);
    save_world(world);

    game_loop();

    return shut_down();
}

} // namespace game
