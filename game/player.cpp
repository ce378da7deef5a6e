// The player: keyboard input and grid movement behind the collision query, the camera that
// keeps the player's cell centred, the streaming of the 3 x 3 chunks around the player, and
// the arrow-key actions on the neighbouring cells.
#include "game/player.h"

#include "base/format.h"
#include "platform/platform.h"
#include "terrain/terrain_reports.h"

#include <vector>

namespace game {
namespace {

// Seconds the input gate stays closed after a step. None: a held key moves every frame.
constexpr float MOVE_DELAY = 0.0f;

// World pixels from a cell's top-left corner to its centre.
constexpr float HALF_TILE = static_cast<float>(TILE_SIZE) / 2.0f;

struct MoveKey {
    int key = rl::KEY_NULL;
    Vector2 delta; // cells
};

// The order decides the outcome when several keys are held in one frame.
constexpr MoveKey move_keys[] = {
    {rl::KEY_D, {1.0f, 0.0f}},
    {rl::KEY_A, {-1.0f, 0.0f}},
    {rl::KEY_W, {0.0f, -1.0f}},
    {rl::KEY_S, {0.0f, 1.0f}},
};

struct ArrowKey {
    int key = rl::KEY_NULL;
    Direction direction = Direction::UP;
};

constexpr ArrowKey arrow_keys[] = {
    {rl::KEY_UP, Direction::UP},
    {rl::KEY_DOWN, Direction::DOWN},
    {rl::KEY_LEFT, Direction::LEFT},
    {rl::KEY_RIGHT, Direction::RIGHT},
};

struct ModeKey {
    int key = rl::KEY_NULL;
    InteractMode mode = InteractMode::INTERACT;
};

// Examined in this order, so the last of several pressed together wins.
constexpr ModeKey mode_keys[] = {
    {rl::KEY_ONE, InteractMode::INTERACT},
    {rl::KEY_TWO, InteractMode::ATTACK},
    {rl::KEY_THREE, InteractMode::STEAL},
};

// The chunks around the centre of the resident block, in the order they are brought in.
constexpr Vec2i neighbour_offsets[] = {
    {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1},
};

bool is_in_block(Vec2i key, Vec2i centre) {
    if (key == centre) return true;
    for (Vec2i offset : neighbour_offsets) {
        if (key == centre + offset) return true;
    }
    return false;
}

void act_towards(Direction direction, Player &player, World &world) {
    switch (player.mode) {
    case InteractMode::INTERACT:
        handle_interact(direction, player, world);
        break;
    case InteractMode::ATTACK:
        handle_attack(direction, player, world);
        break;
    case InteractMode::STEAL:
        // Stealing has no effect yet, and it must not make any chunk resident either.
        break;
    }
}

} // namespace

void player_update(Player &player, World &world) {
    handle_player_input(player, world);
    handle_player_camera(player);
    // The reports come after the frame's steps, and whatever the input gate says.
    if (rl::IsKeyPressed(rl::KEY_SPACE)) {
        find_desert(world.seed);
        generate_biome_map(world.seed, 100, 100);
    }
}

void handle_player_input(Player &player, World &world) {
    const Vector2 cell = get_player_grid_position(player);
    const float dt = rl::GetFrameTime();
    if (player.move_timer > 0.0f) player.move_timer -= dt;
    // A closed gate also swallows this frame's arrow and digit presses.
    if (player.move_timer > 0.0f) return;

    // One candidate for the whole frame, shifted by each held key. A refused step takes its
    // shift back, so the candidate stays the player's cell and every query concerns the
    // cell its own step would lead to.
    Vector2 candidate = cell;
    for (const MoveKey &move : move_keys) {
        if (!rl::IsKeyDown(move.key)) continue;
        candidate.x += move.delta.x;
        candidate.y += move.delta.y;
        if (will_collide(world, candidate)) {
            candidate.x -= move.delta.x;
            candidate.y -= move.delta.y;
            continue;
        }
        player.position.x += move.delta.x * static_cast<float>(TILE_SIZE);
        player.position.y += move.delta.y * static_cast<float>(TILE_SIZE);
        player.move_timer = MOVE_DELAY;
        player_update_chunks(player, world);
    }

    // Actions use the position this frame's steps left, and the mode from before this
    // frame's mode keys.
    for (const ArrowKey &arrow : arrow_keys) {
        if (rl::IsKeyPressed(arrow.key)) act_towards(arrow.direction, player, world);
    }

    for (const ModeKey &mode_key : mode_keys) {
        if (rl::IsKeyPressed(mode_key.key)) player.mode = mode_key.mode;
    }
}

void handle_player_camera(Player &player) {
    player.camera.target = {player.position.x + HALF_TILE, player.position.y + HALF_TILE};
    if (rl::IsWindowResized()) centre_camera_offset(player.camera);
}

void centre_camera_offset(Camera2D &camera) {
    // Halved as floats: an odd window size puts the centre on a half pixel.
    camera.offset = {static_cast<float>(rl::GetScreenWidth()) / 2.0f, static_cast<float>(rl::GetScreenHeight()) / 2.0f};
}

Vector2 get_player_grid_position(const Player &player) {
    return {player.position.x / static_cast<float>(TILE_SIZE), player.position.y / static_cast<float>(TILE_SIZE)};
}

bool will_collide(World &world, Vector2 cell) {
    const Vec2i whole_cell = vec2_to_vec2i(cell);
    const Vec2i chunk_pos = world_pos_to_chunk_pos(cell);
    const Vec2i local = get_local_chunk_pos(whole_cell);
    const Tile &tile = get_chunk_tile(get_chunk(world, chunk_pos), local);
    switch (tile.type) {
    case TileType::SOLID:
        return true;
    // The player starts in a lake, so water has to stay walkable.
    case TileType::WATER:
    case TileType::FOLIAGE:
    case TileType::NOTHING:
        return false;
    }
    // A type byte from a chunk file that names no type: walkable, so that a damaged file
    // can never wall the player in.
    return false;
}

void player_update_chunks(Player &player, World &world) {
    // The chunk that holds the player's cell, by its coordinates: the store keeps every chunk
    // under its own position, so this is also the position the chunk itself carries.
    const Vec2i centre = world_pos_to_chunk_pos(get_player_grid_position(player));
    get_chunk(world, centre);
    for (Vec2i offset : neighbour_offsets) get_chunk(world, centre + offset);

    // Keys first, unloads after: erasing while walking the map could skip or revisit a
    // chunk. Nothing is allocated unless some chunk leaves, which costs a file write anyway.
    std::vector<Vec2i> leaving;
    for (const auto &[key, chunk] : world.chunks) {
        if (!is_in_block(key, centre)) leaving.push_back(key);
    }
    for (Vec2i key : leaving) unload_chunk(key, world);
}

TileInDirection get_tile_in_direction(Direction direction, Player &player, World &world) {
    Vector2 p = get_player_grid_position(player);
    switch (direction) {
    case Direction::UP:
        p.y -= 1.0f;
        break;
    case Direction::DOWN:
        p.y += 1.0f;
        break;
    case Direction::LEFT:
        p.x -= 1.0f;
        break;
    case Direction::RIGHT:
        p.x += 1.0f;
        break;
    }
    const Vec2i cell = vec2_to_vec2i(p);
    return {cell, get_world_tile(world, cell)};
}

void handle_interact(Direction direction, Player &player, World &world) {
    const TileInDirection target = get_tile_in_direction(direction, player, world);
    // Read before set_tile, which is free to look chunks up again.
    const bool is_tree = target.tile.interactable && target.tile.interaction == TileInteraction::TREE;
    if (is_tree) handle_tree_interaction(world, player, target.cell);
}

void handle_attack(Direction direction, Player &player, World &world) {
    // Nothing to attack yet; the lookup still brings the neighbouring chunk in.
    get_tile_in_direction(direction, player, world);
}

void handle_tree_interaction(World &world, Player &, Vec2i cell) {
    set_tile(world, nothing_tile, cell);
    print_line(format_text("Collected Tree from %v", cell));
}

} // namespace game
