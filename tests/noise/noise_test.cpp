// The gradient noise and the cell hash against their published reference values: the
// gradient table, known results with their bit patterns, lattice zeros and the hash's
// algebra. Any drift here would make new chunks disagree with saved ones.
#include "base/bit_cast.h"
#include "noise/noise_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace noise {
namespace {

uint32_t bits_of(float v) { return game::bit_cast<uint32_t>(v); }

// The gradient table as its rule defines it, computed here independently of the game's
// constant table.
float rule_gradient(int index) {
    static constexpr double angles[24] = {67.5,  22.5,   -22.5,  -67.5,  -112.5, -157.5, 157.5, 112.5,
                                          82.5,  52.5,   37.5,   7.5,    -7.5,   -37.5,  -52.5, -82.5,
                                          -97.5, -127.5, -142.5, -172.5, 172.5,  142.5,  127.5, 97.5};
    const double radians = angles[(index / 2) % 24] * std::numbers::pi / 180.0;
    const float component = static_cast<float>(index % 2 == 0 ? std::cos(radians) : std::sin(radians));
    return static_cast<float>(static_cast<double>(component) / NORMALIZER_2D);
}

TEST(GradientTable, EqualsItsConstructionRuleBitForBit) {
    for (int i = 0; i < 256; ++i) EXPECT_EQ(bits_of(GRADIENTS_2D[i]), bits_of(rule_gradient(i))) << "index " << i;
}

TEST(GradientTable, HoldsTheReferenceRows) {
    struct Row {
        int pair;
        uint32_t x, y;
    };
    const Row rows[] = {
        {0, 0x4218D2DA, 0x42B87975},  {1, 0x42B87975, 0x4218D2DA},   {2, 0x42B87975, 0xC218D2DA},
        {8, 0x4150804D, 0x42C5F72A},  {11, 0x42C5F72A, 0x4150804D},  {23, 0xC150804D, 0x42C5F72A},
        {24, 0x4218D2DA, 0x42B87975}, {127, 0xC218D2DA, 0x42B87975}, {7, 0xC218D2DA, 0x42B87975},
        {9, 0x42731B78, 0x429E696C},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(bits_of(GRADIENTS_2D[2 * r.pair]), r.x) << "pair " << r.pair;
        EXPECT_EQ(bits_of(GRADIENTS_2D[2 * r.pair + 1]), r.y) << "pair " << r.pair;
    }
}

TEST(Noise2d, GivesTheReferenceResultsBitForBit) {
    struct Case {
        int64_t seed;
        double x, y;
        uint32_t bits;
        float value;
    };
    const Case cases[] = {
        {0, 0.25, 0.75, 0xBEF7CBBE, -0.4839763f},          {23462547245, 1.5, -2.25, 0xBC0A1478, -0.008427732f},
        {-1, 100.125, 37.5, 0x3EB36CC6, 0.35043925f},      {1, -0.5, -0.5, 0x3F12875F, 0.5723781f},
        {23462547245, 3.2, 0.32, 0x3ED360AD, 0.41284695f},
    };
    for (const Case &c : cases) {
        const float v = noise_2d(c.seed, c.x, c.y);
        EXPECT_EQ(bits_of(v), c.bits) << "seed " << c.seed << " at (" << c.x << ", " << c.y << ")";
        EXPECT_EQ(v, c.value);
    }
}

TEST(Noise2d, IsZeroAtLatticePointsOnTheAntiDiagonal) {
    const int64_t seeds[] = {0, 1, -1, 23462547245, INT64_MAX, INT64_MIN};
    for (int64_t seed : seeds)
        for (int64_t k : {0, 1, -1, 7, -13, 1000, -250000}) {
            const double x = static_cast<double>(k);
            EXPECT_EQ(noise_2d(seed, x, -x), 0.0f) << "seed " << seed << " k " << k;
        }
}

TEST(Noise2d, StaysWithinAboutPlusMinusOne) {
    float low = 0.0f, high = 0.0f;
    for (int i = -300; i < 300; ++i)
        for (int j = -300; j < 300; ++j) {
            const float v = noise_2d(23462547245, i * 0.0173, j * 0.0191);
            low = std::min(low, v);
            high = std::max(high, v);
        }
    EXPECT_GT(low, -1.1f);
    EXPECT_LT(high, 1.1f);
    EXPECT_LT(low, -0.5f);
    EXPECT_GT(high, 0.5f);
}

// On the diagonal dx0 == dy0 the third vertex is the one at lattice offset (1, 0), hash
// inputs (xsbp + PRIME_X, ysbp). Its attenuation there is at most about 3e-8, so it only
// counts at the in-cell offset chosen here (where it is positive) and then only below the
// last bit of the other two contributions; the case is kept to pin the rule down.
TEST(Noise2d, BreaksTheDiagonalTieTowardTheXNeighbour) {
    const float offset = 0x1.ffd8dap-2f;
    for (int64_t seed : {int64_t{0}, int64_t{5}, int64_t{23462547245}}) {
        const float u = static_cast<float>(UNSKEW_2D);
        const float t = (offset + offset) * u;
        const float dx0 = offset + t, dy0 = offset + t;
        const float a0 = (0.5f - dx0 * dx0) - dy0 * dy0;
        float expected = ((a0 * a0) * (a0 * a0)) * grad_2d(seed, 0, 0, dx0, dy0);
        const float c1 = static_cast<float>(2.0 * (1.0 + 2.0 * UNSKEW_2D) * (1.0 / UNSKEW_2D + 2.0));
        const float c2 = static_cast<float>(-2.0 * (1.0 + 2.0 * UNSKEW_2D) * (1.0 + 2.0 * UNSKEW_2D));
        const float g1 = static_cast<float>(1.0 + 2.0 * UNSKEW_2D);
        const float a1 = ((c1 * t) + c2) + a0;
        if (a1 > 0.0f)
            expected = ((a1 * a1) * (a1 * a1)) * grad_2d(seed, PRIME_X, PRIME_Y, dx0 - g1, dy0 - g1) + expected;
        const float dx2 = dx0 + static_cast<float>(-(UNSKEW_2D + 1.0));
        const float dy2 = dy0 + static_cast<float>(-UNSKEW_2D);
        const float a2 = (0.5f - dx2 * dx2) - dy2 * dy2;
        ASSERT_GT(a2, 0.0f);
        expected = ((a2 * a2) * (a2 * a2)) * grad_2d(seed, PRIME_X, 0, dx2, dy2) + expected;
        EXPECT_EQ(bits_of(_internal_noise_2d_unskewed_base(seed, offset, offset)), bits_of(expected)) << seed;
    }
}

// The batch form evaluates several points at once; it must agree bit for bit with single
// calls everywhere, including lattice points, diagonals, huge coordinates (which take the
// single-call path) and a count that is not a multiple of the batch width.
TEST(Noise2dBatch, AgreesWithSingleCallsBitForBit) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> coordinate(-4000.0, 4000.0);
    const size_t count = 4099;
    std::vector<double> xs(count), ys(count);
    std::vector<float> batch(count);
    for (int round = 0; round < 12; ++round) {
        const int64_t seed = round == 0 ? 0 : static_cast<int64_t>(random());
        const double scale = round % 3 == 0 ? 0.001 : round % 3 == 1 ? 1.0 : 0.15;
        for (size_t k = 0; k < count; ++k) {
            xs[k] = coordinate(random) * scale;
            ys[k] = coordinate(random) * scale;
            if (k % 7 == 0) ys[k] = -xs[k];
            if (k % 11 == 0) xs[k] = std::floor(xs[k]);
            if (k % 13 == 0) ys[k] = xs[k];
        }
        xs[5] = 3e17;
        ys[10] = -1e16;
        noise_2d_batch(seed, xs.data(), ys.data(), batch.data(), count);
        for (size_t k = 0; k < count; ++k)
            ASSERT_EQ(bits_of(batch[k]), bits_of(noise_2d(seed, xs[k], ys[k])))
                << "seed " << seed << " at (" << xs[k] << ", " << ys[k] << ")";
    }
}

