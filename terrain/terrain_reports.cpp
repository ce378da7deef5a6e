// The desert search and the biome map printed when Space is pressed. Both only classify
// single cells; they never generate, load or change chunks.
#include "terrain/terrain_reports.h"

#include "base/format.h"

#include <algorithm>
#include <cstddef>

namespace game {

namespace {

constexpr int64_t SEARCH_RADIUS = 1000;     // cells either side of the origin, end excluded
constexpr int64_t SEARCH_STEP = 20;         // cells between samples, in both tools
constexpr int64_t NEIGHBOURHOOD_RADIUS = 3; // the 7 x 7 block counted around a find
constexpr int64_t DETAILED_FINDS = 5;       // finds that get the 7 x 7 count
constexpr int64_t MAP_STRIDE = 5;           // every fifth sample row and column is drawn

void write_text(const TerrainReportHooks &hooks, std::string_view text) {
    if (hooks.write != nullptr) {
        hooks.write(hooks.context, text);
    } else {
        write_stdout(text);
    }
}

template <class... Args> void print_report_line(const TerrainReportHooks &hooks, const Args &...args) {
    const FormatArg captured[] = {make_format_arg(args)..., FormatArg{}};
    write_text(hooks, join_line(std::span<const FormatArg>(captured, sizeof...(Args))));
}

// The types of a list of cells. The terrain's own classifier is run on the whole list at
// once, which gives the same types as cell by cell; any other is asked cell by cell.
void classify_report_cells(const TerrainReportHooks &hooks, const int64_t *x, const int64_t *y, size_t count,
                           int64_t seed, BiomeType *out) {
    if (hooks.classify == get_biome_type) {
        classify_biome_types(x, y, count, seed, out);
        return;
    }
    for (size_t k = 0; k < count; ++k) out[k] = hooks.classify(x[k], y[k], seed).type;
}

std::string_view map_character(BiomeType type) {
    switch (type) {
    case BiomeType::GRASSLAND:
        return "G";
    case BiomeType::FOREST:
        return "F";
    case BiomeType::LAKE:
        return "L";
    case BiomeType::DESERT:
        return "D";
    }
    return "?";
}

} // namespace

DesertSearch find_desert(int64_t seed) { return find_desert(seed, TerrainReportHooks{}); }

void generate_biome_map(int64_t seed, int64_t width, int64_t height) {
    generate_biome_map(seed, width, height, TerrainReportHooks{});
}

DesertSearch find_desert(int64_t seed, const TerrainReportHooks &hooks) {
    print_report_line(hooks, "Searching for deserts with seed:", seed);

    // Each column of the scan is classified at once, then walked in scan order.
    constexpr int64_t column_length = 2 * SEARCH_RADIUS / SEARCH_STEP;
    constexpr int64_t block_side = 2 * NEIGHBOURHOOD_RADIUS + 1;
    int64_t positions = 0;
    int64_t finds = 0;
    Vec2i last_find;
    for (int64_t x = -SEARCH_RADIUS; x < SEARCH_RADIUS; x += SEARCH_STEP) {
        int64_t xs[column_length], ys[column_length];
        BiomeType types[column_length];
        for (int64_t n = 0; n < column_length; ++n) {
            xs[n] = x;
            ys[n] = -SEARCH_RADIUS + n * SEARCH_STEP;
        }
        classify_report_cells(hooks, xs, ys, column_length, seed, types);
        for (int64_t n = 0; n < column_length; ++n) {
            const int64_t y = ys[n];
            ++positions;
            if (types[n] != BiomeType::DESERT) continue;
            ++finds;
            last_find = {x, y};
            print_report_line(hooks, "Found desert at:", last_find);
            if (finds > DETAILED_FINDS) continue;
            // The block in the order dx outer, dy inner. The found cell is part of it, so
            // the count is at least 1.
            int64_t block_x[block_side * block_side], block_y[block_side * block_side];
            BiomeType block_types[block_side * block_side];
            for (int64_t dx = -NEIGHBOURHOOD_RADIUS, m = 0; dx <= NEIGHBOURHOOD_RADIUS; ++dx) {
                for (int64_t dy = -NEIGHBOURHOOD_RADIUS; dy <= NEIGHBOURHOOD_RADIUS; ++dy, ++m) {
                    block_x[m] = x + dx;
                    block_y[m] = y + dy;
                }
            }
            classify_report_cells(hooks, block_x, block_y, block_side * block_side, seed, block_types);
            int64_t desert_cells = 0;
            for (BiomeType type : block_types) desert_cells += type == BiomeType::DESERT;
            print_report_line(hooks, "  Desert size (in 7x7 area):", desert_cells, "out of", block_side * block_side);
        }
    }

    // Quotient first, then the product, both in f32: 1218 finds print as 12.179999.
    const float percentage = static_cast<float>(finds) / static_cast<float>(positions) * 100.0f;
    print_report_line(hooks, "Desert statistics:");
    print_report_line(hooks, "  Total positions checked:", positions);
    print_report_line(hooks, "  Desert tiles found:", finds);
    print_report_line(hooks, "  Desert percentage:", percentage, "%");

    if (finds > 0) return {last_find, true};
    print_report_line(hooks, "No desert found within search radius");
    return {{0, 0}, false};
}

void generate_biome_map(int64_t seed, int64_t width, int64_t height, const TerrainReportHooks &hooks) {
    const int64_t total = width * height;
    print_report_line(hooks, "Generating biome distribution map", width, "x", height);

    // A row is classified a stretch of columns at a time, then walked in order.
    constexpr int64_t stretch = 256;
    int64_t counts[4] = {0, 0, 0, 0}; // by BiomeType value
    for (int64_t i = 0; i < height; ++i) {
        const bool drawn_row = i % MAP_STRIDE == 0;
        for (int64_t start = 0; start < width; start += stretch) {
            const int64_t length = std::min(stretch, width - start);
            int64_t xs[stretch], ys[stretch];
            BiomeType types[stretch];
            for (int64_t n = 0; n < length; ++n) {
                // Integer halves truncate toward zero, so an odd width still centres on
                // column width / 2.
                xs[n] = (start + n - width / 2) * SEARCH_STEP;
                ys[n] = (i - height / 2) * SEARCH_STEP;
            }
            classify_report_cells(hooks, xs, ys, static_cast<size_t>(length), seed, types);
            for (int64_t n = 0; n < length; ++n) {
                const int64_t j = start + n;
                const auto index = static_cast<int64_t>(types[n]);
                if (index >= 0 && index < 4) ++counts[index];
                if (drawn_row && j % MAP_STRIDE == 0) write_text(hooks, map_character(types[n]));
            }
        }
        if (drawn_row) write_text(hooks, "\n");
    }

    print_report_line(hooks, "\nBiome Distribution:");
    print_report_line(hooks, "  Total area:", total, "tiles");
    for (BiomeType type : {BiomeType::GRASSLAND, BiomeType::FOREST, BiomeType::LAKE, BiomeType::DESERT}) {
        const int64_t count = counts[static_cast<int64_t>(type)];
        const float share = static_cast<float>(count) / static_cast<float>(total) * 100.0f;
        print_report_line(hooks, "  ", type, ":", count, "tiles (", share, "%)");
    }
}

} // namespace game
