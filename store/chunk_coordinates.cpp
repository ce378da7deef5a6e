// The arithmetic between pixels, cells, chunks and the cells inside a chunk, and the tiles of
// a chunk in hand.
#include "store/chunk_coordinates.h"

#include <cmath>

namespace game {

Vec2i world_pos_to_chunk_pos(Vector2 pos) {
    const float chunk_size = static_cast<float>(CHUNK_SIZE);
    return {static_cast<int64_t>(std::floor(pos.x / chunk_size)), static_cast<int64_t>(std::floor(pos.y / chunk_size))};
}

Vec2i get_cell_chunk_pos(Vec2i cell) {
    // Division truncates toward zero; a negative cell off a chunk border belongs one chunk lower.
    auto floor_div = [](int64_t c) { return c / CHUNK_SIZE - (c % CHUNK_SIZE < 0 ? 1 : 0); };
    return {floor_div(cell.x), floor_div(cell.y)};
}

Vec2i get_local_chunk_pos(Vec2i cell) {
    // % truncates toward zero; adding CHUNK_SIZE lifts negative cells into 0..31.
    return {((cell.x % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE, ((cell.y % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE};
}

Tile &get_chunk_tile(Chunk &chunk, Vec2i local) { return chunk.tiles[local.x][local.y]; }

void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i local) { chunk.tiles[local.x][local.y] = tile; }

} // namespace game