// Batches of nearby points, such as one chunk's cells at a sample's frequency, hash each
// lattice vertex once; the results must still be those of single calls.
TEST(Noise2dBatch, AgreesWithSingleCallsOnChunkSizedBlocks) {
    const double frequencies[] = {0.001, 0.005, 0.02, 0.05, 0.15, 0.5};
    const int64_t corners[][2] = {{0, 0}, {-32, -32}, {-1024, 512}, {3200000, -3200000}, {-16, 48}};
    std::vector<double> xs, ys;
    std::vector<float> batch;
    for (double frequency : frequencies)
        for (const auto &corner : corners)
            for (int64_t seed : {int64_t{23462547245}, int64_t{-5}, INT64_MAX}) {
                xs.clear();
                ys.clear();
                for (int64_t i = 0; i < 32; ++i)
                    for (int64_t j = 0; j < 32; j += 1 + (i % 3)) {
                        xs.push_back(static_cast<double>(corner[0] + i) * frequency);
                        ys.push_back(static_cast<double>(corner[1] + j) * frequency);
                    }
                batch.assign(xs.size(), 0.0f);
                noise_2d_batch(seed, xs.data(), ys.data(), batch.data(), xs.size());
                for (size_t k = 0; k < xs.size(); ++k)
                    ASSERT_EQ(bits_of(batch[k]), bits_of(noise_2d(seed, xs[k], ys[k])))
                        << "seed " << seed << " frequency " << frequency << " at (" << xs[k] << ", " << ys[k] << ")";
            }
}

