// The game shell: start-up, the frame loop and shutdown, and the globals that live for the
// whole run.
#pragma once

#include "game/draw.h"
#include "game/player.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <string>

namespace game {

// The one world the game plays, below data/worlds in its working directory; its seed is
// WORLD_SEED (terrain/terrain.h).
constexpr const char *WORLD_NAME = "test_world";

extern Player player;
extern World world;
extern Texture2D tilemap_image;
// What the window shows over the world: the keys, the reports, the felled trees' lines.
extern Overlays overlays;

// Start-up, the frame loop, shutdown. Returns the exit status once the window is closed:
// failure when some change could not be saved, or when the world is open in another game
// (said on standard error and in the window, which stays until it is closed; no file of the
// world is touched then). Ends the process with status 1 when no window can be opened or the
// world has no directory.
int main();
// Runs frames until Escape or the close button.
void game_loop();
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

// Releases the sprite sheet, saves what a failed write or another program left the files
// lacking, and waits until every change is on the disk; names each file that still lacks its
// chunk on standard error. Returns the process's exit status.
int shut_down();

// Loads assets/tiles.png into tilemap_image; a missing or too small sheet gets a warning on
// standard output and the game goes on.
void load_tilemap();
// Releases tilemap_image.
void unload_tilemap();

} // namespace game
