// Terrain generation against its worked example and its rules: biome classification,
// tile choice, the border band, seeds near the 64-bit limit, and the correctly rounded
// powers that classification depends on.
#include "base/bit_cast.h"
#include "noise/noise.h"
#include "terrain/exact_pow.h"
#include "terrain/terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace game {
namespace {

constexpr int64_t EXAMPLE_SEED = WORLD_SEED;

float f32_from_bits(uint32_t bits) { return game::bit_cast<float>(bits); }
uint32_t bits_of(float v) { return game::bit_cast<uint32_t>(v); }

std::string_view tile_name(const Tile &t) {
    for (const NamedTile &named : tile_catalogue)
        if (tiles_equal(t, named.tile)) return named.name;
    return "not in the catalogue";
}

std::map<std::string, int> count_tiles(const Chunk &chunk) {
    std::map<std::string, int> counts;
    for (const auto &column : chunk.tiles)
        for (const Tile &t : column) ++counts[std::string(tile_name(t))];
    return counts;
}

bool chunks_identical(const Chunk &a, const Chunk &b) {
    return a.position == b.position && a.biome_id == b.biome_id && std::memcmp(a.tiles, b.tiles, sizeof a.tiles) == 0;
}

// Every value the rule computes for a cell, in the literal order and with the C library's
// power replaced by the correctly rounded one, for checking the thresholds.
struct CellValues {
    float e = 0, t = 0, m = 0;
};

CellValues compute_cell_values(int64_t x, int64_t y, int64_t seed) {
    auto sample = [&](int64_t offset, double frequency) {
        const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(offset));
        return noise::noise_2d(s, static_cast<double>(x) * frequency, static_cast<double>(y) * frequency);
    };
    const float a = sample(0, 0.001), b = sample(10000, 0.005), c = sample(20000, 0.005), d = sample(30000, 0.005),
                e = sample(0, 0.02);
    const float p = raise_to_1_5(a * 0.5f + 0.5f);
    const float continent = (p + p) - 1.0f;
    const float q = raise_to_0_8(d * 0.5f + 0.5f);
    const float temperature = (q + q) - 1.0f;
    CellValues v;
    v.t = 0.5f * temperature + 0.5f;
    v.m = 0.5f * c + 0.5f;
    v.e = 0.5f * (((0.7f * continent) + (0.3f * b)) + (e * 0.1f)) + 0.5f;
    return v;
}

// The rules transcribed literally, every sample taken, for checking that generation's
// shortcuts (samples skipped once a rule is settled) never change a bit.
namespace literal {

float sample(int64_t seed, int64_t offset, double frequency, int64_t x, int64_t y) {
    const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(seed) + static_cast<uint64_t>(offset));
    return noise::noise_2d(s, static_cast<double>(x) * frequency, static_cast<double>(y) * frequency);
}

Biome get_biome_type(int64_t x, int64_t y, int64_t seed) {
    const float a = sample(seed, 0, 0.001, x, y), b = sample(seed, 10000, 0.005, x, y),
                c = sample(seed, 20000, 0.005, x, y), d = sample(seed, 30000, 0.005, x, y),
                e = sample(seed, 0, 0.02, x, y);
    const float p = raise_to_1_5(a * 0.5f + 0.5f);
    const float continent = (p + p) - 1.0f;
    const float q = raise_to_0_8(d * 0.5f + 0.5f);
    const float temperature = (q + q) - 1.0f;
    const float t = 0.5f * temperature + 0.5f;
    const float m = 0.5f * c + 0.5f;
    const float elevation = 0.5f * (((0.7f * continent) + (0.3f * b)) + (e * 0.1f)) + 0.5f;
    if (elevation < 0.3f) return lake_biome;
    if (t > 0.55f && m < 0.4f) return desert_biome;
    if (m > 0.5f) return forest_biome;
    return grasslands_biome;
}

