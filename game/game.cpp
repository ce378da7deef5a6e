// The game shell: start-up in its fixed order, the frame loop (update, then drawing),
// shutdown, and the globals that live for the whole run.
#include "game/game.h"

#include "base/format.h"
#include "game/window_icon.h"
#include "platform/platform.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The recorder of the game being played: it lives as long as the process, since its thread
// may still write when the process ends.
Recorder &game_recorder() {
    static Recorder *instance = new Recorder;
    return *instance;
}

std::string get_world_dir(const std::string &name) { return "data/worlds/" + name; }

// Which seed the world plays with: the one it keeps, or for a new world the one given (else the
// built-in), which `write_seed_file` says to write once the world is this game's. Returns 0,
// or the exit status after saying why not: another seed for a world that keeps one is refused
// (STATUS_REFUSED), a seed file that cannot be read ends the game (failure). Before the world
// is locked only a given seed is checked: a game refused by the lock touches nothing else.
int settle_world_seed(const GameOptions &options, const std::string &name, bool locked, int64_t &seed,
                      bool &write_seed_file) {
    if (!locked && !options.seed_given) return 0;
    const std::string world_dir = get_world_dir(name);
    const WorldSeed kept = read_world_seed(world_dir, WORLD_SEED);
    write_seed_file = false;
    switch (kept.kind) {
    case WorldSeed::Kind::DAMAGED:
        write_stderr(format_text("vandrel: the seed file %v cannot be used: %v; the world is left as it is\n",
                                 get_world_seed_path(world_dir), kept.problem));
        return EXIT_FAILURE;
    case WorldSeed::Kind::NEW:
        seed = options.seed_given ? options.seed : WORLD_SEED;
        // A world made without options is the built-in one, exactly as before worlds kept a seed.
        write_seed_file = options.seed_given || !options.world_name.empty();
        return 0;
    case WorldSeed::Kind::RECORDED:
    case WorldSeed::Kind::BUILT_IN:
        if (options.seed_given && options.seed != kept.seed) {
            return refuse_command_line(
                format_text("the world %v keeps the seed %i; it cannot be played with --seed=%i (leave --seed out, or "
                            "give another --world)",
                            name, kept.seed, options.seed));
        }
        seed = kept.seed;
        return 0;
    }
    return 0;
}

// The files the game is recorded into: --record's, opened before anything is made or shown.
int open_record_option(const GameOptions &options, std::vector<RecordingOutput> &outputs) {
    if (options.record_path.empty()) return 0;
    std::string problem;
    bool refused = false;
    const int fd = open_recording_file(options.record_path, problem, refused);
    if (fd < 0) {
        if (refused) return refuse_command_line(format_text("--record=%v: %v", options.record_path, problem));
        write_stderr(format_text("vandrel: cannot record into %v: %v\n", options.record_path, problem));
        return EXIT_FAILURE;
    }
    outputs.push_back({fd, options.record_path, 0});
    return 0;
}

void take_journal_read(void *context, Vec2i position, std::span<const uint8_t> bytes, bool longer) {
    journal_chunk_read(*static_cast<Journal *>(context), position, bytes, longer);
}

void take_journal_written(void *context, Vec2i position, std::span<const uint8_t> bytes) {
    journal_chunk_written(*static_cast<Journal *>(context), position, bytes);
}

} // namespace

void start_journal(Journal &journal) {
    journal.frame = 1;
    journal.cell = vec2_to_vec2i(get_player_grid_position(player));
    world.file_tap.read = take_journal_read;
    world.file_tap.written = take_journal_written;
    world.file_tap.context = &journal;
}

