// The player: its record, keyboard input and grid movement, the camera that follows it,
// the streaming of the 3 x 3 chunks around it, and its actions on neighbouring tiles.
#pragma once

#include "game/math.h"
#include "game/tiles.h"
#include "game/world.h"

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

void player_update(Player &player, World &world);
void handle_player_input(Player &player, World &world);
void handle_player_camera(Player &player);
Vector2 get_player_grid_position(const Player &player);
bool will_collide(World &world, Vector2 cell);

void player_update_chunks(Player &player, World &world);

struct TileInDirection {
    Vec2i cell;
    Tile &tile;
};
TileInDirection get_tile_in_direction(Direction direction, Player &player, World &world);
void handle_interact(Direction direction, Player &player, World &world);
void handle_attack(Direction direction, Player &player, World &world);
void handle_tree_interaction(World &world, Player &player, Vec2i cell);

} // namespace game