Tile generate_tile(int64_t x, int64_t y, int64_t seed, const Biome &biome) {
    const float h = noise::hash_noise(x, y, seed);
    const float o1 = sample(seed, 0, 0.02, x, y), o2 = sample(seed, 5000, 0.05, x, y),
                o3 = sample(seed, 10000, 0.15, x, y);
    const float v = ((o1 * 0.6f) + (o2 * 0.3f)) + (o3 * 0.1f);
    switch (biome.type) {
    case BiomeType::GRASSLAND:
        return v > 0.7f ? tree_tile : v > 0.5f ? grass_tile : nothing_tile;
    case BiomeType::FOREST:
        return v > 0.8f ? double_tree_tile : v > 0.4f ? tree_tile : v > 0.0f ? grass_tile : nothing_tile;
    case BiomeType::LAKE:
        return v > 0.7f ? shallow_water_tile : water_tile;
    case BiomeType::DESERT:
        if ((0.5f * o2 + 0.5f) > 0.7f && h > 0.6f) return cactus_tile;
        return v > 0.85f ? dead_bush_tile : nothing_tile;
    }
    return nothing_tile;
}

Chunk generate_chunk(Vec2i position, int64_t seed) {
    Chunk chunk{};
    chunk.position = position;
    const Biome centre = literal::get_biome_type(32 * position.x + 16, 32 * position.y + 16, seed);
    chunk.biome_id = centre.id;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            const int64_t x = 32 * position.x + i, y = 32 * position.y + j;
            const int d = std::min(std::min(i, 31 - i), std::min(j, 31 - j));
            Biome biome = centre;
            if (d < 4 && noise::hash_noise(x, y, seed) > static_cast<float>(d) / 4.0f)
                biome = literal::get_biome_type(x, y, seed);
            chunk.tiles[i][j] = literal::generate_tile(x, y, seed, biome);
        }
    return chunk;
}

} // namespace literal

TEST(ChunkGeneration, MatchesTheLiteralRulesOnHundredsOfChunks) {
    const int64_t seeds[] = {EXAMPLE_SEED, 0, -1, 987654321, std::numeric_limits<int64_t>::max() - 20000};
    int biomes[4] = {};
    for (int64_t seed : seeds)
        for (int64_t cx = -6; cx < 6; ++cx)
            for (int64_t cy = -3; cy < 3; ++cy) {
                // Spread out, so that the big continent noise changes too.
                const Vec2i p{cx * 7 + cy, cy * 11 - cx};
                const Chunk fast = generate_chunk(p, seed);
                ASSERT_TRUE(chunks_identical(fast, literal::generate_chunk(p, seed)))
                    << "seed " << seed << " chunk " << p.x << ", " << p.y;
                ++biomes[fast.biome_id];
            }
    for (int id = 0; id < 4; ++id) EXPECT_GT(biomes[id], 0) << "no chunk of biome " << id;
}

TEST(BiomeClassification, MatchesTheLiteralRuleCellByCell) {
    std::mt19937_64 random(77);
    std::uniform_int_distribution<int64_t> coordinate(-200000, 200000);
    for (int k = 0; k < 20000; ++k) {
        const int64_t x = coordinate(random), y = coordinate(random), seed = static_cast<int64_t>(random());
        ASSERT_EQ(get_biome_type(x, y, seed).id, literal::get_biome_type(x, y, seed).id)
            << x << ", " << y << ", " << seed;
        for (const Biome &b : biome_list)
            ASSERT_TRUE(tiles_equal(generate_tile(x, y, seed, b), literal::generate_tile(x, y, seed, b)))
                << x << ", " << y << ", " << seed << " in " << b.name;
    }
}

