// Terrain generation: the biome rule for one cell, the tile rule for one cell, and whole
// chunks with their ragged border band. Pure functions of position and seed; every f32 and
// f64 operation is written in the order that fixes its rounding.
//
// The samples, each noise_2d of (seed + offset, x * frequency, y * frequency) at the cell
// (x, y), the seed wrapping around at the ends of the 64-bit range:
//
//   name  offset  frequency  what it decides
//   A          0      0.001  continent: with B and E the elevation, below 0.3 a lake
//   B      10000      0.005  relief, in the elevation
//   C      20000      0.005  moisture m: above 0.5 a forest, below 0.4 maybe a desert
//   D      30000      0.005  temperature t: a dry cell with t above 0.55 is a desert
//   E          0       0.02  detail, in the elevation; the same noise as o1
//   o1         0       0.02  the tile, weight 0.6: v = o1 * 0.6 + o2 * 0.3 + o3 * 0.1,
//                            compared with the biome's thresholds
//   o2      5000       0.05  the tile, weight 0.3; in a desert also the cactus (above 0.7
//                            after scaling, where h > 0.6)
//   o3      10000      0.15  the tile, weight 0.1
//   h       (hash_noise of x, y and the seed, no noise) which border cells follow their
//           own biome, and where a desert may grow cacti
//
// A, B, C, D take the classification's samples (classify_cell); o1, o2, o3 and h the
// tile's (choose_tile); generate_chunk takes the same samples a pass at a time.
#include "terrain/terrain.h"

