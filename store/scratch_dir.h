// Directories for the game's passing work, outside the worlds: a replay's world, a world file
// on its way into data/worlds. Each is made under a hidden name and locked at once, so that
// another run never takes one in use for what a killed run left; such leftovers are removed by
// the next run. In a browser the page's memory holds them and nothing else uses it: no locks.
#pragma once

#include "store/atomic_file.h"

#include <string>
#include <string_view>

namespace game {

// The random characters mkdtemp puts at the end of a scratch directory's name.
constexpr size_t SCRATCH_RANDOM_CHARS = 6;

// A scratch directory, locked for as long as this record holds `lock`.
struct ScratchDir {
    std::string path;
    FileDescriptor lock;
};

// Makes the empty directory `parent`/.`prefix`XXXXXX (mode 0700) and locks it. Returns "" or
// why not.
std::string make_scratch_dir(const std::string &parent, std::string_view prefix, ScratchDir &scratch);
// Removes the directories in `parent` whose names `is_leftover` accepts, that this user owns
// and that no process holds locked: what killed runs left. Never follows a link.
void remove_stale_scratch_dirs(const std::string &parent, bool (*is_leftover)(std::string_view name));
// Removes the directory and everything in it, never through a link or onto another disk.
void remove_tree(const std::string &path);

} // namespace game
