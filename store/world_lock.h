// The world's directories, opened once when the world is locked against other games (or at the
// first chunk file a test's world touches): every chunk file is read and written through them,
// whatever happens to the path the world was reached by.
#pragma once

#include "store/atomic_file.h"

#include <string>

namespace game {

struct World;

struct WorldDirs {
    FileDescriptor world;
    FileDescriptor chunks;
    FileDescriptor lock_file;
    FileIdentity chunks_identity; // the chunks directory, to tell whether its name still leads to it
    bool locked = false;
};

// Opens the world's directory and its chunks directory where they are not open yet (a world
// that was never locked: a test's, a tool's), locking a chunks directory made after the world
// was locked. Returns 0 or the errno.
int open_world_dirs(World &world);
// "<data_path>/chunks". Touches nothing.
std::string get_chunks_dir(const World &world);

} // namespace game
