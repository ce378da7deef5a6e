// The player: keyboard and gamepad input and grid movement behind the collision query, the
// camera that keeps the player's cell centred, the streaming of the 3 x 3 chunks around the
// player and of those the window shows, and the arrow-key actions on the neighbouring cells.
#include "game/player.h"

#include "base/format.h"
#include "game/controls.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace game {
namespace {

// Seconds the input gate stays closed after a step. None: a held key moves every frame.
constexpr float MOVE_DELAY = 0.0f;

// World pixels from a cell's top-left corner to its centre.
constexpr float HALF_TILE = static_cast<float>(TILE_SIZE) / 2.0f;

// A step's key, and the gamepad's d-pad button and stick direction that hold it as well.
struct MoveKey {
    int key = rl::KEY_NULL;
    int pad_button = rl::GAMEPAD_BUTTON_UNKNOWN;
    int stick_axis = rl::GAMEPAD_AXIS_LEFT_X;
    float stick_direction = 0.0f;
    Vector2 delta; // cells
};

// The order decides the outcome when several keys are held in one frame.
constexpr MoveKey move_keys[] = {
    {rl::KEY_D, rl::GAMEPAD_BUTTON_LEFT_FACE_RIGHT, rl::GAMEPAD_AXIS_LEFT_X, 1.0f, {1.0f, 0.0f}},
    {rl::KEY_A, rl::GAMEPAD_BUTTON_LEFT_FACE_LEFT, rl::GAMEPAD_AXIS_LEFT_X, -1.0f, {-1.0f, 0.0f}},
    {rl::KEY_W, rl::GAMEPAD_BUTTON_LEFT_FACE_UP, rl::GAMEPAD_AXIS_LEFT_Y, -1.0f, {0.0f, -1.0f}},
    {rl::KEY_S, rl::GAMEPAD_BUTTON_LEFT_FACE_DOWN, rl::GAMEPAD_AXIS_LEFT_Y, 1.0f, {0.0f, 1.0f}},
};

// An action's arrow key, and the face button on the same side of the gamepad.
struct ArrowKey {
    int key = rl::KEY_NULL;
    int pad_button = rl::GAMEPAD_BUTTON_UNKNOWN;
    Direction direction = Direction::UP;
};

constexpr ArrowKey arrow_keys[] = {
    {rl::KEY_UP, rl::GAMEPAD_BUTTON_RIGHT_FACE_UP, Direction::UP},
    {rl::KEY_DOWN, rl::GAMEPAD_BUTTON_RIGHT_FACE_DOWN, Direction::DOWN},
    {rl::KEY_LEFT, rl::GAMEPAD_BUTTON_RIGHT_FACE_LEFT, Direction::LEFT},
    {rl::KEY_RIGHT, rl::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, Direction::RIGHT},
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

// The shoulder buttons step through the modes in this order, and round.
constexpr InteractMode mode_cycle[] = {InteractMode::INTERACT, InteractMode::ATTACK, InteractMode::STEAL};
constexpr int64_t MODE_COUNT = std::size(mode_cycle);

InteractMode step_mode(InteractMode mode, int64_t steps) {
    const int64_t at =
        static_cast<int64_t>(std::find(std::begin(mode_cycle), std::end(mode_cycle), mode) - std::begin(mode_cycle));
    return mode_cycle[((at + steps) % MODE_COUNT + MODE_COUNT) % MODE_COUNT];
}

bool is_move_held(const MoveKey &move) {
    return rl::IsKeyDown(move.key) || is_gamepad_button_down(move.pad_button) ||
           is_gamepad_axis_held(move.stick_axis, move.stick_direction);
}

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

// The world pixels the camera shows in a window of this size, left and top edges included.
struct WorldView {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

WorldView view_of(const Camera2D &camera, int screen_width, int screen_height) {
    // A camera of no zoom (0, negative or not a number: one never set) shows no world; the
    // player's is 4.
    if (!(camera.zoom > 0.0f)) return {};
    return {camera.target.x - camera.offset.x / camera.zoom, camera.target.y - camera.offset.y / camera.zoom,
            camera.target.x + (static_cast<float>(screen_width) - camera.offset.x) / camera.zoom,
            camera.target.y + (static_cast<float>(screen_height) - camera.offset.y) / camera.zoom};
}

// The first and the last chunk, on one axis, that a view from `low` to `high` world pixels
// shows part of.
std::pair<int64_t, int64_t> chunks_across(float low, float high) {
    constexpr float CHUNK_PIXELS = static_cast<float>(CHUNK_SIZE * TILE_SIZE);
    const int64_t first = static_cast<int64_t>(std::floor(low / CHUNK_PIXELS));
    const int64_t last = static_cast<int64_t>(std::ceil(high / CHUNK_PIXELS)) - 1;
    // Even a window of 16384 pixels shows 9 chunks across at zoom 4; this only guards against
    // a camera that is never set.
    return {first, std::clamp(last, first - 1, first + MAX_VISIBLE_CHUNKS_ACROSS - 1)};
}

// The chunks the window shows with the camera on the player's cell as it is now (the camera
// itself follows only after the frame's steps).
VisibleChunks visible_chunks(const Player &player) {
    Camera2D camera = player.camera;
    camera.target = {player.position.x + HALF_TILE, player.position.y + HALF_TILE};
    return get_visible_chunks(camera, rl::GetScreenWidth(), rl::GetScreenHeight());
}

bool is_in(Vec2i key, const VisibleChunks &visible) {
    return key.x >= visible.first.x && key.x <= visible.last.x && key.y >= visible.first.y && key.y <= visible.last.y;
}

void act_towards(Direction direction, Player &player, World &world, Overlays &overlays) {
    switch (player.mode) {
    case InteractMode::INTERACT:
        handle_interact(direction, player, world, overlays);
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

void player_update(Player &player, World &world, Overlays &overlays) {
    handle_player_input(player, world, overlays);
    handle_player_camera(player);
    // The reports come after the frame's steps, and whatever the input gate says.
    if (rl::IsKeyPressed(rl::KEY_SPACE) || is_gamepad_button_pressed(rl::GAMEPAD_BUTTON_MIDDLE_RIGHT))
        run_terrain_reports(world.seed, overlays);
}

void handle_player_input(Player &player, World &world, Overlays &overlays) {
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
        if (!is_move_held(move)) continue;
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
        if (rl::IsKeyPressed(arrow.key) || is_gamepad_button_pressed(arrow.pad_button))
            act_towards(arrow.direction, player, world, overlays);
    }

    for (const ModeKey &mode_key : mode_keys) {
        if (rl::IsKeyPressed(mode_key.key)) player.mode = mode_key.mode;
    }
    // After the digits, which keep their order among themselves; both shoulders together
    // leave the mode as it was.
    if (is_gamepad_button_pressed(rl::GAMEPAD_BUTTON_LEFT_TRIGGER_1)) player.mode = step_mode(player.mode, -1);
    if (is_gamepad_button_pressed(rl::GAMEPAD_BUTTON_RIGHT_TRIGGER_1)) player.mode = step_mode(player.mode, 1);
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
    // A window larger than the block (beyond about 4000 pixels wide) shows more; in any
    // smaller one the view lies inside the block and this adds nothing.
    const VisibleChunks visible = visible_chunks(player);
    bring_in_chunks(world, visible);

    // Keys first, unloads after: erasing while walking the map could skip or revisit a
    // chunk. Nothing is allocated unless some chunk leaves, which costs a file write anyway.
    std::vector<Vec2i> leaving;
    for (const auto &[key, chunk] : world.chunks) {
        if (!is_in_block(key, centre) && !is_in(key, visible)) leaving.push_back(key);
    }
    for (Vec2i key : leaving) unload_chunk(key, world);
}

VisibleChunks get_visible_chunks(const Camera2D &camera, int screen_width, int screen_height) {
    const WorldView view = view_of(camera, screen_width, screen_height);
    const auto [first_x, last_x] = chunks_across(view.left, view.right);
    const auto [first_y, last_y] = chunks_across(view.top, view.bottom);
    return {{first_x, first_y}, {last_x, last_y}};
}

void bring_in_chunks(World &world, const VisibleChunks &chunks) {
    for (int64_t y = chunks.first.y; y <= chunks.last.y; ++y)
        for (int64_t x = chunks.first.x; x <= chunks.last.x; ++x) get_chunk(world, {x, y});
}

void make_visible_chunks_resident(const Player &player, World &world) {
    bring_in_chunks(world, get_visible_chunks(player.camera, rl::GetScreenWidth(), rl::GetScreenHeight()));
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

void handle_interact(Direction direction, Player &player, World &world, Overlays &overlays) {
    const TileInDirection target = get_tile_in_direction(direction, player, world);
    // Read before set_tile, which is free to look chunks up again.
    const bool is_tree = target.tile.interactable && target.tile.interaction == TileInteraction::TREE;
    if (is_tree) handle_tree_interaction(world, player, target.cell, overlays);
}

void handle_attack(Direction direction, Player &player, World &world) {
    // Nothing to attack yet; the lookup still brings the neighbouring chunk in.
    get_tile_in_direction(direction, player, world);
}

void handle_tree_interaction(World &world, Player &, Vec2i cell, Overlays &overlays) {
    set_tile(world, nothing_tile, cell);
    std::string line = format_text("Collected Tree from %v", cell);
    print_line(line);
    // Launched from a menu, the window is where a player reads it.
    show_line(overlays, std::move(line));
}

} // namespace game
