// The vocabulary of the map: what one cell holds (Tile), the eight tiles that terrain
// places, and the 32 x 32 block of cells (Chunk) that the world stores and saves.
#pragma once

#include "base/math.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace game {

constexpr int64_t CHUNK_SIZE = 32; // cells per side of a chunk
constexpr int64_t TILE_SIZE = 16;  // world pixels per side of a cell, and sheet pixels per sprite

enum class TileType : uint8_t {
    NOTHING = 0,
    SOLID = 1,
    FOLIAGE = 2,
    WATER = 3,
};

// Member names by value, for the formatter.
inline constexpr std::string_view tile_type_names[] = {"NOTHING", "SOLID", "FOLIAGE", "WATER"};
inline std::span<const std::string_view> enum_member_names(TileType) { return tile_type_names; }

enum class TileInteraction : uint8_t {
    NONE = 0,
    TREE = 1,
};

// Packed to 23 bytes, the size of a tile's record in a chunk file. The record's order and
// byte order are the file's own (little-endian, written field by field by the store), not
// this struct's memory, which on a big-endian host differs.
#pragma pack(push, 1)
struct Tile {
    Vec2i sprite; // sheet cell: column, row
    Color tint;
    TileType type = TileType::NOTHING;
    bool interactable = false;
    TileInteraction interaction = TileInteraction::NONE;
};
#pragma pack(pop)
static_assert(sizeof(Tile) == 23, "a tile is 23 bytes in memory and on disk");

inline constexpr Tile nothing_tile{{0, 0}, {0, 0, 0, 255}, TileType::NOTHING, false, TileInteraction::NONE};
inline constexpr Tile grass_tile{{5, 0}, {50, 120, 25, 255}, TileType::FOLIAGE, false, TileInteraction::NONE};
inline constexpr Tile tree_tile{{0, 1}, {10, 60, 15, 255}, TileType::SOLID, true, TileInteraction::TREE};
inline constexpr Tile double_tree_tile{{3, 2}, {10, 60, 15, 255}, TileType::SOLID, true, TileInteraction::TREE};
inline constexpr Tile water_tile{{19, 1}, {5, 10, 70, 255}, TileType::WATER, false, TileInteraction::NONE};
inline constexpr Tile shallow_water_tile{{19, 1}, {5, 40, 80, 255}, TileType::WATER, false, TileInteraction::NONE};
inline constexpr Tile cactus_tile{{6, 1}, {5, 40, 0, 255}, TileType::SOLID, false, TileInteraction::NONE};
inline constexpr Tile dead_bush_tile{{6, 2}, {145, 100, 30, 255}, TileType::FOLIAGE, false, TileInteraction::NONE};

// The catalogue by name, in the order above: what the terrain tool and the tests call each
// tile. water_tile and shallow_water_tile differ only in tint.
struct NamedTile {
    std::string_view name;
    Tile tile;
};
inline constexpr NamedTile tile_catalogue[] = {
    {"nothing_tile", nothing_tile}, {"grass_tile", grass_tile},
    {"tree_tile", tree_tile},       {"double_tree_tile", double_tree_tile},
    {"water_tile", water_tile},     {"shallow_water_tile", shallow_water_tile},
    {"cactus_tile", cactus_tile},   {"dead_bush_tile", dead_bush_tile},
};

// Same sprite, tint, type and interaction, byte for byte.
inline bool tiles_equal(const Tile &a, const Tile &b) {
    // Field by field: a reference to the packed sprite member would be misaligned.
    return a.sprite.x == b.sprite.x && a.sprite.y == b.sprite.y && a.tint.r == b.tint.r && a.tint.g == b.tint.g &&
           a.tint.b == b.tint.b && a.tint.a == b.tint.a && a.type == b.type && a.interactable == b.interactable &&
           a.interaction == b.interaction;
}

// A block of CHUNK_SIZE x CHUNK_SIZE cells; tiles[x][y] is the local cell (x, y), which is
// the world cell (32 * position.x + x, 32 * position.y + y).
struct Chunk {
    Vec2i position;
    Tile tiles[CHUNK_SIZE][CHUNK_SIZE];
    int32_t biome_id = 0;
};

} // namespace game