// The batch classifier against the literal rule: scattered cells in blocks longer than one
// batch, the reports' columns and rows, far cells whose noise leaves the quick floor, and
// seeds at both ends of the 64-bit range.
TEST(BiomeClassification, BatchMatchesTheLiteralRuleCellByCell) {
    const int64_t seeds[] = {EXAMPLE_SEED,
                             0,
                             -1,
                             987654321,
                             std::numeric_limits<int64_t>::max() - 7,
                             std::numeric_limits<int64_t>::min() + 3};
    std::mt19937_64 random(4242);
    struct Spread {
        int64_t low, high;
    };
    // The last two reach noise coordinates beyond 2^40 and 2^51 (times 0.15).
    const Spread spreads[] = {{-3000, 3000},
                              {-400000, 400000},
                              {-(int64_t{1} << 41), int64_t{1} << 41},
                              {-(int64_t{1} << 55), int64_t{1} << 55}};
    for (int64_t seed : seeds) {
        std::vector<int64_t> xs, ys;
        for (const Spread &spread : spreads) {
            std::uniform_int_distribution<int64_t> coordinate(spread.low, spread.high);
            for (int k = 0; k < 700; ++k) {
                xs.push_back(coordinate(random));
                ys.push_back(coordinate(random));
            }
        }
        for (int64_t k = 0; k < 100; ++k) { // a column and a row of the reports' grid, a 7 x 7 block
            xs.push_back(-1000 + 20 * 37);
            ys.push_back(-1000 + 20 * k);
            xs.push_back(-1000 + 20 * k);
            ys.push_back(-1000 + 20 * 61);
            if (k < 49) {
                xs.push_back(-620 + k / 7 - 3);
                ys.push_back(-140 + k % 7 - 3);
            }
        }
        std::vector<BiomeType> types(xs.size());
        classify_biome_types(xs.data(), ys.data(), xs.size(), seed, types.data());
        int seen[4] = {};
        for (size_t k = 0; k < xs.size(); ++k) {
            ASSERT_EQ(types[k], literal::get_biome_type(xs[k], ys[k], seed).type)
                << "cell " << xs[k] << ", " << ys[k] << " seed " << seed << " at " << k;
            ++seen[static_cast<int>(types[k])];
        }
        for (int t = 0; t < 4; ++t) EXPECT_GT(seen[t], 0) << "no cell of type " << t << " for seed " << seed;
    }
    // Short and empty batches.
    const int64_t x[3] = {5, -70000, 123456789}, y[3] = {-9, 44, -987654};
    BiomeType types[3] = {BiomeType::DESERT, BiomeType::DESERT, BiomeType::DESERT};
    classify_biome_types(x, y, 0, EXAMPLE_SEED, types);
    EXPECT_EQ(types[0], BiomeType::DESERT);
    classify_biome_types(x, y, 3, EXAMPLE_SEED, types);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(types[k], literal::get_biome_type(x[k], y[k], EXAMPLE_SEED).type) << k;
}

// Classification compares the temperature sample with one f32 instead of raising it to
// 0.8, which is right only because the rule's t > 0.55 holds for exactly the samples from
// one value on. Checked around that value and across the whole range of the noise.
TEST(BiomeClassification, TemperatureIsHotFromOneSampleValueOn) {
    const auto hot = [](float d) {
        const float q = raise_to_0_8(d * 0.5f + 0.5f);
        const float t = 0.5f * ((q + q) - 1.0f) + 0.5f;
        return t > 0.55f;
    };
    float cold_end = -1.0f, hot_end = -0.0f; // bisected on the bit patterns: both negative
    ASSERT_FALSE(hot(cold_end));
    ASSERT_TRUE(hot(hot_end));
    while (std::nextafter(cold_end, 1.0f) != hot_end) {
        const float middle = game::bit_cast<float>(bits_of(hot_end) + (bits_of(cold_end) - bits_of(hot_end)) / 2);
        (hot(middle) ? hot_end : cold_end) = middle;
    }
    float d = hot_end;
    for (int k = 0; k < 100000; ++k) d = std::nextafter(d, -2.0f);
    for (int k = 0; k < 200000; ++k, d = std::nextafter(d, 2.0f)) ASSERT_EQ(hot(d), d >= hot_end) << d;
    for (uint32_t step = 0; step < (1u << 20); ++step) {
        const float sample = -1.02f + 2.04f * static_cast<float>(step) / static_cast<float>(1u << 20);
        ASSERT_EQ(hot(sample), sample >= hot_end) << sample;
    }
}