TEST(Noise2d, DerivedConstantsHaveTheirBitPatterns) {
    EXPECT_EQ(bits_of(static_cast<float>(UNSKEW_2D)), 0xBE58658Cu);
    EXPECT_EQ(bits_of(static_cast<float>(2.0 * (1.0 + 2.0 * UNSKEW_2D) * (1.0 / UNSKEW_2D + 2.0))), 0xC049E69Du);
    EXPECT_EQ(bits_of(static_cast<float>(-2.0 * (1.0 + 2.0 * UNSKEW_2D) * (1.0 + 2.0 * UNSKEW_2D))), 0xBF2AAAABu);
    EXPECT_EQ(bits_of(static_cast<float>(1.0 + 2.0 * UNSKEW_2D)), 0x3F13CD3Au);
    EXPECT_EQ(bits_of(static_cast<float>(-(UNSKEW_2D + 1.0))), 0xBF49E69Du);
}

// The shift in the gradient hash is arithmetic: with the product's sign bit set, bits 6
// and 7 of the index come from it. Here h * HASH_MULTIPLIER is computed by hand.
TEST(Grad2d, PicksTheIndexWithAnArithmeticShift) {
    for (int64_t seed : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{-77}, int64_t{123456789}}) {
        const uint64_t h = static_cast<uint64_t>(seed) * static_cast<uint64_t>(HASH_MULTIPLIER);
        const uint64_t shifted = (h >> 58) | ((h >> 63) != 0 ? ~(~uint64_t{0} >> 58) : 0);
        const int gi = static_cast<int>((h ^ shifted) & 0xFE);
        EXPECT_EQ(grad_2d(seed, 0, 0, 1.0f, 0.0f), GRADIENTS_2D[gi]) << seed;
        EXPECT_EQ(grad_2d(seed, 0, 0, 0.0f, 1.0f), GRADIENTS_2D[gi + 1]) << seed;
    }
}

TEST(FastFloor, RoundsTowardMinusInfinity) {
    struct Case {
        double x;
        int64_t expected;
    };
    const Case cases[] = {{-0.5, -1},
                          {-1.0, -1},
                          {2.0, 2},
                          {0.0, 0},
                          {-0.0, 0},
                          {0.999, 0},
                          {-1.5, -2},
                          {3e6 + 0.5, 3000000},
                          {-3e6 - 0.5, -3000001}};
    for (const Case &c : cases) EXPECT_EQ(fast_floor(c.x), c.expected) << c.x;
}

TEST(HashNoise, GivesTheReferenceValues) {
    struct Case {
        int64_t x, y, seed;
        int numerator;
    };
    const Case cases[] = {{1, 1, 1, 56987},   {1, 2, 3, 14247}, {2, 3, 1, 14247}, {-1, 1, 1, 8548},
                          {-1, -1, 1, 56987}, {0, 5, 9, 0},     {5, 0, 9, 0},     {5, 9, 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(hash_noise(c.x, c.y, c.seed), static_cast<float>(c.numerator) / 65535.0f)
            << c.x << ", " << c.y << ", " << c.seed;
    EXPECT_NEAR(hash_noise(1, 1, 1), 0.869566f, 1e-6f);
}

TEST(HashNoise, IsSymmetricAndIgnoresPairedSignChanges) {
    const int64_t triples[][3] = {{3, 7, 23462547245}, {-12, 99, 5}, {1 << 20, 31, -8}, {INT64_MAX, 3, 17}};
    for (const auto &t : triples) {
        const int64_t x = t[0], y = t[1], s = t[2];
        const float v = hash_noise(x, y, s);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        EXPECT_EQ(hash_noise(y, x, s), v);
        EXPECT_EQ(hash_noise(s, y, x), v);
        EXPECT_EQ(hash_noise(x, s, y), v);
        EXPECT_EQ(hash_noise(-x, -y, s), v);
        EXPECT_EQ(hash_noise(-x, y, -s), v);
        EXPECT_EQ(hash_noise(x, -y, -s), v);
    }
}

// Only the product x * y * seed modulo 2^32 matters.
TEST(HashNoise, DependsOnlyOnTheProductOfItsArguments) {
    const uint64_t product = uint64_t{6} * 35 * 23462547245ull;
    const uint32_t b = static_cast<uint32_t>(((product * 0xC7449023DE9BE443ull) >> 16) & 0xFFFF);
    EXPECT_EQ(hash_noise(6, 35, 23462547245), static_cast<float>(b) / 65535.0f);
    EXPECT_EQ(hash_noise(6, 35, 23462547245), hash_noise(210, 1, 23462547245));
    EXPECT_EQ(hash_noise(6, 35, 23462547245), hash_noise(6, 35 + (int64_t{1} << 32), 23462547245));
}

} // namespace
} // namespace noise
