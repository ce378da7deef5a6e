// The tile and biome catalogues as bytes and records: a tile's 23 bytes are also its form
// in a chunk file (on a little-endian host), and a stored biome id must always name the
// same biome.
#include "terrain/terrain.h"
#include "terrain/tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace game {
namespace {

std::array<uint8_t, 23> bytes_of(const Tile &tile) {
    std::array<uint8_t, 23> bytes{};
    std::memcpy(bytes.data(), &tile, sizeof tile);
    return bytes;
}

TEST(TileBytes, TreeAndEmptyGroundHaveTheirFileLayout) {
    const Tile tree = tree_tile;
    std::array<uint8_t, 23> tree_bytes = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 60, 15, 255, 1, 1, 1};
    // Memory holds the sprite integers in the host's byte order; a chunk file stores them
    // little-endian on every host (the store encodes field by field).
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(tree_bytes.begin(), tree_bytes.begin() + 8);
        std::reverse(tree_bytes.begin() + 8, tree_bytes.begin() + 16);
    }
    EXPECT_EQ(bytes_of(tree), tree_bytes);

    std::array<uint8_t, 23> nothing_bytes{};
    nothing_bytes[19] = 255;
    EXPECT_EQ(bytes_of(nothing_tile), nothing_bytes);
}

TEST(TileBytes, EveryCatalogueTileKeepsItsFieldsAtTheirOffsets) {
    struct Case {
        const Tile &tile;
        int64_t column, row;
        uint8_t tint[4];
        uint8_t type, interactable, interaction;
    };
    const Case cases[] = {
        {grass_tile, 5, 0, {50, 120, 25, 255}, 2, 0, 0}, {double_tree_tile, 3, 2, {10, 60, 15, 255}, 1, 1, 1},
        {water_tile, 19, 1, {5, 10, 70, 255}, 3, 0, 0},  {shallow_water_tile, 19, 1, {5, 40, 80, 255}, 3, 0, 0},
        {cactus_tile, 6, 1, {5, 40, 0, 255}, 1, 0, 0},   {dead_bush_tile, 6, 2, {145, 100, 30, 255}, 2, 0, 0},
    };
    for (const Case &c : cases) {
        const std::array<uint8_t, 23> b = bytes_of(c.tile);
        int64_t column = 0, row = 0;
        std::memcpy(&column, b.data(), 8);
        std::memcpy(&row, b.data() + 8, 8);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(b[16 + k], c.tint[k]) << "tint byte " << k << " of column " << c.column;
        EXPECT_EQ(b[20], c.type);
        EXPECT_EQ(b[21], c.interactable);
        EXPECT_EQ(b[22], c.interaction);
    }
}

TEST(BiomeCatalogue, IdsFindTheirBiomesAndUnknownIdsFindTheZeroRecord) {
    struct Case {
        int32_t id;
        const char *name;
        BiomeType type;
        int32_t expected_id;
    };
    const Case cases[] = {
        {0, "Grasslands", BiomeType::GRASSLAND, 0}, {1, "Forest", BiomeType::FOREST, 1},
        {2, "Desert", BiomeType::DESERT, 2},        {3, "Lake", BiomeType::LAKE, 3},
        {4, "", BiomeType::GRASSLAND, 0},           {-1, "", BiomeType::GRASSLAND, 0},
        {INT32_MAX, "", BiomeType::GRASSLAND, 0},
    };
    for (const Case &c : cases) {
        const Biome b = get_biome_from_id(c.id);
        EXPECT_EQ(b.id, c.expected_id) << c.id;
        EXPECT_EQ(b.name, c.name) << c.id;
        EXPECT_EQ(b.type, c.type) << c.id;
    }
    const Biome unknown = get_biome_from_id(4);
    EXPECT_EQ(unknown.color.r + unknown.color.g + unknown.color.b + unknown.color.a, 0);
    EXPECT_EQ(get_biome_from_id(2).color.r, 200);
}

} // namespace
} // namespace game
