// The game shell: start-up in its fixed order, the frame loop (update, then drawing),
// shutdown, and the globals that live for the whole run.
#include "game/game.h"

#include "base/format.h"
#include "base/output_queue.h"
#include "game/window_icon.h"
#include "platform/platform.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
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

// The end of the game waits this long at most for the disk, in seconds; a second close request
// ends the wait sooner.
constexpr double EXIT_WAIT_MAX_SECONDS = 20.0;
// The window says what the end waits for once it has waited this long, in seconds (a healthy
// disk takes the last writes in a few milliseconds); standard error once it has waited
// EXIT_WAIT_SAID_SECONDS.
constexpr double EXIT_WAIT_SHOWN_SECONDS = 0.25;
constexpr double EXIT_WAIT_SAID_SECONDS = 1.0;
// How long the end of the game waits for the recording, and for standard output's reader, in
// milliseconds: a reader who does not read keeps the game no longer.
constexpr int RECORDING_WAIT_MS = 5000;
constexpr int RECORDING_WAIT_AFTER_GIVING_UP_MS = 200;
constexpr int OUTPUT_WAIT_MS = 250;
constexpr int WAITING_LINE_Y = 100;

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
// Returns `status`.
int refuse_world(const std::string &problem, const std::string &second_line, int status = EXIT_FAILURE) {
    write_stderr(problem + "\n" + second_line + "\n");
    while (!rl::WindowShouldClose()) {
        rl::BeginDrawing();
        rl::ClearBackground(BACKGROUND_COLOR);
        rl::DrawText(problem.c_str(), 5, 5, REFUSAL_FONT_SIZE, REFUSAL_COLOR);
        rl::DrawText(second_line.c_str(), 5, 30, REFUSAL_FONT_SIZE, REFUSAL_COLOR);
        rl::EndDrawing();
    }
    unload_tilemap();
    return status;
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

// How a world's seed is settled: the seed it plays with (and whether its seed file is written,
// or written again), or why it is refused.
struct SeedSettlement {
    int status = 0; // 0: the world is played; else the exit status of its refusal
    int64_t seed = WORLD_SEED;
    bool write_seed_file = false;
    std::string mended;        // said when the seed file is written again
    std::string problem;       // a refusal: what is wrong,
    std::string advice;        // and what the player can do about it
    bool command_line = false; // refused for the seed given, as a command line is
};

SeedSettlement refuse_seed(int status, std::string problem, std::string advice = "") {
    SeedSettlement refused;
    refused.status = status;
    refused.problem = std::move(problem);
    refused.advice = std::move(advice);
    refused.command_line = status == STATUS_REFUSED;
    return refused;
}

// Which seed the world plays with. A world keeps its seed in its seed file, and its chunk files
// were made with it: a few of them (the start chunk's first) are checked against the seed, so
// that a world never grows chunks of two seeds. A seed file that was deleted, emptied
// or changed is refused with what is wrong; --seed=N with a seed that the chunks agree with
// writes it again. A new world takes the seed given (else the built-in one); another seed for a
// world that keeps one is refused as a command line is. A world without a seed file whose
// chunks agree with the built-in seed plays it, and gets its seed file when played by name.
// Reads the seed file and a few chunk files; changes nothing.
SeedSettlement settle_world_seed(const GameOptions &options, const std::string &name) {
    const std::string world_dir = get_world_dir(name);
    const WorldSeed kept = read_world_seed(world_dir, WORLD_SEED);
    SeedSettlement settled;
    if (kept.kind == WorldSeed::Kind::NEW) {
        settled.seed = options.seed_given ? options.seed : WORLD_SEED;
        // A world made without options is the built-in one, and keeps no seed file.
        settled.write_seed_file = options.seed_given || !options.world_name.empty();
        return settled;
    }
    const SeedWitnesses witnesses = read_seed_witnesses(world_dir);
    // The chunk file that shows a seed is not the world's, for the messages.
    std::string witness;
    const auto agrees = [&](int64_t seed) {
        return match_world_with_seed(witnesses, seed, &witness) != SeedMatch::OTHER_SEED;
    };
    const std::string seed_path = get_world_seed_path(world_dir);
    const std::string built_in_hint =
        match_world_with_seed(witnesses, WORLD_SEED) == SeedMatch::AGREES
            ? format_text(" (its chunks agree with the built-in seed: --seed=%i)", WORLD_SEED)
            : "";
    const std::string how_to_mend =
        format_text("Start it with --world=%v --seed=N, N the seed it was made with, to write its seed file again%v.",
                    name, built_in_hint);
    const auto refuse_given_seed = [&]() {
        return refuse_seed(STATUS_REFUSED,
                           format_text("the world %v was not made with the seed %i: its chunk file %v disagrees; give "
                                       "the seed it was made with%v",
                                       name, options.seed, witness, built_in_hint));
    };
    // The seed given agrees with the chunks where the seed file does not: written again.
    const auto mend_with_given_seed = [&](const std::string &what_was_wrong) {
        SeedSettlement mended;
        mended.seed = options.seed;
        mended.write_seed_file = true;
        mended.mended = format_text("%v: the seed file %v is written %vwith the seed %i%v", what_was_wrong, seed_path,
                                    kept.kind == WorldSeed::Kind::BUILT_IN ? "" : "again ", options.seed,
                                    match_world_with_seed(witnesses, options.seed) == SeedMatch::AGREES
                                        ? ", which the world's chunks agree with"
                                        : "");
        return mended;
    };

    if (kept.kind == WorldSeed::Kind::DAMAGED) {
        if (options.seed_given && kept.replaceable)
            return agrees(options.seed)
                       ? mend_with_given_seed(format_text("the seed file %v %v", seed_path, kept.problem))
                       : refuse_given_seed();
        return refuse_seed(
            EXIT_FAILURE,
            format_text("The seed file %v cannot be used: %v; the world is left as it is", seed_path, kept.problem),
            kept.replaceable ? how_to_mend
                             : format_text("Remove it or move it out of the world's directory, then start the game "
                                           "with --world=%v --seed=N, N the seed the world was made with.",
                                           name));
    }
    const bool built_in = kept.kind == WorldSeed::Kind::BUILT_IN;
    if (agrees(kept.seed)) {
        if (options.seed_given && options.seed != kept.seed) {
            return refuse_seed(STATUS_REFUSED,
                               format_text("the world %v keeps the seed %i; it cannot be played with --seed=%i (leave "
                                           "--seed out, or give another --world)",
                                           name, kept.seed, options.seed));
        }
        settled.seed = kept.seed;
        settled.write_seed_file = built_in && (options.seed_given || !options.world_name.empty());
        return settled;
    }
    if (options.seed_given) {
        if (!agrees(options.seed)) return refuse_given_seed();
        return mend_with_given_seed(
            built_in ? format_text("the world %v had no seed file", world_dir)
                     : format_text("the seed file %v said %i, which the world's chunks were not made with", seed_path,
                                   kept.seed));
    }
    return refuse_seed(EXIT_FAILURE,
                       built_in ? format_text("The world %v has no seed file, and its chunk file %v was not made with "
                                              "the built-in seed %i",
                                              world_dir, witness, WORLD_SEED)
                                : format_text("The seed file %v says %i, but the world's chunk file %v was not made "
                                              "with that seed",
                                              seed_path, kept.seed, witness),
                       how_to_mend);
}

// Says why the world's seed refuses the game before its window opens: as a refused command
// line, or what is wrong and what to do. Returns the exit status.
int say_seed_refusal(const SeedSettlement &refused) {
    if (refused.command_line) return refuse_command_line(refused.problem);
    write_stderr(refused.problem + "\n" + refused.advice + "\n");
    return refused.status;
}

// --record's file, checked before anything is made or shown; it is opened once the world is
// the game's. Returns 0, or the exit status after saying why not.
int check_record_option(const GameOptions &options) {
    if (options.record_path.empty()) return 0;
    bool refused = false;
    const std::string problem = check_record_path(options.record_path, refused);
    if (problem.empty()) return 0;
    if (refused) return refuse_command_line(format_text("--record=%v: %v", options.record_path, problem));
    write_stderr(format_text("vandrel: cannot record into %v: %v\n", options.record_path, problem));
    return EXIT_FAILURE;
}

} // namespace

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
    take_in_writes_and_retry(world, rl::GetFrameTime());
}

