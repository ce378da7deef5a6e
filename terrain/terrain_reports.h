// Console tools for judging the biome generator without walking the world: a desert
// search around the origin and a coarse character map with each biome's share.
#pragma once

#include "base/math.h"
#include "terrain/terrain.h"

#include <cstdint>
#include <string_view>

namespace game {

struct DesertSearch {
    Vec2i position; // the last find in scan order, or (0, 0)
    bool found = false;
};

// Where a report's text goes and how it classifies a cell. The defaults are what the
// Space key uses: standard output, flushed after every print, and the terrain's own
// classification. Tests and tools pass their own to collect the text or fake a world.
struct TerrainReportHooks {
    Biome (*classify)(int64_t x, int64_t y, int64_t seed) = get_biome_type;
    // nullptr: standard output, flushed at once. Called once per print, each map
    // character on its own.
    void (*write)(void *context, std::string_view text) = nullptr;
    void *context = nullptr;
};

// Samples every 20th cell from -1000 to 999 on both axes (x outer, y inner) for desert and
// prints each find, the size of the desert in the 7 x 7 block around each of the first
// five, then how many cells were sampled and found; returns the last find in that order.
// Reads no chunk and no file; writes only its lines (to standard output, flushed).
DesertSearch find_desert(int64_t seed);
// Classifies width x height cells 20 apart around the origin, prints every fifth row and
// column of them as a character map (G, F, L, D), then each biome's share of all of them.
// Reads no chunk and no file.
void generate_biome_map(int64_t seed, int64_t width, int64_t height);

// The same reports with their text sent to `hooks.write` and cells classified by
// `hooks.classify`.
DesertSearch find_desert(int64_t seed, const TerrainReportHooks &hooks);
void generate_biome_map(int64_t seed, int64_t width, int64_t height, const TerrainReportHooks &hooks);

} // namespace game
