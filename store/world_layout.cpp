// The paths that the world's disk layout makes of its names.
#include "store/world_layout.h"

namespace game {

std::string get_world_dir(std::string_view name) { return get_world_file(WORLDS_DIR, name); }

std::string get_world_file(const std::string &world_dir, std::string_view name) {
    std::string path = world_dir;
    path += '/';
    path += name;
    return path;
}

} // namespace game
