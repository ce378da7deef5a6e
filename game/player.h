// The player: its record, keyboard input and grid movement, the camera that follows it,
// the streaming of the 3 x 3 chunks around it, and its actions on neighbouring tiles.
#pragma once

#include "base/math.h"
#include "game/overlays.h"
#include "store/world.h"
#include "terrain/tiles.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace game {

enum class InteractMode : int64_t {
    INTERACT = 0,
    ATTACK = 1,
    STEAL = 2,
};

inline constexpr std::string_view interact_mode_names[] = {"INTERACT", "ATTACK", "STEAL"};
inline std::span<const std::string_view> enum_member_names(InteractMode) { return interact_mode_names; }

enum class Direction : int64_t {
    UP = 0,
    DOWN = 1,
    LEFT = 2,
    RIGHT = 3,
};

struct Player {
    Vector2 position{160.0f, 160.0f}; // world pixels, top-left of the player's cell
    float move_timer = 0.0f;          // seconds until the next input step is accepted
    InteractMode mode = InteractMode::INTERACT;
    Camera2D camera{{640.0f, 360.0f}, {0.0f, 0.0f}, 0.0f, 4.0f};
};

// One frame's update: input and steps, the camera, then the Space reports (printed, and
// opened in the overlays' panel). May read, generate and write chunk files through the steps
// and actions; never ends the process.
void player_update(Player &player, World &world, Overlays &overlays);
// Movement keys (a collision query and a streaming pass per step), arrow-key actions, mode
// keys, each with its gamepad buttons or stick; may read, generate and write chunk files.
void handle_player_input(Player &player, World &world, Overlays &overlays);
// Keeps the camera on the centre of the player's cell, and re-centres its offset on a resize.
void handle_player_camera(Player &player);
// Puts the camera's offset, where its target is drawn, at the window's centre.
void centre_camera_offset(Camera2D &camera);
// The player's cell: its pixel position divided by TILE_SIZE (always whole numbers).
Vector2 get_player_grid_position(const Player &player);
// Whether a step onto `cell` is refused (trees and cacti block); may load, or generate and
// write, that cell's chunk.
bool will_collide(World &world, Vector2 cell);

// Makes the 3 x 3 chunks around the player resident (reading, or generating and writing,
// their files), and any other chunk the window shows; writes back and drops every other
// resident chunk.
void player_update_chunks(Player &player, World &world);

// The chunks a view shows part of, from `first` to `last` (both included) on each axis.
struct VisibleChunks {
    Vec2i first;
    Vec2i last;
};
// More chunks across than any window shows; a view is cut there.
constexpr int64_t MAX_VISIBLE_CHUNKS_ACROSS = 16;
// The chunks the camera shows in a window of this size (none for a camera of no zoom).
VisibleChunks get_visible_chunks(const Camera2D &camera, int screen_width, int screen_height);
// Makes the chunks resident (reading, or generating and writing, their files), row by row.
void bring_in_chunks(World &world, const VisibleChunks &chunks);
// Makes every chunk the window shows through the player's camera resident, so that the next
// frame draws the world wherever the window shows it: at 1280 x 720 before the first step
// that is chunk (0, 0) alone. Unloads nothing.
void make_visible_chunks_resident(const Player &player, World &world);

struct TileInDirection {
    Vec2i cell;
    Tile &tile;
};
// The cell next to the player and its tile; may load, or generate and write, its chunk.
TileInDirection get_tile_in_direction(Direction direction, Player &player, World &world);
// Collects a tree on the neighbouring cell, if there is one (writes its chunk's file).
void handle_interact(Direction direction, Player &player, World &world, Overlays &overlays);
// Looks at the neighbouring cell and changes nothing; may bring its chunk in.
void handle_attack(Direction direction, Player &player, World &world);
// Replaces the tree at `cell` with empty ground, writes the chunk's file, prints "Collected
// Tree from ..." and shows the same line in the window.
void handle_tree_interaction(World &world, Player &player, Vec2i cell, Overlays &overlays);

} // namespace game
