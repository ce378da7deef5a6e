// The sprite sheet shipped in assets/: big enough for every cell the game draws from, and
// exactly what tools/make_tiles.py makes from the text pictures in assets/sprites/.
#include "game/tiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace game {
namespace {

const std::string source_dir = VANDREL_SOURCE_DIR;

uint32_t read_big_endian(const std::vector<unsigned char> &bytes, size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}

TEST(SpriteSheet, IsAPngOfAtLeast26By3Cells) {
    std::ifstream file(source_dir + "/assets/tiles.png", std::ios::binary);
    ASSERT_TRUE(file) << "assets/tiles.png is missing";
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 33u);

    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes.begin()));
    // The first chunk is the 13-byte header: width and height, big-endian.
    EXPECT_EQ(read_big_endian(bytes, 8), 13u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_GE(read_big_endian(bytes, 16), 26u * TILE_SIZE);
    EXPECT_GE(read_big_endian(bytes, 20), 3u * TILE_SIZE);
}

TEST(SpriteSheet, IsBuiltFromItsPicturesAndShowsEveryCellTheGameDraws) {
    // Every catalogue tile that is drawn (empty ground never is), and the player's figure.
    const Tile drawn_tiles[] = {grass_tile,         tree_tile,   double_tree_tile, water_tile,
                                shallow_water_tile, cactus_tile, dead_bush_tile};
    std::string command = "python3 '" + source_dir + "/tools/make_tiles.py' --check --require 25,0";
    for (const Tile &tile : drawn_tiles)
        command += " " + std::to_string(tile.sprite.x) + "," + std::to_string(tile.sprite.y);

    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace
} // namespace game