void draw() {
    draw_world(world, tilemap_image);
    draw_player(player, tilemap_image);
}

void toggle_fullscreen_on_request() {
    const bool alt_held = rl::IsKeyDown(rl::KEY_LEFT_ALT) || rl::IsKeyDown(rl::KEY_RIGHT_ALT);
    if (rl::IsKeyPressed(rl::KEY_F11) || (alt_held && rl::IsKeyPressed(rl::KEY_ENTER))) rl::ToggleBorderlessWindowed();
}

namespace {

// A frame begins with the world and the player through the camera, then the frame counter.
void begin_world_frame() {
    rl::BeginDrawing();
    rl::ClearBackground(BACKGROUND_COLOR);
    rl::BeginMode2D(player.camera);
    draw();
    rl::EndMode2D();
    rl::DrawFPS(5, 5);
}

} // namespace

void run_frame() {
    // A window key first: it changes no game state, and the new size arrives as a resize.
    toggle_fullscreen_on_request();
    // Neither do the keys that show, scroll and close the overlays.
    update_overlays(overlays);
    update();

    begin_world_frame();
    // Its lookups make the chunk under the player resident only after the world has been
    // drawn, so the very first frame shows no tile.
    const int status_lines_below = draw_status_line(player, world);
    // After the status line's own lookup, and after the world was drawn: the first frame
    // still shows no tile, and from the next one on the world fills whatever the window
    // shows of it (only chunk (0, 0) at 1280 x 720 before the first step; more in a
    // fullscreen window).
    make_visible_chunks_resident(player, world);
    draw_unsaved_warning(world, status_lines_below);
    draw_output_warning(status_lines_below);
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

namespace {

std::string describe_exit_wait(const ExitWait &wait) {
    const size_t count = wait.changes > 0 ? wait.changes : wait.files;
    const char *what =
        wait.changes > 0 ? (count == 1 ? "change" : "changes") : (count == 1 ? "chunk file" : "chunk files");
    return format_text("Waiting for the disk to take %v %v... close again to quit without them", count, what);
}

// One frame of the world as it stands, with what the end of the game waits for.
void draw_exit_wait(const std::string &line) {
    begin_world_frame();
    if (!line.empty()) rl::DrawText(line.c_str(), 5, WAITING_LINE_Y, REFUSAL_FONT_SIZE, REFUSAL_COLOR);
    rl::SetExitKey(rl::KEY_ESCAPE);
    rl::EndDrawing();
}

} // namespace

int shut_down(bool *gave_up) {
    // Every change is on its way to the disk already, except in the chunks whose writes
    // failed: one more try, then the wait until all of it is on the disk, in frames, so that
    // the window says what it waits for and a second close request (Escape, the close button,
    // a signal) or the time bound ends it. Chunks that hold no change of the player's are
    // never among the unsaved.
    begin_saving_before_exit(world);
    const auto started = std::chrono::steady_clock::now();
    auto seconds_waited = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // A healthy disk takes the last writes in a few milliseconds: no frame is drawn for them,
    // and a window out of sight, whose frames wait until it is shown, does not keep the game.
    ExitWait wait = continue_saving_before_exit(world);
    while (!wait.finished && seconds_waited() < EXIT_WAIT_SHOWN_SECONDS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wait = continue_saving_before_exit(world);
    }
    bool said = false;
    for (; !wait.finished; wait = continue_saving_before_exit(world)) {
        const double waited = seconds_waited();
        const std::string line = describe_exit_wait(wait);
        if (!said && waited >= EXIT_WAIT_SAID_SECONDS) {
            write_stderr(line + "\n");
            said = true;
        }
        draw_exit_wait(line);
        // Recorded input that has run out asks to close in every frame: that is no second request.
        const bool closed_again = rl::WindowShouldClose() && !rl::IsReplayFinished();
        if (!closed_again && waited < EXIT_WAIT_MAX_SECONDS) continue;
        if (gave_up != nullptr) *gave_up = true;
        unload_tilemap();
        bool lost_any = false;
        for (const UnsavedAtExit &lost : give_up_saving_before_exit(world)) {
            lost_any = true;
            write_stderr(
                lost.in_kernel
                    ? format_text("Chunk file %v is not on the disk yet: the game was closed before the disk "
                                  "took it; the next start puts it in place if the disk keeps it\n",
                                  lost.path)
                    : format_text("Chunk file %v could not be saved: the changes in it are lost\n", lost.path));
        }
        return lost_any ? EXIT_FAILURE : EXIT_SUCCESS;
    }
    unload_tilemap();
    const std::vector<std::string> unsaved = finish_saving_before_exit(world);
    for (const std::string &path : unsaved) {
        write_stderr(format_text("Chunk file %v could not be saved: the changes in it are lost\n", path));
    }
    return unsaved.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

void open_game_window(int failure_status) {
    rl::InitWindow(SCREEN_WIDTH, SCREEN_HEIGHT, WINDOW_TITLE);
    if (!rl::IsWindowReady()) {
        write_stderr("Vandrel cannot open its window (is a display available?)\n");
        std::exit(failure_status);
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
    // The name is checked by now: in a browser the page loads that world, and nothing else.
    rl::OpenWorldStorage(name);
    // Before anything is made or shown: a seed given that the world cannot take, and a file
    // --record may not write. Nothing is opened for writing before the world is the game's.
    if (options.seed_given) {
        if (const SeedSettlement early = settle_world_seed(options, name); early.status != 0)
            return say_seed_refusal(early);
    }
    if (const int status = check_record_option(options); status != 0) return status;

    ensure_directory(DATA_DIR);
    ensure_directory(WORLDS_DIR);
    open_game_window();
    std::string advice;
    if (std::string problem = start_world(name, WORLD_SEED, TILEMAP_PATH, &advice); !problem.empty())
        return refuse_world(problem, advice);
    // Settled for good now that the world is this game's (another game may have made it
    // meanwhile): its own seed, which no chunk has been generated from yet.
    const SeedSettlement settled = settle_world_seed(options, name);
    if (settled.status != 0) return refuse_world(settled.problem, settled.advice, settled.status);
    world.seed = settled.seed;
    if (settled.write_seed_file) {
        if (const int error = write_world_seed(world.data_path, settled.seed); error != 0) {
            write_stderr(format_text("vandrel: the seed file %v cannot be written (%v): the world would forget its "
                                     "seed, so it is not played\n",
                                     get_world_seed_path(world.data_path), std::strerror(error)));
            unload_tilemap();
            return EXIT_FAILURE;
        }
    }
    if (!settled.mended.empty()) write_stderr("vandrel: " + settled.mended + "\n");
    std::vector<RecordingOutput> outputs;
    if (!options.record_path.empty()) {
        bool refused = false;
        RecordingOutput output;
        if (const std::string problem = open_record_output(options.record_path, output, refused); !problem.empty()) {
            return refuse_world(format_text("Cannot record into %v: %v", options.record_path, problem),
                                "Give --record another file, then start the game again.",
                                refused ? STATUS_REFUSED : EXIT_FAILURE);
        }
        outputs.push_back(std::move(output));
    }
    // From here on no frame waits for the disk: syncing and renaming chunk files is the
    // writer thread's. (A replay has none: it writes at once, the same bytes in the same order.)
    start_chunk_writer(world);
    // In a browser too: the page keeps it with the world in the browser's storage, and offers it
    // to be saved as a file.
    std::string problem;
    if (const int fd = open_flight_recording(world.data_path, problem); fd >= 0) {
        RecordingOutput flight;
        flight.fd = fd;
        flight.path = get_world_file(world.data_path, LAST_GAME_FILE);
        outputs.push_back(std::move(flight));
    } else {
        write_stderr(problem + "\n");
    }

    Recorder &recorder = game_recorder();
    start_recording(recorder, std::move(outputs), name, settled.seed);
    // From here on no frame waits for standard output's or standard error's reader either.
    start_output_queues();
    if (recorder.active) {
        attach_recording(recorder, world, vec2_to_vec2i(get_player_grid_position(player)));
        game_loop(&recorder.journal, &recorder);
    } else {
        game_loop();
    }

    // The frames that wait for the disk at the end are no part of the game: its input ends here.
    end_journal_input(recorder.attachment);
    bool gave_up = false;
    const int status = shut_down(&gave_up);
    finish_recording(recorder, recorder.journal.frame > 0 ? recorder.journal.frame - 1 : 0,
                     vec2_to_vec2i(get_player_grid_position(player)),
                     gave_up ? RECORDING_WAIT_AFTER_GIVING_UP_MS : RECORDING_WAIT_MS);
    finish_output_queues(OUTPUT_WAIT_MS);
    return status;
}

} // namespace game
