/*
 * Checks the text that format_text and print_line produce: a table pairs each formatted result
 * with its exact expected string, and a second test captures standard output to check a whole
 * printed line.
 */
#include "terrain/format.h"
#include "terrain/terrain.h"
#include "terrain/tiles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace game {
namespace {

struct FormatCase {
    const char *name;
    // Owns the formatted text, so comparing it with the expected literal compares characters, not
    // pointers.
    std::string actual;
    const char *expected;
};

float f32_from_bits(uint32_t bits) {
    float value;
    // Copying the bytes keeps the exact bit pattern without the undefined behaviour of reading an
    // integer through a float pointer.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(Formatter, PrintsEachValueInItsDefaultForm) {
    // Rounded to f32 here and again after the multiplication by 100, which is why the table
    // expects 12.179999 and not 12.18.
    const float quotient = 1218.0f / 10000.0f;
    const FormatCase cases[] = {
        {"positive integer", format_text("%v", int64_t{23462547245}), "23462547245"},
        {"negative integer with %i", format_text("[%i,%i]", -3, 40), "[-3,40]"},
        {"text", format_text("Data dir: %v does not exist", "data/worlds/test_world"),
         "Data dir: data/worlds/test_world does not exist"},
        {"Vec2i", format_text("%v", Vec2i{3, -2}), "Vec2i{x = 3, y = -2}"},
        {"tile type", format_text("%v", TileType::WATER), "WATER"},
        {"biome type", format_text("%v", BiomeType::DESERT), "DESERT"},
        {"bad enum value", format_text("%v", static_cast<TileType>(7)), "%!(BAD ENUM VALUE=7)"},
        {"bad biome type", format_text("%v", static_cast<BiomeType>(-1)), "%!(BAD ENUM VALUE=-1)"},
        {"f32 percentage that is not 12.18", format_text("%v", quotient * 100.0f), "12.179999"},
        {"whole f32", format_text("%v", 25.0f), "25"},
        {"half f32", format_text("%v", 12.5f), "12.5"},
        {"zero f32", format_text("%v", 0.0f), "0"},
        {"small f32 has no exponent", format_text("%v", f32_from_bits(0x3727C5AC)), "0.00001"},
        {"missing argument", format_text("%v and %v", 1), "1 and %!v(MISSING)"},
        {"literal percent", format_text("100%% %v", 5), "100% 5"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing case by name.
    for (const FormatCase &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Formatter, JoinsPrintedValuesWithSpacesAndEndsTheLine) {
    testing::internal::CaptureStdout();
    // The two-space argument plus the joining space gives the three leading spaces expected below.
    print_line("  ", BiomeType::FOREST, ":", 3132, "tiles (", 31.32f, "%)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "   FOREST : 3132 tiles ( 31.32 %)\n");
}

} // namespace
} // namespace game