#include "base/bit_cast.h"
#include "noise/noise.h"
#include "terrain/exact_pow.h"
#include "terrain/strict_float.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace game {
namespace {

// Seed offsets and frequencies (cycles per cell) of the noise samples (the key above).
constexpr int64_t RELIEF_SEED_OFFSET = 10000;
constexpr int64_t MOISTURE_SEED_OFFSET = 20000;
constexpr int64_t TEMPERATURE_SEED_OFFSET = 30000;
constexpr int64_t O2_SEED_OFFSET = 5000;
constexpr int64_t O3_SEED_OFFSET = 10000;
constexpr double CONTINENT_FREQUENCY = 0.001;
constexpr double RELIEF_FREQUENCY = 0.005; // relief, moisture and temperature
constexpr double DETAIL_FREQUENCY = 0.02;  // the detail sample E and the tile sample o1 alike
constexpr double O2_FREQUENCY = 0.05;
constexpr double O3_FREQUENCY = 0.15;
// Cells from the chunk border within which a cell may follow its own biome.
constexpr int BORDER_BAND = 4;

int64_t add_wrapping(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

float sample(int64_t seed, int64_t x, int64_t y, double frequency) {
    return noise::noise_2d(seed, static_cast<double>(x) * frequency, static_cast<double>(y) * frequency);
}

// The seeds of one world, offset once per chunk rather than once per sample.
struct Seeds {
    int64_t base = 0;
    int64_t relief = 0;
    int64_t moisture = 0;
    int64_t temperature = 0;
    int64_t o2 = 0;
    int64_t o3 = 0;
};

Seeds make_seeds(int64_t seed) {
    return {seed,
            add_wrapping(seed, RELIEF_SEED_OFFSET),
            add_wrapping(seed, MOISTURE_SEED_OFFSET),
            add_wrapping(seed, TEMPERATURE_SEED_OFFSET),
            add_wrapping(seed, O2_SEED_OFFSET),
            add_wrapping(seed, O3_SEED_OFFSET)};
}

// A bound on |noise_2d|. Each of the three vertices adds a^4 (g . d) with a = 0.5 - |d|^2
// and |g| = 1 / NORMALIZER_2D; the largest sum of a^4 |g| |d| over a lattice triangle,
// found on a 4000 x 4000 grid with the slope bound between grid points added, is below
// 1.0095, and f32 rounding adds far less than 0.01. The bound lets a rule be decided
// before a sample it would only shift within known limits has been taken.
constexpr float NOISE_BOUND = 1.02f;

// Every step of the f32 formulas below is monotone (sums, and products with positive
// constants, each rounded to nearest), so putting +-NOISE_BOUND in place of a sample
// gives true bounds of the rounded result itself, not only of the exact one.
float elevation(float c, float relief, float detail) {
    return 0.5f * (((0.7f * c) + (0.3f * relief)) + (detail * 0.1f)) + 0.5f;
}

// Temperature matters only through t > 0.55, and every step from the sample D to t is
// monotone: a correctly rounded power, and sums and products with positive constants,
// each rounded to nearest. So the hot samples are exactly those from one f32 on; it is
// found once, by bisection over the f32 values with the rule itself, and a sample is then
// compared with it instead of being raised to 0.8.
bool is_hot_by_rule(float temperature_noise) {
    const float q = raise_to_0_8(temperature_noise * 0.5f + 0.5f);
    const float temperature = (q + q) - 1.0f;
    const float t = 0.5f * temperature + 0.5f;
    return t > 0.55f;
}

float find_first_hot_sample() {
    // -1 is cold (t = 0) and 0 hot (t = 0.574...); the bisection runs on the bit patterns,
    // which for negative floats grow as the value falls.
    uint32_t cold = game::bit_cast<uint32_t>(-1.0f), hot = game::bit_cast<uint32_t>(-0.0f);
    while (cold - hot > 1) {
        const uint32_t middle = hot + (cold - hot) / 2;
        if (is_hot_by_rule(game::bit_cast<float>(middle)))
            hot = middle;
        else
            cold = middle;
    }
    return game::bit_cast<float>(hot);
}

float first_hot_sample() {
    static const float first = find_first_hot_sample();
    return first;
}

// The rules are tried in order and each needs only some of the samples, so a sample is
// taken only once a rule asks for it: a lake never needs moisture, temperature only
// matters where moisture is below the desert's limit, and relief only where the lake
// test is not already settled without it. `detail` is sample E, which is the same noise
// as the tile sample o1.
BiomeType classify_cell(int64_t x, int64_t y, const Seeds &seeds, float detail) {
    const float continent_noise = sample(seeds.base, x, y, CONTINENT_FREQUENCY);
    const float p = raise_to_1_5(continent_noise * 0.5f + 0.5f);
    const float c = (p + p) - 1.0f;
    bool lake = false;
    if (elevation(c, NOISE_BOUND, detail) < 0.3f)
        lake = true;
    else if (elevation(c, -NOISE_BOUND, detail) < 0.3f)
        lake = elevation(c, sample(seeds.relief, x, y, RELIEF_FREQUENCY), detail) < 0.3f;
    if (lake) return BiomeType::LAKE;

    const float m = 0.5f * sample(seeds.moisture, x, y, RELIEF_FREQUENCY) + 0.5f;
    if (m < 0.4f && sample(seeds.temperature, x, y, RELIEF_FREQUENCY) >= first_hot_sample()) return BiomeType::DESERT;
    if (m > 0.5f) return BiomeType::FOREST;
    return BiomeType::GRASSLAND;
}

Biome biome_of_type(BiomeType type) {
    switch (type) {
    case BiomeType::GRASSLAND:
        return grasslands_biome;
    case BiomeType::FOREST:
        return forest_biome;
    case BiomeType::LAKE:
        return lake_biome;
    case BiomeType::DESERT:
        return desert_biome;
    }
    return grasslands_biome;
}

// A biome's tile rule on v: the first threshold that v exceeds picks its tile, and v at or
// below them all picks the last tile. Unused thresholds are minus infinity, which every v
// exceeds, so the pick is a count of thresholds not exceeded, without a loop.
constexpr float UNUSED = -std::numeric_limits<float>::infinity();

struct TileRule {
    float thresholds[3] = {UNUSED, UNUSED, UNUSED};
    int count = 0;
    Tile tiles[4] = {};
};

constexpr TileRule grassland_rule{{0.7f, 0.5f, UNUSED}, 2, {tree_tile, grass_tile, nothing_tile}};
constexpr TileRule forest_rule{{0.8f, 0.4f, 0.0f}, 3, {double_tree_tile, tree_tile, grass_tile, nothing_tile}};
constexpr TileRule lake_rule{{0.7f, UNUSED, UNUSED}, 1, {shallow_water_tile, water_tile}};
constexpr TileRule desert_rule{{0.85f, UNUSED, UNUSED}, 1, {dead_bush_tile, nothing_tile}};
constexpr TileRule bare_rule{{UNUSED, UNUSED, UNUSED}, 0, {nothing_tile}};

// Indexed by the biome type's value; every type that classification gives has an entry.
constexpr const TileRule *TILE_RULES[] = {&grassland_rule, &forest_rule, &lake_rule, &desert_rule};
static_assert(static_cast<int>(BiomeType::GRASSLAND) == 0 && static_cast<int>(BiomeType::FOREST) == 1 &&
              static_cast<int>(BiomeType::LAKE) == 2 && static_cast<int>(BiomeType::DESERT) == 3);

const TileRule &rule_of(BiomeType type) {
    const auto index = static_cast<size_t>(type);
    return index < std::size(TILE_RULES) ? *TILE_RULES[index] : bare_rule;
}

// Thresholds fall from first to last, so v > thresholds[k] holds for a tail of k.
int pick_rule_tile(const TileRule &rule, float v) {
    const int not_exceeded = static_cast<int>(!(v > rule.thresholds[0])) + static_cast<int>(!(v > rule.thresholds[1])) +
                             static_cast<int>(!(v > rule.thresholds[2]));
    return std::min(not_exceeded, rule.count);
}

// The weighted samples' largest magnitudes, rounded as the products themselves are.
constexpr float O2_TERM_BOUND = NOISE_BOUND * 0.3f;
constexpr float O3_TERM_BOUND = NOISE_BOUND * 0.1f;

// v = ((o1 * 0.6) + (o2 * 0.3)) + (o3 * 0.1). o1 carries most of the weight, so it often
// settles the tile on its own: o2 and o3 are taken only while the bounds of v still
// straddle a threshold. o1 is passed in because a border cell that classified itself
// already has it (as E).
Tile choose_tile(BiomeType type, int64_t x, int64_t y, const Seeds &seeds, float h, float o1) {
    const TileRule &rule = rule_of(type);
    const float o1_term = o1 * 0.6f;
    float o2 = 0.0f;
    bool have_o2 = false;
    if (type == BiomeType::DESERT && h > 0.6f) {
        o2 = sample(seeds.o2, x, y, O2_FREQUENCY);
        have_o2 = true;
        if ((0.5f * o2 + 0.5f) > 0.7f) return cactus_tile;
    }
    if (!have_o2) {
        const int low = pick_rule_tile(rule, (o1_term - O2_TERM_BOUND) - O3_TERM_BOUND);
        const int high = pick_rule_tile(rule, (o1_term + O2_TERM_BOUND) + O3_TERM_BOUND);
        if (low == high) return rule.tiles[low];
        o2 = sample(seeds.o2, x, y, O2_FREQUENCY);
    }
    const float partial = o1_term + (o2 * 0.3f);
    const int low = pick_rule_tile(rule, partial - O3_TERM_BOUND);
    const int high = pick_rule_tile(rule, partial + O3_TERM_BOUND);
    if (low == high) return rule.tiles[low];
    const float v = partial + (sample(seeds.o3, x, y, O3_FREQUENCY) * 0.1f);
    return rule.tiles[pick_rule_tile(rule, v)];
}

constexpr int CHUNK_CELLS = static_cast<int>(CHUNK_SIZE * CHUNK_SIZE);

// The cells of one chunk, numbered k = 32 * local x + local y, the order of the tiles in
// the record.
struct ChunkCells {
    int64_t base_x = 0;
    int64_t base_y = 0;

    int64_t x(int k) const { return add_wrapping(base_x, k / CHUNK_SIZE); }
    int64_t y(int k) const { return add_wrapping(base_y, k % CHUNK_SIZE); }
};

// Up to CHUNK_CELLS cells given by their coordinates, numbered by their place in the lists.
struct ListedCells {
    const int64_t *xs = nullptr;
    const int64_t *ys = nullptr;

    int64_t x(int k) const { return xs[k]; }
    int64_t y(int k) const { return ys[k]; }
};

// The noise of one sample taken at a list of cells at once.
void sample_cells(const ChunkCells &cells, int64_t seed, double frequency, const uint16_t *list, int count,
                  float *out) {
    // A chunk's cells share 32 columns and 32 rows, so each coordinate's product is formed
    // once per pass; it is the same conversion and multiplication as per cell, so the
    // same bits.
    double columns[CHUNK_SIZE], rows[CHUNK_SIZE];
    for (int i = 0; i < static_cast<int>(CHUNK_SIZE); ++i) {
        columns[i] = static_cast<double>(add_wrapping(cells.base_x, i)) * frequency;
        rows[i] = static_cast<double>(add_wrapping(cells.base_y, i)) * frequency;
    }
    double xs[CHUNK_CELLS], ys[CHUNK_CELLS];
    for (int n = 0; n < count; ++n) {
        xs[n] = columns[list[n] / CHUNK_SIZE];
        ys[n] = rows[list[n] % CHUNK_SIZE];
    }
    noise::noise_2d_batch(seed, xs, ys, out, static_cast<size_t>(count));
}

template <class Cells>
void sample_cells(const Cells &cells, int64_t seed, double frequency, const uint16_t *list, int count, float *out) {
    double xs[CHUNK_CELLS], ys[CHUNK_CELLS];
    for (int n = 0; n < count; ++n) {
        xs[n] = static_cast<double>(cells.x(list[n])) * frequency;
        ys[n] = static_cast<double>(cells.y(list[n])) * frequency;
    }
    noise::noise_2d_batch(seed, xs, ys, out, static_cast<size_t>(count));
}

// classify_cell for a list of cells, pass by pass: the same samples, tests and order.
// Lists are compacted without branches (write the entry, advance by the test's outcome)
// because the outcomes vary from cell to cell without a pattern. `type` and, when given,
// `detail` (sample E) are indexed by cell number. Without `detail`, E is bounded in the
// lake test like relief and taken last, only where relief leaves the test open.
template <class Cells>
void classify_cells_in_passes(const Cells &cells, const Seeds &seeds, const uint16_t *list, int count,
                              const float *detail, BiomeType *type) {
    const auto detail_low = [&](int k) { return detail != nullptr ? detail[k] : -NOISE_BOUND; };
    const auto detail_high = [&](int k) { return detail != nullptr ? detail[k] : NOISE_BOUND; };
    float noise[CHUNK_CELLS], c[CHUNK_CELLS], relief[CHUNK_CELLS];
    uint16_t open[CHUNK_CELLS], undecided[CHUNK_CELLS], unsettled[CHUNK_CELLS];
    // A list is only read up to its count, but some compilers (g++ for ARM, RISC-V, s390x)
    // take an empty one for an uninitialised read and warn.
    open[0] = undecided[0] = unsettled[0] = 0;
    int open_count = 0, undecided_count = 0, unsettled_count = 0;
    sample_cells(cells, seeds.base, CONTINENT_FREQUENCY, list, count, noise);
    for (int n = 0; n < count; ++n) {
        const int k = list[n];
        const float p = raise_to_1_5(noise[n] * 0.5f + 0.5f);
        c[k] = (p + p) - 1.0f;
        const bool surely_lake = elevation(c[k], NOISE_BOUND, detail_high(k)) < 0.3f;
        const bool maybe_lake = elevation(c[k], -NOISE_BOUND, detail_low(k)) < 0.3f;
        type[k] = BiomeType::LAKE;
        undecided[undecided_count] = static_cast<uint16_t>(k);
        undecided_count += !surely_lake && maybe_lake;
        open[open_count] = static_cast<uint16_t>(k);
        open_count += !maybe_lake;
    }
    sample_cells(cells, seeds.relief, RELIEF_FREQUENCY, undecided, undecided_count, noise);
    for (int n = 0; n < undecided_count; ++n) {
        const int k = undecided[n];
        relief[k] = noise[n];
        const bool surely_lake = elevation(c[k], relief[k], detail_high(k)) < 0.3f;
        const bool maybe_lake = elevation(c[k], relief[k], detail_low(k)) < 0.3f;
        unsettled[unsettled_count] = static_cast<uint16_t>(k);
        unsettled_count += !surely_lake && maybe_lake;
        open[open_count] = static_cast<uint16_t>(k);
        open_count += !maybe_lake;
    }
    sample_cells(cells, seeds.base, DETAIL_FREQUENCY, unsettled, unsettled_count, noise);
    for (int n = 0; n < unsettled_count; ++n) {
        const int k = unsettled[n];
        open[open_count] = static_cast<uint16_t>(k);
        open_count += !(elevation(c[k], relief[k], noise[n]) < 0.3f);
    }

    uint16_t *dry = undecided;
    int dry_count = 0;
    sample_cells(cells, seeds.moisture, RELIEF_FREQUENCY, open, open_count, noise);
    for (int n = 0; n < open_count; ++n) {
        const int k = open[n];
        const float m = 0.5f * noise[n] + 0.5f;
        type[k] = m > 0.5f ? BiomeType::FOREST : BiomeType::GRASSLAND;
        dry[dry_count] = static_cast<uint16_t>(k);
        dry_count += m < 0.4f;
    }
    sample_cells(cells, seeds.temperature, RELIEF_FREQUENCY, dry, dry_count, noise);
    const float hot = first_hot_sample();
    for (int n = 0; n < dry_count; ++n)
        if (noise[n] >= hot) type[dry[n]] = BiomeType::DESERT;
}

} // namespace

Biome get_biome_from_id(int32_t id) {
    if (id >= 0 && id < static_cast<int32_t>(biome_list.size())) return biome_list[static_cast<size_t>(id)];
    return Biome{};
}

Biome get_biome_type(int64_t x, int64_t y, int64_t seed) {
    const Seeds seeds = make_seeds(seed);
    return biome_of_type(classify_cell(x, y, seeds, sample(seed, x, y, DETAIL_FREQUENCY)));
}

// Blocks of up to CHUNK_CELLS cells, each classified in passes like a chunk's border band.
void classify_biome_types(const int64_t *x, const int64_t *y, size_t count, int64_t seed, BiomeType *out) {
    const Seeds seeds = make_seeds(seed);
    uint16_t all[CHUNK_CELLS];
    for (int k = 0; k < CHUNK_CELLS; ++k) all[k] = static_cast<uint16_t>(k);
    for (size_t start = 0; start < count; start += CHUNK_CELLS) {
        const int block = static_cast<int>(std::min<size_t>(count - start, CHUNK_CELLS));
        classify_cells_in_passes(ListedCells{x + start, y + start}, seeds, all, block, nullptr, out + start);
    }
}

Tile generate_tile(int64_t x, int64_t y, int64_t seed, const Biome &biome) {
    const Seeds seeds = make_seeds(seed);
    return choose_tile(biome.type, x, y, seeds, noise::hash_noise(x, y, seed), sample(seed, x, y, DETAIL_FREQUENCY));
}

namespace {

// Cell k of a chunk pass is the local cell (k / 32, k % 32). The tile is reached through
// both indices: a flat index into the first column would run past that column's end.
Tile &pass_cell(Chunk &chunk, unsigned k) { return chunk.tiles[k / CHUNK_SIZE][k % CHUNK_SIZE]; }

// The chunk's biome: its centre cell's own classification.
BiomeType classify_centre(const ChunkCells &cells, const Seeds &seeds) {
    const int64_t centre_x = add_wrapping(cells.base_x, CHUNK_SIZE / 2);
    const int64_t centre_y = add_wrapping(cells.base_y, CHUNK_SIZE / 2);
    return classify_cell(centre_x, centre_y, seeds, sample(seeds.base, centre_x, centre_y, DETAIL_FREQUENCY));
}

// Every cell takes the centre's biome, except in the border band: a cell d < 4 cells from
// the border whose h exceeds d / 4 classifies itself. Sets h for every cell.
void classify_border_band(const ChunkCells &cells, const Seeds &seeds, BiomeType centre, const float *o1, float *h,
                          BiomeType *type) {
    uint16_t own[CHUNK_CELLS];
    int own_count = 0;
    for (int k = 0; k < CHUNK_CELLS; ++k) {
        const int i = k / static_cast<int>(CHUNK_SIZE), j = k % static_cast<int>(CHUNK_SIZE);
        const int last = static_cast<int>(CHUNK_SIZE) - 1;
        const int d = std::min({i, last - i, j, last - j});
        h[k] = noise::hash_noise(cells.x(k), cells.y(k), seeds.base);
        type[k] = centre;
        own[own_count] = static_cast<uint16_t>(k);
        own_count += d < BORDER_BAND && h[k] > static_cast<float>(d) / static_cast<float>(BORDER_BAND);
    }
    classify_cells_in_passes(cells, seeds, own, own_count, o1, type);
}

// Each tile from o1 alone, where o2 and o3 cannot move v across a threshold; elsewhere the
// low bound's pick for now. Lists the cells that need o2 (those, and a desert's possible
// cacti) in `pending`; returns how many.
int place_tiles_by_o1(Chunk &chunk, const float *o1, const float *h, const BiomeType *type, uint16_t *pending) {
    int pending_count = 0;
    for (int i = 0, k = 0; i < CHUNK_SIZE; ++i) {
        Tile *column = chunk.tiles[i];
        for (int j = 0; j < CHUNK_SIZE; ++j, ++k) {
            const TileRule &rule = rule_of(type[k]);
            const float o1_term = o1[k] * 0.6f;
            const int low = pick_rule_tile(rule, (o1_term - O2_TERM_BOUND) - O3_TERM_BOUND);
            const int high = pick_rule_tile(rule, (o1_term + O2_TERM_BOUND) + O3_TERM_BOUND);
            column[j] = rule.tiles[low];
            pending[pending_count] = static_cast<uint16_t>(k);
            pending_count += (type[k] == BiomeType::DESERT && h[k] > 0.6f) || low != high;
        }
    }
    return pending_count;
}

// o2 at the pending cells: the cacti, and each tile that o3 can no longer change. Sets
// `partial` (v without o3) and keeps in `pending` the cells that still need o3; returns
// how many.
int place_tiles_by_o2(Chunk &chunk, const ChunkCells &cells, const Seeds &seeds, const float *o1, const float *h,
                      const BiomeType *type, uint16_t *pending, int pending_count, float *partial) {
    float noise[CHUNK_CELLS];
    int still_pending = 0;
    sample_cells(cells, seeds.o2, O2_FREQUENCY, pending, pending_count, noise);
    for (int n = 0; n < pending_count; ++n) {
        const int k = pending[n];
        const float o2 = noise[n];
        const bool cactus = type[k] == BiomeType::DESERT && h[k] > 0.6f && (0.5f * o2 + 0.5f) > 0.7f;
        const TileRule &rule = rule_of(type[k]);
        partial[k] = (o1[k] * 0.6f) + (o2 * 0.3f);
        const int low = pick_rule_tile(rule, partial[k] - O3_TERM_BOUND);
        const int high = pick_rule_tile(rule, partial[k] + O3_TERM_BOUND);
        pass_cell(chunk, k) = cactus ? cactus_tile : rule.tiles[low];
        pending[still_pending] = static_cast<uint16_t>(k);
        still_pending += !cactus && low != high;
    }
    return still_pending;
}

// o3 at the cells still pending: v complete, the tile final.
void place_tiles_by_o3(Chunk &chunk, const ChunkCells &cells, const Seeds &seeds, const BiomeType *type,
                       const uint16_t *pending, int pending_count, const float *partial) {
    float noise[CHUNK_CELLS];
    sample_cells(cells, seeds.o3, O3_FREQUENCY, pending, pending_count, noise);
    for (int n = 0; n < pending_count; ++n) {
        const int k = pending[n];
        const float v = partial[k] + (noise[n] * 0.1f);
        pass_cell(chunk, k) = rule_of(type[k]).tiles[pick_rule_tile(rule_of(type[k]), v)];
    }
}

} // namespace

// The chunk is made in passes over its cells rather than cell by cell: each pass takes
// one sample at every cell that still needs it, in the order and with the arithmetic of
// classify_cell and choose_tile, and the noise of a pass is evaluated several points at a
// time (noise_2d_batch). Every tile is written as soon as its rule is settled, or
// provisionally with the low bound's pick and overwritten by a later pass.
Chunk generate_chunk(Vec2i position, int64_t seed) {
    Chunk chunk{};
    chunk.position = position;
    const Seeds seeds = make_seeds(seed);
    const ChunkCells cells{static_cast<int64_t>(static_cast<uint64_t>(position.x) * CHUNK_SIZE),
                           static_cast<int64_t>(static_cast<uint64_t>(position.y) * CHUNK_SIZE)};

    const BiomeType centre = classify_centre(cells, seeds);
    chunk.biome_id = biome_of_type(centre).id;

    uint16_t all[CHUNK_CELLS];
    for (int k = 0; k < CHUNK_CELLS; ++k) all[k] = static_cast<uint16_t>(k);
    float o1[CHUNK_CELLS];
    sample_cells(cells, seeds.base, DETAIL_FREQUENCY, all, CHUNK_CELLS, o1);

    float h[CHUNK_CELLS];
    BiomeType type[CHUNK_CELLS];
    classify_border_band(cells, seeds, centre, o1, h, type);

    uint16_t pending[CHUNK_CELLS];
    float partial[CHUNK_CELLS];
    int pending_count = place_tiles_by_o1(chunk, o1, h, type, pending);
    pending_count = place_tiles_by_o2(chunk, cells, seeds, o1, h, type, pending, pending_count, partial);
    place_tiles_by_o3(chunk, cells, seeds, type, pending, pending_count, partial);
    return chunk;
}

} // namespace game