TEST(BiomeClassification, OriginIsGrasslandsForEverySeed) {
    const int64_t seeds[] = {
        0, 1, -1, EXAMPLE_SEED, 42, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (int64_t seed : seeds) {
        EXPECT_EQ(get_biome_type(0, 0, seed).id, grasslands_biome.id) << seed;
        const CellValues v = compute_cell_values(0, 0, seed);
        EXPECT_EQ(v.m, 0.5f) << seed;
        EXPECT_EQ(v.e, 0.39748737f) << seed;
        EXPECT_EQ(v.t, 0.57434916f) << seed;
    }
}

TEST(BiomeClassification, ReturnsCompleteCatalogueRecords) {
    // The records as chunk files and the status line know them, written out.
    struct Record {
        std::string_view name;
        BiomeType type;
        Color color;
    };
    const Record by_id[] = {{"Grasslands", BiomeType::GRASSLAND, {50, 120, 25, 255}},
                            {"Forest", BiomeType::FOREST, {30, 80, 20, 255}},
                            {"Desert", BiomeType::DESERT, {200, 180, 100, 255}},
                            {"Lake", BiomeType::LAKE, {0, 50, 150, 255}}};
    for (int64_t x = -200; x < 200; x += 37) {
        const Biome b = get_biome_type(x * 16, x * -9, EXAMPLE_SEED);
        ASSERT_GE(b.id, 0);
        ASSERT_LT(b.id, 4);
        const Record &expected = by_id[b.id];
        EXPECT_EQ(b.name, expected.name) << b.id;
        EXPECT_EQ(b.type, expected.type) << b.id;
        EXPECT_EQ(b.color.r, expected.color.r) << b.id;
        EXPECT_EQ(b.color.g, expected.color.g) << b.id;
        EXPECT_EQ(b.color.b, expected.color.b) << b.id;
        EXPECT_EQ(b.type, literal::get_biome_type(x * 16, x * -9, EXAMPLE_SEED).type) << x;
    }
}

TEST(WorkedExample, CentreCellsGiveEachChunkItsBiome) {
    struct Case {
        Vec2i chunk;
        int32_t biome_id;
    };
    const Case cases[] = {{{0, 0}, 3}, {{-1, 0}, 0}, {{0, -1}, 1}, {{-1, -1}, 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(generate_chunk(c.chunk, EXAMPLE_SEED).biome_id, c.biome_id) << c.chunk.x << ", " << c.chunk.y;
        EXPECT_EQ(get_biome_type(32 * c.chunk.x + 16, 32 * c.chunk.y + 16, EXAMPLE_SEED).id, c.biome_id);
    }
    EXPECT_NEAR(compute_cell_values(16, 16, EXAMPLE_SEED).e, 0.292076f, 5e-7f);
}

TEST(WorkedExample, LakeChunkHasItsExactTileCounts) {
    const Chunk chunk = generate_chunk({0, 0}, EXAMPLE_SEED);
    const std::map<std::string, int> expected = {
        {"water_tile", 859}, {"grass_tile", 86}, {"nothing_tile", 57}, {"tree_tile", 22}};
    EXPECT_EQ(count_tiles(chunk), expected);
    for (int i = 4; i < 28; ++i)
        for (int j = 4; j < 28; ++j) EXPECT_EQ(tile_name(chunk.tiles[i][j]), "water_tile") << i << ", " << j;
}

TEST(WorkedExample, GrasslandChunkHasItsExactTileCountsAndCacti) {
    const Chunk chunk = generate_chunk({-1, 0}, EXAMPLE_SEED);
    const std::map<std::string, int> expected = {
        {"nothing_tile", 822}, {"grass_tile", 121}, {"tree_tile", 75}, {"cactus_tile", 6}};
    EXPECT_EQ(count_tiles(chunk), expected);
    const std::pair<int, int> cacti[] = {{0, 13}, {19, 2}, {19, 3}, {20, 1}, {20, 2}, {21, 1}};
    for (auto [i, j] : cacti) EXPECT_EQ(tile_name(chunk.tiles[i][j]), "cactus_tile") << i << ", " << j;
}

TEST(ChunkGeneration, CoversTheCellsOfItsPosition) {
    const Chunk chunk = generate_chunk({-1, 0}, EXAMPLE_SEED);
    EXPECT_EQ(chunk.position, (Vec2i{-1, 0}));
    // Inner cells follow the chunk's biome: their tiles are generate_tile's for it.
    const Biome biome = get_biome_from_id(chunk.biome_id);
    for (int i = 4; i < 28; i += 3)
        for (int j = 4; j < 28; j += 5)
            EXPECT_TRUE(tiles_equal(chunk.tiles[i][j], generate_tile(-32 + i, j, EXAMPLE_SEED, biome)))
                << i << ", " << j;
}

// The band rule literally: every cell's tile is generate_tile's for the centre biome or,
// near the border and with a hash above d / 4, for its own biome.
TEST(ChunkGeneration, BorderBandFollowsEachCellsOwnBiomeByItsHash) {
    const int64_t seeds[] = {EXAMPLE_SEED, 7, -99};
    const Vec2i positions[] = {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}, {5, -3}, {-40, 17}};
    for (int64_t seed : seeds)
        for (Vec2i p : positions) {
            const Chunk chunk = generate_chunk(p, seed);
            const Biome centre = get_biome_type(32 * p.x + 16, 32 * p.y + 16, seed);
            ASSERT_EQ(chunk.biome_id, centre.id);
            for (int i = 0; i < 32; ++i)
                for (int j = 0; j < 32; ++j) {
                    const int64_t x = 32 * p.x + i, y = 32 * p.y + j;
                    const int d = std::min(std::min(i, 31 - i), std::min(j, 31 - j));
                    Biome biome = centre;
                    if (d < 4 && noise::hash_noise(x, y, seed) > static_cast<float>(d) / 4.0f)
                        biome = get_biome_type(x, y, seed);
                    ASSERT_TRUE(tiles_equal(chunk.tiles[i][j], generate_tile(x, y, seed, biome)))
                        << "seed " << seed << " chunk " << p.x << ", " << p.y << " cell " << i << ", " << j;
                }
        }
}

TEST(ChunkGeneration, GeneratingTwiceGivesIdenticalBytes) {
    for (Vec2i p : {Vec2i{0, 0}, Vec2i{-1, -1}, Vec2i{123, -456}}) {
        const Chunk a = generate_chunk(p, EXAMPLE_SEED);
        const Chunk b = generate_chunk(p, EXAMPLE_SEED);
        EXPECT_TRUE(chunks_identical(a, b));
    }
}

TEST(ChunkGeneration, SeedsNearTheLargestValueWrapAround) {
    const int64_t seed = std::numeric_limits<int64_t>::max() - 12345;
    const int64_t wrapped_temperature_seed = static_cast<int64_t>(static_cast<uint64_t>(seed) + 30000u);
    ASSERT_LT(wrapped_temperature_seed, 0);
    const Chunk a = generate_chunk({2, -3}, seed);
    EXPECT_TRUE(chunks_identical(a, generate_chunk({2, -3}, seed)));
    EXPECT_GE(a.biome_id, 0);
    EXPECT_LT(a.biome_id, 4);
    for (const auto &column : a.tiles)
        for (const Tile &t : column) EXPECT_NE(tile_name(t), "not in the catalogue");
    // Every sample takes its offset seed wrapped around, as the literal rules do.
    EXPECT_TRUE(chunks_identical(a, literal::generate_chunk({2, -3}, seed)));
    for (int64_t x = 64; x < 96; x += 3) {
        EXPECT_EQ(get_biome_type(x, -96 + x, seed).id, literal::get_biome_type(x, -96 + x, seed).id) << x;
    }
}

TEST(TileChoice, LakesNeverLeaveBareGround) {
    for (int64_t x = -300; x < 300; x += 7)
        for (int64_t y = -300; y < 300; y += 11) {
            const Tile t = generate_tile(x, y, EXAMPLE_SEED, lake_biome);
            EXPECT_TRUE(tiles_equal(t, water_tile) || tiles_equal(t, shallow_water_tile)) << x << ", " << y;
        }
}

TEST(TileChoice, DesertCellsOnTheAxesNeverGrowCacti) {
    int bushes = 0;
    for (int64_t k = -3000; k < 3000; ++k) {
        for (const Tile &t :
             {generate_tile(0, k, EXAMPLE_SEED, desert_biome), generate_tile(k, 0, EXAMPLE_SEED, desert_biome)}) {
            EXPECT_FALSE(tiles_equal(t, cactus_tile)) << k;
            bushes += tiles_equal(t, dead_bush_tile);
        }
    }
    EXPECT_GT(bushes, 0) << "dead bushes still grow on the axes";
}

// Powers at the inputs where the C library's powf is one unit in the last place off.
TEST(CorrectlyRoundedPower, FixesTheKnownLibraryErrors) {
    struct Case {
        float exponent;
        uint32_t input, expected;
    };
    const Case cases[] = {
        {0.8f, 0x3D274810, 0x3D9E8FFB},
        {1.5f, 0x3E97CCEF, 0x3E254FEC},
        {0.8f, 0x3F685702, 0x3F6CE3E0},
    };
    for (const Case &c : cases) {
        const float x = f32_from_bits(c.input);
        const float r = c.exponent == 1.5f ? raise_to_1_5(x) : raise_to_0_8(x);
        EXPECT_EQ(bits_of(r), c.expected) << std::hex << c.input << " ^ " << c.exponent;
    }
}

TEST(CorrectlyRoundedPower, HandlesTheEdgesLikePowf) {
    EXPECT_EQ(bits_of(raise_to_1_5(0.0f)), 0u);
    EXPECT_EQ(bits_of(raise_to_0_8(0.0f)), 0u);
    EXPECT_EQ(raise_to_1_5(1.0f), 1.0f);
    EXPECT_EQ(raise_to_0_8(1.0f), 1.0f);
    EXPECT_EQ(raise_to_1_5(0.25f), 0.125f);
    EXPECT_EQ(raise_to_1_5(4.0f), 8.0f);
    EXPECT_TRUE(std::isnan(raise_to_1_5(-0.25f)));
    EXPECT_TRUE(std::isnan(raise_to_0_8(-1e-7f)));
    EXPECT_TRUE(std::isnan(raise_to_0_8(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(raise_to_1_5(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
}

// Perfect squares x = a^2 whose power a^3 needs exactly 25 bits lie exactly halfway
// between two floats, where rounding goes to the even one.
TEST(CorrectlyRoundedPower, RoundsExactTiesToEven) {
    int ties = 0;
    for (uint64_t a = 1; a < 4096; ++a) {
        const uint64_t cube = a * a * a;
        const int width = std::bit_width(cube);
        if (width - std::countr_zero(cube) != 25) continue;
        ++ties;
        uint64_t kept = cube >> (width - 24); // the dropped part is exactly one half
        if (kept & 1) ++kept;
        const float expected = static_cast<float>(std::ldexp(static_cast<double>(kept), width - 24));
        EXPECT_EQ(raise_to_1_5(static_cast<float>(a * a)), expected) << a;
        EXPECT_EQ(raise_to_1_5(std::ldexp(static_cast<float>(a * a), -24)), std::ldexp(expected, -36)) << a;
    }
    EXPECT_GT(ties, 10);
}

// Results checked against exact arithmetic: the result's two neighbouring midpoints must
// bracket the true power. For 1.5 that is x^3 against m^2 in integers; for 0.8 against a
// long double power, which is good to far more bits than the rounding needs away from the
// rare cases that the exact path handles.
class PowerSample : public testing::Test {
  protected:
    std::mt19937 random{20240611};
    float draw() {
        // Inputs as terrain makes them: A * 0.5 + 0.5, with A a little beyond -1..1 too.
        std::uniform_real_distribution<float> noise(-1.05f, 1.05f);
        return noise(random) * 0.5f + 0.5f;
    }
};

TEST_F(PowerSample, OnePointFiveIsCorrectlyRounded) {
    for (int i = 0; i < 200000; ++i) {
        const float x = draw();
        if (!(x > 0.0f)) continue;
        const float r = raise_to_1_5(x);
        const double low = (static_cast<double>(std::nextafter(r, 0.0f)) + r) * 0.5;
        const double high = (static_cast<double>(std::nextafter(r, 2.0f)) + r) * 0.5;
        ASSERT_GE(compare_powers_exactly(x, 3, high, 2), -1);
        ASSERT_LE(compare_powers_exactly(x, 3, high, 2), 0) << std::hexfloat << x;
        ASSERT_GE(compare_powers_exactly(x, 3, low, 2), 0) << std::hexfloat << x;
    }
}

TEST_F(PowerSample, ZeroPointEightIsCorrectlyRounded) {
    for (int i = 0; i < 200000; ++i) {
        const float x = draw();
        if (!(x > 0.0f)) continue;
        const long double reference = std::pow(static_cast<long double>(x), static_cast<long double>(0.8f));
        ASSERT_EQ(raise_to_0_8(x), static_cast<float>(reference)) << std::hexfloat << x;
    }
}

// Every f32 input in [0, 2), which holds every value terrain can feed the powers, checked
// against references of far higher precision. About two billion evaluations: run it by hand
// (--gtest_also_run_disabled_tests --gtest_filter='*EveryInput*') after touching the powers.
// Inputs whose 0.8 power lies too close to a midpoint for the long double reference to
// settle are printed, for checking with an arbitrary-precision tool.
TEST(CorrectlyRoundedPower, DISABLED_EveryInputBelowTwoIsCorrectlyRounded) {
    constexpr uint32_t END = 0x40000000; // 2.0f
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<uint64_t> wrong_1_5{0}, wrong_0_8{0}, unsettled{0}, library_off{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (uint32_t bits = 1 + t; bits < END; bits += threads) {
                const float x = f32_from_bits(bits);
                const float r = raise_to_1_5(x);
                const double below = (static_cast<double>(std::nextafter(r, 0.0f)) + r) * 0.5;
                const double above = (static_cast<double>(std::nextafter(r, 4.0f)) + r) * 0.5;
                const int over_below = r == 0.0f ? 1 : compare_powers_exactly(x, 3, below, 2);
                const int under_above = compare_powers_exactly(x, 3, above, 2);
                const bool tie_ok = (over_below == 0 || under_above == 0) && (bits_of(r) & 1) == 0;
                if (!((over_below > 0 && under_above < 0) || tie_ok)) ++wrong_1_5;

                const float q = raise_to_0_8(x);
                const long double exact = std::pow(static_cast<long double>(x), static_cast<long double>(0.8f));
                const long double low = (static_cast<long double>(std::nextafter(q, 0.0f)) + q) / 2;
                const long double high = (static_cast<long double>(std::nextafter(q, 4.0f)) + q) / 2;
                const long double margin = exact * 0x1p-58L;
                if (std::fabs(exact - low) < margin || std::fabs(exact - high) < margin) {
                    ++unsettled;
                    std::printf("unsettled 0.8 power of %a: result %a\n", static_cast<double>(x),
                                static_cast<double>(q));
                } else if (!(exact > low && exact < high)) {
                    ++wrong_0_8;
                }
                if (std::pow(x, 0.8f) != q) ++library_off;
            }
        });
    for (std::thread &t : pool) t.join();
    std::printf("C library powf(x, 0.8f) differs for %llu of %u inputs\n",
                static_cast<unsigned long long>(library_off.load()), END - 1);
    EXPECT_EQ(wrong_1_5.load(), 0u);
    EXPECT_EQ(wrong_0_8.load(), 0u);
    EXPECT_EQ(unsettled.load(), 0u);
}

} // namespace
} // namespace game
