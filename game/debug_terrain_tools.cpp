// STUB: replaced by the terrain reports.
#include "game/debug_terrain_tools.h"
namespace game {
DesertSearch find_desert(int64_t) { return {}; }
void generate_biome_map(int64_t, int64_t, int64_t) {}
}
