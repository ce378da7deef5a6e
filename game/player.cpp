// STUB: replaced by the player.
#include "game/player.h"
#include "game/game.h"
namespace game {
void player_update(Player &player, World &world) { handle_player_input(player, world); handle_player_camera(player); }
void handle_player_input(Player &, World &) {}
void handle_player_camera(Player &player) { player.camera.target = {player.position.x + 8, player.position.y + 8}; }
Vector2 get_player_grid_position(const Player &player) { return {player.position.x / 16.0f, player.position.y / 16.0f}; }
bool will_collide(World &, Vector2) { return false; }
void player_update_chunks(Player &, World &) {}
void draw_player(const Player &player) { draw_tile({25, 0}, player.position, {30, 100, 120, 255}); }
}
