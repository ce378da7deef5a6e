// The game shell: start-up, the frame loop and shutdown, and the globals that live for the
// whole run.
#pragma once

#include "game/command_line.h"
#include "game/draw.h"
#include "game/player.h"
#include "game/recorder.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <cstdlib>
#include <string>

namespace game {

// The sprite sheet, from the working directory.
constexpr const char *TILEMAP_PATH = "assets/tiles.png";

extern Player player;
extern World world;
extern Texture2D tilemap_image;
// What the window shows over the world: the keys, the reports, the felled trees' lines.
extern Overlays overlays;

// Start-up, the frame loop, shutdown, for the world and seed the options give (the built-in
// ones without). Refuses before anything is made or shown, with STATUS_REFUSED, another seed
// for a world that keeps one, and a --record file that is no recording. Returns the exit
// status once the window is closed: failure when some change could not be saved, the world's
// seed file is damaged or cannot be written, or the world is open in another game (said on
// standard error and in the window, which stays until it is closed; no file of the world is
// touched then). Records the game beside its world (the flight recorder) and into --record's
// file. Ends the process with status 1 when no window can be opened or the world has no
// directory.
int main(const GameOptions &options);
// Opens the window with its icons and frame rate; ends the process with `failure_status`
// when there is none.
void open_game_window(int failure_status = EXIT_FAILURE);
// After the window, the start-up of a world: the player, the sprite sheet from `tilemap_path`
// (none when it is null: nothing is drawn then), the world made (or found) below data/worlds
// and locked, its directory checked. Returns "" or why the world cannot be this game's, with
// `advice` (when given) what the player can do about it; nothing of it is touched then. Ends
// the process with status 1 when the world has no directory.
std::string start_world(const std::string &name, int64_t seed, const char *tilemap_path, std::string *advice = nullptr);
// Runs frames until Escape or the close button. A journal (a recording's or a replay's) is
// told when each frame is done; a recorder gets its second of frames as each frame begins.
void game_loop(Journal *journal = nullptr, Recorder *recorder = nullptr);
// One frame exactly as the loop runs it: the fullscreen keys, the overlays' keys, update,
// then drawing, the status line, the chunks the window shows, the warning about unsaved
// changes and the overlays last.
void run_frame();
// F11, or Enter with either Alt held, toggles borderless fullscreen at the desktop's size.
void toggle_fullscreen_on_request();
// The frame's update: the player's, then the writes the writer thread has finished and a
// retry of unsaved chunks when one is due; may read and write chunk files, never waits for
// the disk.
void update();
// The resident chunks, then the player, from the sprite sheet (inside the camera's mode).
void draw();

// Saves what a failed write or another program left the files lacking, and waits until every
// change is on the disk, drawing frames meanwhile: after a moment the window says what it waits
// for (standard error after a second), and a second close request or EXIT_WAIT_MAX_SECONDS
// ends the wait (`gave_up`, when given, is set then). Releases the sprite sheet, and names
// each file that still lacks its chunk on standard error. Returns the process's exit status:
// failure when a change is not on the disk.
int shut_down(bool *gave_up = nullptr);

// Loads the sprite sheet (TILEMAP_PATH, or the path given) into tilemap_image; a missing or too
// small sheet gets a warning on standard output and the game goes on.
void load_tilemap(const char *path = TILEMAP_PATH);
// Releases tilemap_image.
void unload_tilemap();

} // namespace game
