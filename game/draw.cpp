// Presentation: the resident chunks and the player drawn from the sprite sheet, and the
// status line under the frame counter.
#include "game/draw.h"

#include "base/format.h"
#include "base/output_queue.h"
#include "terrain/terrain.h"

#include <algorithm>

namespace game {

namespace {

constexpr Vec2i PLAYER_SPRITE{25, 0}; // sheet cell
constexpr Color PLAYER_TINT{30, 100, 120, 255};
constexpr Color STATUS_LINE_COLOR{230, 41, 55, 255};
constexpr int STATUS_LINE_FONT_SIZE = 20;
constexpr int STATUS_LINE_X = 5;
constexpr int STATUS_LINE_Y = 25;
constexpr int STATUS_CHAR_WIDTH = 10; // the monospace font's advance at 20 pixels
constexpr int UNSAVED_WARNING_Y = 50; // a line below the status line
constexpr int OUTPUT_WARNING_Y = 75;  // and one below that

} // namespace

void draw_tile(Texture2D sheet, Vector2 sprite, Vector2 position, Color tint) {
    Rectangle source{sprite.x * static_cast<float>(TILE_SIZE), sprite.y * static_cast<float>(TILE_SIZE),
                     static_cast<float>(TILE_SIZE), static_cast<float>(TILE_SIZE)};
    rl::DrawTextureRec(sheet, source, position, tint);
}

void draw_world(const World &world, Texture2D sheet) {
    // Every non-empty tile of every resident chunk, placed from the key the chunk is
    // resident under; chunks never overlap, so the map's order does not show.
    for (const auto &[key, chunk] : world.chunks) {
        for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
            for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
                const Tile &tile = chunk.tiles[i][j];
                if (tile.type == TileType::NOTHING) continue;
                Vector2 position{static_cast<float>((key.x * CHUNK_SIZE + i) * TILE_SIZE),
                                 static_cast<float>((key.y * CHUNK_SIZE + j) * TILE_SIZE)};
                draw_tile(sheet, vec2i_to_vec2(tile.sprite), position, tile.tint);
            }
        }
    }
}

void draw_player(const Player &player, Texture2D sheet) {
    draw_tile(sheet, vec2i_to_vec2(PLAYER_SPRITE), player.position, PLAYER_TINT);
}

std::string build_status_line(const Player &player, World &world) {
    Vector2 cell = get_player_grid_position(player);
    // The tile reference stays valid: the chunk lookup below finds the chunk that the tile
    // lookup has just made resident, and so inserts nothing.
    const Tile &tile = get_world_tile(world, vec2_to_vec2i(cell));
    const Chunk &chunk = get_chunk_from_world_pos(world, cell);
    Biome biome = get_biome_from_id(chunk.biome_id);
    return format_text("POS: [%i,%i] : %v | Chunk: %v : %v | MODE: %v", static_cast<int32_t>(cell.x),
                       static_cast<int32_t>(cell.y), tile.type, chunk.position, biome.name, player.mode);
}

int draw_status_line(const Player &player, World &world) {
    std::string line = build_status_line(player, world);
    const size_t fits =
        static_cast<size_t>(std::max(1, (rl::GetScreenWidth() - 2 * STATUS_LINE_X) / STATUS_CHAR_WIDTH));
    int lines_below = 0;
    if (line.size() > fits) {
        std::string parts;
        size_t start = 0;
        for (size_t at = line.find(" | "); at != std::string::npos; at = line.find(" | ", start)) {
            parts.append(line, start, at - start).push_back('\n');
            start = at + 3;
            ++lines_below;
        }
        line = parts.append(line, start, std::string::npos);
    }
    rl::DrawText(line.c_str(), STATUS_LINE_X, STATUS_LINE_Y, STATUS_LINE_FONT_SIZE, STATUS_LINE_COLOR);
    return lines_below;
}

std::string build_unsaved_warning(const World &world) {
    const UnsavedChanges unsaved = count_unsaved_changes(world);
    const size_t count = unsaved.unsaved + unsaved.waiting;
    if (count == 0) return "";
    if (unsaved.unsaved == 0) {
        return format_text("NOT SAVED: %v changed chunk%v (the disk does not answer); waiting for it", count,
                           count == 1 ? "" : "s");
    }
    return format_text("NOT SAVED: %v changed chunk%v (%v); trying again every second", count, count == 1 ? "" : "s",
                       unsaved.problem);
}

void draw_unsaved_warning(const World &world, int status_lines_below) {
    // Launched from a menu, a player never sees standard error: a disk that refuses the
    // changes must show before they are lost.
    const std::string warning = build_unsaved_warning(world);
    if (!warning.empty()) {
        rl::DrawText(warning.c_str(), STATUS_LINE_X, UNSAVED_WARNING_Y + status_lines_below * STATUS_LINE_FONT_SIZE,
                     STATUS_LINE_FONT_SIZE, STATUS_LINE_COLOR);
    }
}

std::string build_output_warning() {
    const OutputLoss loss = get_output_loss();
    if (!loss.stalled && !loss.unsummed) return "";
    if (loss.dropped_lines == 0) {
        return format_text("Standard output is not being read: %v line%v wait to be printed", loss.waiting_lines,
                           loss.waiting_lines == 1 ? "" : "s");
    }
    return format_text("Standard output is not being read: %v line%v could not be printed, %v wait", loss.dropped_lines,
                       loss.dropped_lines == 1 ? "" : "s", loss.waiting_lines);
}

void draw_output_warning(int status_lines_below) {
    // Said on standard error too, once the reader has caught up or the game ends: a player who
    // paused the terminal sees it here meanwhile.
    const std::string warning = build_output_warning();
    if (!warning.empty()) {
        rl::DrawText(warning.c_str(), STATUS_LINE_X, OUTPUT_WARNING_Y + status_lines_below * STATUS_LINE_FONT_SIZE,
                     STATUS_LINE_FONT_SIZE, STATUS_LINE_COLOR);
    }
}

} // namespace game
