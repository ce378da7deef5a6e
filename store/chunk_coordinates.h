// The arithmetic between pixels, cells, chunks and the cells inside a chunk, and the tiles of
// a chunk in hand: none of it touches the world store or a file.
#pragma once

#include "base/math.h"
#include "base/records.h"
#include "terrain/tiles.h"

namespace game {

// The chunk that holds the cell: floor(cell / 32) on each axis. Touches nothing.
Vec2i world_pos_to_chunk_pos(Vector2 pos);
// The chunk that holds the cell, in integers: exact for every cell, where the float path
// above is exact only within 2^24 cells. Touches nothing.
Vec2i get_cell_chunk_pos(Vec2i cell);
// The cell's place inside its chunk, each component 0..31. Touches nothing.
Vec2i get_local_chunk_pos(Vec2i cell);
// The tile at a local position (0..31 each) of a chunk in hand.
Tile &get_chunk_tile(Chunk &chunk, Vec2i local);
// Replaces a tile of a chunk in hand; writes no file (set_tile does).
void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i local);

} // namespace game
