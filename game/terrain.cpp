// STUB: replaced by terrain generation.
#include "game/terrain.h"
namespace game {
Biome get_biome_from_id(int32_t id) {
    // Checking the sign first matters: cast to size_t, -1 would become a huge index.
    if (id >= 0 && id < static_cast<int32_t>(biome_list.size())) return biome_list[static_cast<size_t>(id)];
    return Biome{};
}
Biome get_biome_type(int64_t, int64_t, int64_t) { return lake_biome; }
Tile generate_tile(int64_t, int64_t, int64_t, const Biome &) { return water_tile; }
Chunk generate_chunk(Vec2i position, int64_t) {
    Chunk chunk{};
    // save_chunk derives the file's path from this position, so it must be the requested one.
    chunk.position = position;
    for (auto &column : chunk.tiles)
        for (auto &tile : column) tile = water_tile;
    chunk.biome_id = 3;
    return chunk;
}
}
