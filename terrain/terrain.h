// Biomes and terrain: the four biomes, the rule that classifies a cell into one, and the
// generation of a whole chunk from its position and the world's seed. Pure functions,
// reproduced bit for bit on every build, because chunks made in different runs meet.
#pragma once

#include "terrain/tiles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace game {

enum class BiomeType : int64_t {
    GRASSLAND = 0,
    FOREST = 1,
    LAKE = 2,
    DESERT = 3,
};

inline constexpr std::string_view biome_type_names[] = {"GRASSLAND", "FOREST", "LAKE", "DESERT"};
inline std::span<const std::string_view> enum_member_names(BiomeType) { return biome_type_names; }

struct Biome {
    int32_t id = 0;
    std::string_view name; // static text
    BiomeType type = BiomeType::GRASSLAND;
    Color color;
};

// Chunk files store the id, so the ids never change: 2 is the desert, 3 the lake.
inline constexpr Biome grasslands_biome{0, "Grasslands", BiomeType::GRASSLAND, {50, 120, 25, 255}};
inline constexpr Biome forest_biome{1, "Forest", BiomeType::FOREST, {30, 80, 20, 255}};
inline constexpr Biome desert_biome{2, "Desert", BiomeType::DESERT, {200, 180, 100, 255}};
inline constexpr Biome lake_biome{3, "Lake", BiomeType::LAKE, {0, 50, 150, 255}};

// Biomes by id: the entry at index i has id i.
inline constexpr std::array<Biome, 4> biome_list{grasslands_biome, forest_biome, desert_biome, lake_biome};

// The biome with this id, or an all-zero record (empty name) for an unknown id.
Biome get_biome_from_id(int32_t id);

// The biome that cell (x, y) has on its own.
Biome get_biome_type(int64_t x, int64_t y, int64_t seed);
// out[k] = get_biome_type(x[k], y[k], seed).type for every k < count, bit for bit, but
// much cheaper per cell: the cells' noise is taken a batch at a time.
void classify_biome_types(const int64_t *x, const int64_t *y, size_t count, int64_t seed, BiomeType *out);
// The tile that grows on cell (x, y) in the given biome (only its type matters).
Tile generate_tile(int64_t x, int64_t y, int64_t seed, const Biome &biome);
// The chunk at chunk coordinates `position`: its centre's biome, blended at the border.
Chunk generate_chunk(Vec2i position, int64_t seed);

} // namespace game
