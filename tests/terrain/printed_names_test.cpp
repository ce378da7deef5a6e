// The terrain's enumerations print by their members' names through the one formatter, and a
// value that names no member (from a damaged chunk file) prints as such.
#include "base/format.h"
#include "terrain/terrain.h"
#include "terrain/tiles.h"

#include <gtest/gtest.h>

namespace game {
namespace {

TEST(PrintedNames, TerrainEnumerationsPrintByMemberName) {
    struct Case {
        const char *name;
        std::string actual;
        const char *expected;
    };
    const Case cases[] = {
        {"tile type", format_text("%v", TileType::WATER), "WATER"},
        {"biome type", format_text("%v", BiomeType::DESERT), "DESERT"},
        {"bad enum value", format_text("%v", static_cast<TileType>(7)), "%!(BAD ENUM VALUE=7)"},
        {"bad biome type", format_text("%v", static_cast<BiomeType>(-1)), "%!(BAD ENUM VALUE=-1)"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(PrintedNames, AReportLineJoinsABiomeTypeWithSpaces) {
    testing::internal::CaptureStdout();
    print_line("  ", BiomeType::FOREST, ":", 3132, "tiles (", 31.32f, "%)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "   FOREST : 3132 tiles ( 31.32 %)\n");
}

} // namespace
} // namespace game
