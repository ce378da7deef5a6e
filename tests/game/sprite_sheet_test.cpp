// The sprite sheet shipped in assets/: big enough for every cell the game draws from, and
// exactly what tools/make_tiles.py makes from the text pictures in assets/sprites/.
#include "game/game.h"
#include "platform/headless.h"
#include "terrain/tiles.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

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

// A sheet the game can load but that is too small gets a warning, as a missing one does.
TEST(SpriteSheet, ASheetSmallerThanTheTilesNeedIsWarnedAbout) {
    struct Case {
        int width;
        int height;
        bool warned;
    };
    const Case cases[] = {{100, 20, true}, {415, 48, true}, {416, 47, true}, {416, 48, false}, {832, 96, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        test_support::InTempDir dir;
        std::filesystem::create_directories("assets");
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(c.width);
        image.height = static_cast<png_uint_32>(c.height);
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image), 255);
        ASSERT_TRUE(png_image_write_to_file(&image, "assets/tiles.png", 0, pixels.data(), 0, nullptr));
        rl::headless::reset();
        rl::InitWindow(1280, 720, "Vandrel game");

        testing::internal::CaptureStdout();
        load_tilemap();
        const std::string out = testing::internal::GetCapturedStdout();
        unload_tilemap();
        EXPECT_NE(tilemap_image.id, 0u);
        if (c.warned) {
            EXPECT_NE(out.find("WARNING: assets/tiles.png is " + std::to_string(c.width) + " x " +
                               std::to_string(c.height) + " pixels, smaller than the 416 x 48"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

} // namespace
} // namespace game
