// A world's directories: made where missing, locked against other games and against programs
// beside the game, and opened once when the world is locked (or at the first chunk file a
// test's world touches), so that every chunk file is read and written through them, whatever
// happens to the path the world was reached by.
#pragma once

#include "store/atomic_file.h"

#include <string>
#include <vector>

namespace game {

struct World;

struct WorldDirs {
    FileDescriptor world;
    FileDescriptor chunks;
    FileDescriptor lock_file;
    FileIdentity chunks_identity; // the chunks directory, to tell whether its name still leads to it
    bool locked = false;
};

// Makes the world's directory (printing "Data dir: ... does not exist" when it is missing)
// and its chunks directory where they are missing. One that cannot be made is not reported
// here: save_world, at start-up, stops the game when the world has no directory.
void make_missing_world_dirs(const World &world);
// The world's lock file, in its directory.
std::string get_world_lock_path(const World &world);
// Takes exclusive kernel locks on the world's directory and its chunks directory (which no
// deleted, moved or replaced file can undo, and which every path to the same directory
// shares, a read-only mount of it too) and on its lock file `world.lock` (made if missing, and
// skipped on a disk that refuses to make it), which older games lock. Held until unlock_world
// or the end of the process, however it ends. Then finishes or removes what a killed game's
// writes left in the chunks directory. Returns "" when the world is this game's, or why not,
// with `advice` (when given) set to what the player can do about it: the world is open in
// another game, or the lock file is no regular file or cannot be used. A refused game opens
// nothing of the world but what it locks, and touches no file. A missing world directory is
// not reported here: save_world stops the game for it.
std::string lock_world(World &world, std::string *advice = nullptr);
// For programs beside the game (vandrel-terrain): a shared kernel lock on the directory
// `dir`, and on its parent when `dir` is a world's "chunks" directory, which conflicts with
// the locks of a game playing that world but not with another such program. Returns "" and
// the descriptors that hold the locks (closing them releases them), or why not.
std::string lock_directory_against_games(const std::string &dir, std::vector<FileDescriptor> &held);
// Whether a game holds the lock of the world in `world_dir` now. Touches nothing.
bool is_world_played(const std::string &world_dir);
// Whether the directory `dir`, or one above it, is a world's directory: it holds a world.lock
// or a chunks directory. Sets `world_dir` (when given) to that directory, resolved. A
// directory that does not exist is in no world. Touches nothing.
bool is_inside_a_world(const std::string &dir, std::string *world_dir = nullptr);
// Releases what lock_world took, after waiting for every write in flight as
// stop_chunk_writer does.
void unlock_world(World &world);
// Opens the world's directory and its chunks directory where they are not open yet (a world
// that was never locked: a test's, a tool's), locking a chunks directory made after the world
// was locked. Returns 0 or the errno.
int open_world_dirs(World &world);
// "<data_path>/chunks". Touches nothing.
std::string get_chunks_dir(const World &world);

} // namespace game
