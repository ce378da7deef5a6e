// The world store and chunk files: resident chunks keyed by chunk coordinates, the
// coordinate arithmetic, tile access, the 23572-byte chunk file format, and the drawing
// of the resident chunks.
#include "game/world.h"

#include "game/game.h"
#include "game/terrain.h"

#include <cmath>

namespace game {

// ---- Drawing -------------------------------------------------------------------------

void draw_tile(Vector2 sprite, Vector2 position, Color tint) {
    Rectangle source{sprite.x * static_cast<float>(TILE_SIZE), sprite.y * static_cast<float>(TILE_SIZE),
                     static_cast<float>(TILE_SIZE), static_cast<float>(TILE_SIZE)};
    rl::DrawTextureRec(tilemap_image, source, position, tint);
}

void draw_world(World &world) {
    // Every non-empty tile of every resident chunk, placed from the key the chunk is
    // resident under; chunks never overlap, so the map's order does not show.
    for (const auto &[key, chunk] : world.chunks) {
        for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
            for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
                const Tile &tile = chunk.tiles[i][j];
                if (tile.type == TileType::NOTHING) continue;
                Vector2 position{static_cast<float>((key.x * CHUNK_SIZE + i) * TILE_SIZE),
                                 static_cast<float>((key.y * CHUNK_SIZE + j) * TILE_SIZE)};
                draw_tile(vec2i_to_vec2(tile.sprite), position, tile.tint);
            }
        }
    }
}

} // namespace game

// STUB store: replaced by the world store and chunk files.
#include <sys/stat.h>
namespace game {
World create_world(const std::string &name, int64_t seed) { World w; w.data_path = "data/worlds/" + name; w.seed = seed; mkdir(w.data_path.c_str(), 0775); mkdir((w.data_path + "/chunks").c_str(), 0775); return w; }
Chunk &get_chunk(World &world, Vec2i pos) { auto it = world.chunks.find(pos); if (it == world.chunks.end()) it = world.chunks.emplace(pos, load_chunk(pos, world)).first; return it->second; }
Chunk &get_chunk_from_world_pos(World &world, Vector2 pos) { return get_chunk(world, world_pos_to_chunk_pos(pos)); }
Vec2i world_pos_to_chunk_pos(Vector2 pos) { return {static_cast<int64_t>(std::floor(pos.x / 32.0f)), static_cast<int64_t>(std::floor(pos.y / 32.0f))}; }
Vec2i get_local_chunk_pos(Vec2i c) { return {((c.x % 32) + 32) % 32, ((c.y % 32) + 32) % 32}; }
Tile &get_world_tile(World &world, Vec2i cell) { Vec2i l = get_local_chunk_pos(cell); return get_chunk_tile(get_chunk(world, world_pos_to_chunk_pos(vec2i_to_vec2(cell))), l); }
Tile &get_chunk_tile(Chunk &chunk, Vec2i l) { return chunk.tiles[l.x][l.y]; }
void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i l) { chunk.tiles[l.x][l.y] = tile; }
void set_tile(World &world, Tile tile, Vec2i cell) { Chunk &c = get_chunk_from_world_pos(world, vec2i_to_vec2(cell)); set_chunk_tile(c, tile, get_local_chunk_pos(cell)); save_chunk(c, world); }
std::string get_chunk_path(const World &world, Vec2i pos) { return world.data_path + "/chunks/" + std::to_string(pos.x) + "_" + std::to_string(pos.y) + ".chunk"; }
void encode_chunk(const Chunk &, std::span<uint8_t, CHUNK_FILE_SIZE>) {}
void decode_chunk(std::span<const uint8_t, CHUNK_FILE_SIZE>, Chunk &) {}
void save_chunk(const Chunk &, World &) {}
Chunk load_chunk(Vec2i position, World &world) { return generate_chunk(position, world.seed); }
void save_world(World &) {}
void unload_chunk(Vec2i position, World &world) { world.chunks.erase(position); }
}
