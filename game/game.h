// The game shell: start-up, the frame loop and shutdown, and the three globals that live
// for the whole run.
#pragma once

#include "game/draw.h"
#include "game/player.h"
#include "game/world.h"

#include <string>

namespace game {

extern Player player;
extern World world;
extern Texture2D tilemap_image;

// Start-up, the frame loop, shutdown. Returns the exit status once the window is closed:
// failure when some chunk file could not be saved.
int main();
void game_loop();
// One frame exactly as the loop runs it: update, then drawing, the status line last.
void run_frame();
void update();
void draw();

// Releases the sprite sheet and tries every unsaved chunk once more; names each file that
// still lacks its chunk on standard error. Returns the process's exit status.
int shut_down();

void load_tilemap();
void unload_tilemap();

} // namespace game
