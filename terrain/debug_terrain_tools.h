// Console tools for judging the biome generator without walking the world: a desert
// search around the origin and a coarse character map with each biome's share.
#pragma once

#include "terrain/math.h"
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

DesertSearch find_desert(int64_t seed);
void generate_biome_map(int64_t seed, int64_t width, int64_t height);

DesertSearch find_desert(int64_t seed, const TerrainReportHooks &hooks);
void generate_biome_map(int64_t seed, int64_t width, int64_t height, const TerrainReportHooks &hooks);

} // namespace game
