// The terrain reports of the Space key: the world seed's desert search and biome map
// against the expected text in tests/data, and the reporting rules on small fake worlds.
#include "terrain/terrain_reports.h"

#include "base/format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace game {
namespace {

void collect_text(void *context, std::string_view text) { static_cast<std::string *>(context)->append(text); }

TerrainReportHooks collecting_into(std::string &out, Biome (*classify)(int64_t, int64_t, int64_t)) {
    return {.classify = classify, .write = collect_text, .context = &out};
}

std::string read_test_file(const std::string &name) {
    std::ifstream in(std::string(VANDREL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing test data " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The expected text lists the search's first six finds and its last one; a line "..."
// stands for the finds in between, which must be bare "Found desert at:" lines in scan
// order.
TEST(TerrainReports, WorldSeedReportsMatchTheWorkedExample) {
    const std::vector<std::string> expected = split_lines(read_test_file("world_seed_terrain_reports.txt"));
    const auto elision = std::find(expected.begin(), expected.end(), "...");
    ASSERT_NE(elision, expected.end());
    const std::vector<std::string> head(expected.begin(), elision);
    const std::vector<std::string> tail(elision + 1, expected.end());

    // The Space key's own path: standard output.
    testing::internal::CaptureStdout();
    const DesertSearch search = find_desert(WORLD_SEED);
    generate_biome_map(WORLD_SEED, 100, 100);
    const std::vector<std::string> actual = split_lines(testing::internal::GetCapturedStdout());

    EXPECT_EQ(format_text("%v", search.position), "Vec2i{x = 980, y = 980}");
    EXPECT_TRUE(search.found);
    ASSERT_GE(actual.size(), head.size() + tail.size());
    EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.begin() + head.size()), head);
    EXPECT_EQ(std::vector<std::string>(actual.end() - tail.size(), actual.end()), tail);

    const std::regex find_line(R"(Found desert at: Vec2i\{x = (-?\d+), y = (-?\d+)\})");
    Vec2i previous{-980, -760}; // the last find of the head
    for (size_t i = head.size(); i < actual.size() - tail.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(actual[i], match, find_line)) << "line " << i + 1 << ": " << actual[i];
        const Vec2i at{std::stoll(match[1]), std::stoll(match[2])};
        EXPECT_TRUE(at.x > previous.x || (at.x == previous.x && at.y > previous.y))
            << "line " << i + 1 << " is out of scan order";
        EXPECT_EQ(at.x % 20, 0);
        EXPECT_EQ(at.y % 20, 0);
        previous = at;
    }
    int64_t find_lines = 0;
    for (const std::string &line : actual) find_lines += line.starts_with("Found desert at:");
    EXPECT_EQ(find_lines, 1218);
}

// ---- Fake worlds ---------------------------------------------------------------------

Biome forest_everywhere(int64_t, int64_t, int64_t) { return forest_biome; }

// Deserts at chosen places, grassland elsewhere. The scan meets them in this order:
// (-1000, -1000) alone; (-500, 0) in a 3 x 2 patch; the strip y = -20, x = -20..20, met
// three times; then (500, 960) and (980, -1000) alone.
Biome chosen_deserts(int64_t x, int64_t y, int64_t) {
    const bool desert = (x == -1000 && y == -1000) || (x >= -501 && x <= -499 && y >= 0 && y <= 1) ||
                        (x >= -20 && x <= 20 && y == -20) || (x == 500 && y == 960) || (x == 980 && y == -1000);
    return desert ? desert_biome : grasslands_biome;
}

// Forest left of x = 0, desert on it, grassland right of it.
Biome split_at_x_zero(int64_t x, int64_t, int64_t) {
    if (x < 0) return forest_biome;
    return x == 0 ? desert_biome : grasslands_biome;
}

Biome unknown_biome(int64_t, int64_t, int64_t) { return {.id = 9, .name = "?", .type = static_cast<BiomeType>(9)}; }

TEST(TerrainReports, WorldWithoutDesertSaysSoAndReturnsTheOrigin) {
    std::string text;
    const DesertSearch search = find_desert(7, collecting_into(text, forest_everywhere));
    EXPECT_EQ(text, "Searching for deserts with seed: 7\n"
                    "Desert statistics:\n"
                    "  Total positions checked: 10000\n"
                    "  Desert tiles found: 0\n"
                    "  Desert percentage: 0 %\n"
                    "No desert found within search radius\n");
    EXPECT_EQ(format_text("%v", search.position), "Vec2i{x = 0, y = 0}");
    EXPECT_FALSE(search.found);
}

TEST(TerrainReports, OnlyTheFirstFiveFindsAreMeasuredAndTheLastFindIsReturned) {
    std::string text;
    const DesertSearch search = find_desert(-5, collecting_into(text, chosen_deserts));
    // Each 7 x 7 count includes the found cell; the percentage divides by the 10000
    // positions, not by the finds.
    EXPECT_EQ(text, "Searching for deserts with seed: -5\n"
                    "Found desert at: Vec2i{x = -1000, y = -1000}\n"
                    "  Desert size (in 7x7 area): 1 out of 49\n"
                    "Found desert at: Vec2i{x = -500, y = 0}\n"
                    "  Desert size (in 7x7 area): 6 out of 49\n"
                    "Found desert at: Vec2i{x = -20, y = -20}\n"
                    "  Desert size (in 7x7 area): 4 out of 49\n"
                    "Found desert at: Vec2i{x = 0, y = -20}\n"
                    "  Desert size (in 7x7 area): 7 out of 49\n"
                    "Found desert at: Vec2i{x = 20, y = -20}\n"
                    "  Desert size (in 7x7 area): 4 out of 49\n"
                    "Found desert at: Vec2i{x = 500, y = 960}\n"
                    "Found desert at: Vec2i{x = 980, y = -1000}\n"
                    "Desert statistics:\n"
                    "  Total positions checked: 10000\n"
                    "  Desert tiles found: 7\n"
                    "  Desert percentage: 0.07 %\n");
    // x is the outer loop: the largest x wins over the largest y.
    EXPECT_EQ(format_text("%v", search.position), "Vec2i{x = 980, y = -1000}");
    EXPECT_TRUE(search.found);
}

TEST(TerrainReports, OddWidthMapCentresOnTheMiddleColumn) {
    std::string text;
    generate_biome_map(1, 101, 6, collecting_into(text, split_at_x_zero));
    // Columns 0..49 lie left of x = 0, column 50 on it; rows 0 and 5 are drawn. The lake
    // has no samples and still gets its line.
    EXPECT_EQ(text, "Generating biome distribution map 101 x 6\n"
                    "FFFFFFFFFFDGGGGGGGGGG\n"
                    "FFFFFFFFFFDGGGGGGGGGG\n"
                    "\n"
                    "Biome Distribution:\n"
                    "  Total area: 606 tiles\n"
                    "   GRASSLAND : 300 tiles ( 49.50495 %)\n"
                    "   FOREST : 300 tiles ( 49.50495 %)\n"
                    "   LAKE : 0 tiles ( 0 %)\n"
                    "   DESERT : 6 tiles ( 0.990099 %)\n");
}

TEST(TerrainReports, MapDrawsABiomeOutsideTheFourAsAQuestionMark) {
    std::string text;
    generate_biome_map(1, 1, 1, collecting_into(text, unknown_biome));
    EXPECT_EQ(text, "Generating biome distribution map 1 x 1\n"
                    "?\n"
                    "\n"
                    "Biome Distribution:\n"
                    "  Total area: 1 tiles\n"
                    "   GRASSLAND : 0 tiles ( 0 %)\n"
                    "   FOREST : 0 tiles ( 0 %)\n"
                    "   LAKE : 0 tiles ( 0 %)\n"
                    "   DESERT : 0 tiles ( 0 %)\n");
}

} // namespace
} // namespace game
