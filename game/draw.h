// Presentation: the resident chunks and the player drawn from the sprite sheet through the
// camera, and the status line. Drawing keeps no state between frames; it changes nothing
// but the screen, except that the status line makes the chunk under the player resident,
// which may read, or generate and write, its file.
#pragma once

#include "game/player.h"
#include "platform/platform.h"
#include "store/world.h"

#include <string>

namespace game {

// One sheet cell (`sprite`, in TILE_SIZE cells) at world pixel `position`, multiplied by `tint`.
void draw_tile(Texture2D sheet, Vector2 sprite, Vector2 position, Color tint);
// Every non-empty tile of every resident chunk, inside the camera's 2D mode. Loads nothing.
void draw_world(const World &world, Texture2D sheet);
// The player's sprite on its cell, over the tiles.
void draw_player(const Player &player, Texture2D sheet);

// "POS: [x,y] : TYPE | Chunk: Vec2i{...} : Biome | MODE: MODE" for the player's cell; makes
// the chunk under the player resident, which may read, or generate and write, its file.
std::string build_status_line(const Player &player, World &world);
// The status line at (5, 25) in screen space; looks the chunk up as build_status_line does.
// A window too narrow for it (a phone held upright) shows its parts on lines of their own.
// Returns how many lines it takes beyond its first, by which the lines under it move down.
int draw_status_line(const Player &player, World &world);

// "NOT SAVED: ..." with the count of chunks whose changes are only in memory (a failed write,
// or a write the disk has not taken for CHANGE_WAITING_SECONDS) and why, or "" when every
// change is in the kernel's hands or on the disk. Touches nothing.
std::string build_unsaved_warning(const World &world);
// That warning in red under the status line, while there is one.
void draw_unsaved_warning(const World &world, int status_lines_below);
// "Standard output is not being read: ...", with how many lines could not be printed and how
// many wait, while its reader has taken nothing for a second or the game's output queue has
// dropped lines not yet summed up on standard error (base/output_queue.h); else "". Touches
// nothing.
std::string build_output_warning();
// That line in red under the unsaved-changes warning, while there is one, lower by the
// status line's wrapped lines.
void draw_output_warning(int status_lines_below);

} // namespace game
