// Console tools for judging the biome generator without walking the world: a desert
// search around the origin and a coarse character map with each biome's share.
#pragma once

#include "game/math.h"

#include <cstdint>

namespace game {

struct DesertSearch {
    Vec2i position; // the last find in scan order, or (0, 0)
    bool found = false;
};

DesertSearch find_desert(int64_t seed);
void generate_biome_map(int64_t seed, int64_t width, int64_t height);

} // namespace game