void load_tilemap(const char *path) {
    tilemap_image = rl::LoadTexture(path);
    // A sheet that loaded but is too small draws some tiles from beyond its edge, as nothing.
    if (tilemap_image.id != 0 && (tilemap_image.width < MIN_SHEET_WIDTH || tilemap_image.height < MIN_SHEET_HEIGHT)) {
        print_line(format_text("WARNING: %v is %v x %v pixels, smaller than the %v x %v the tiles need: some tiles "
                               "and the player may not show",
                               path, tilemap_image.width, tilemap_image.height, MIN_SHEET_WIDTH, MIN_SHEET_HEIGHT));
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
    const int status_lines_below = draw_status_line(player, world);
    // After the status line's own lookup, and after the world was drawn: the first frame
    // still shows no tile, and from the next one on the world fills whatever the window
    // shows of it (only chunk (0, 0) at 1280 x 720 before the first step; more in a
    // fullscreen window).
    make_visible_chunks_resident(player, world);
    draw_unsaved_warning(world, status_lines_below);
    draw_overlays(overlays, status_lines_below);
    // Escape closes what the overlays show first; only with nothing showing does it end the game.
    rl::SetExitKey(is_overlay_open(overlays) ? rl::KEY_NULL : rl::KEY_ESCAPE);
    rl::EndDrawing();
}

void game_loop(Journal *journal, Recorder *recorder) {
    while (!rl::WindowShouldClose()) {
        if (recorder != nullptr) begin_recorded_frame(*recorder);
        run_frame();
        if (journal != nullptr) journal_frame_done(*journal, vec2_to_vec2i(get_player_grid_position(player)));
    }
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

void open_game_window() {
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
}

std::string start_world(const std::string &name, int64_t seed, const char *tilemap_path, std::string *advice) {
    player = make_initial_player();
    overlays = Overlays{};
    if (tilemap_path != nullptr) load_tilemap(tilemap_path);
    world = create_world(name, seed);
    // Before any chunk file is read: a second game on the world would save its older copies
    // of the chunks over the first one's changes.
    if (std::string problem = lock_world(world, advice); !problem.empty()) return problem;
    save_world(world);
    return "";
}

int main(const GameOptions &options) {
    const std::string name = options.world_name.empty() ? WORLD_NAME : options.world_name;
    int64_t seed = WORLD_SEED;
    bool write_seed_file = false;
    std::vector<RecordingOutput> outputs;
    // The name is checked by now: in a browser the page loads that world, and nothing else.
    rl::OpenWorldStorage(name);
    if (const int status = settle_world_seed(options, name, false, seed, write_seed_file); status != 0) return status;
    if (const int status = open_record_option(options, outputs); status != 0) return status;

    ensure_directory("data");
    ensure_directory("data/worlds");
    open_game_window();
    std::string advice;
    if (std::string problem = start_world(name, seed, TILEMAP_PATH, &advice); !problem.empty())
        return refuse_world(problem, advice);
    // Settled for good now that the world is this game's (another game may have made it
    // meanwhile): its own seed, which no chunk has been generated from yet.
    if (const int status = settle_world_seed(options, name, true, seed, write_seed_file); status != 0) {
        unload_tilemap();
        return status;
    }
    world.seed = seed;
    if (write_seed_file) {
        if (const int error = write_world_seed(world.data_path, seed); error != 0) {
            write_stderr(format_text("vandrel: the seed file %v cannot be written (%v): the world would forget its "
                                     "seed, so it is not played\n",
                                     get_world_seed_path(world.data_path), std::strerror(error)));
            unload_tilemap();
            return EXIT_FAILURE;
        }
    }
    // From here on no frame waits for the disk: syncing and renaming chunk files is the
    // writer thread's. (A replay has none: it writes at once, the same bytes in the same order.)
    start_chunk_writer(world);
#if !defined(__EMSCRIPTEN__)
    // Not in a browser: there the world lives in the browser's storage, which a file growing
    // every second would keep busy, and no player could take the file out of it.
    std::string problem;
    if (const int fd = open_flight_recording(world.data_path, problem); fd >= 0) {
        outputs.push_back({fd, world.data_path + "/" + LAST_GAME_FILE, 0});
    } else {
        write_stderr(problem + "\n");
    }
#endif

    Recorder &recorder = game_recorder();
    start_recording(recorder, std::move(outputs), name, seed);
    if (recorder.active) {
        start_journal(recorder.journal);
        game_loop(&recorder.journal, &recorder);
    } else {
        game_loop();
    }

    const int status = shut_down();
    finish_recording(recorder, recorder.journal.frame > 0 ? recorder.journal.frame - 1 : 0,
                     vec2_to_vec2i(get_player_grid_position(player)));
    return status;
}

} // namespace game
