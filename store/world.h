// The world store: the world's directory and seed, the chunks resident in memory keyed by
// chunk coordinates, the arithmetic between pixels, cells, chunks and local cells, the
// world's lock, and when each chunk's file is read and written (store/chunk_file.h holds
// the file format and the reader).
//
// A reference to a chunk or tile obtained here is valid only until the next chunk is
// inserted into or removed from `chunks`; copy what you need before the next get_chunk.
#pragma once

#include "base/math.h"
#include "store/chunk_file.h"
#include "terrain/tiles.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace game {

struct World {
    std::string data_path; // "data/worlds/<name>"
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    int64_t seed = 0;
    // The positions of the chunks holding a change of the player's that their file lacks
    // (its last write failed, or a damaged file in its place could not be moved aside),
    // resident or not. They are tried again until a write succeeds. A chunk that equals its
    // generated form is never here: it is made again the same whenever its file is missing.
    std::unordered_set<Vec2i, Vec2iHash> unsaved_positions;
    // The contents of those of them that have left `chunks`: what the player changed comes
    // back from here, never from the older file.
    std::unordered_map<Vec2i, Chunk, Vec2iHash> unsaved_chunks;
    // Why the latest save of an unsaved chunk failed, for the warning on screen.
    std::string unsaved_problem;
    // Damaged files that could not be moved aside: never written over, moved first.
    std::unordered_set<Vec2i, Vec2iHash> damaged_in_place;
    // The bytes that the resident chunks' files hold, where known: a save of a chunk whose
    // file already holds its bytes writes nothing. Only this game writes the files while it
    // holds the world's lock, so what it read or wrote stays true.
    std::unordered_map<Vec2i, ChunkBytes, Vec2iHash> known_bytes;
    float retry_timer = 0.0f; // seconds until the unsaved chunks are tried again
    int lock_fd = -1;         // the open lock file (or directory) while the world is locked
};

// How often unsaved chunks are tried again while the game runs.
constexpr float UNSAVED_RETRY_SECONDS = 1.0f;

// A world under data/worlds/<name> with no resident chunk; makes the world and chunks
// directories if missing (printing "Data dir: ... does not exist" for the first). Touches no
// file: lock_world comes next.
World create_world(const std::string &name, int64_t seed);
// The world's lock file, in its directory.
std::string get_world_lock_path(const World &world);
// Takes an exclusive kernel lock on the world's lock file (made if missing; on a disk that
// refuses to make it, the world's directory itself is locked), held until unlock_world or
// the end of the process, however it ends. Then removes the temporaries that a killed run
// left in the chunks directory. Returns "" when the world is this game's, or why not: the
// world is open in another game, or the lock file cannot be used; then no file is touched.
// A missing world directory is not reported here: save_world stops the game for it.
std::string lock_world(World &world);
// Releases the lock that lock_world took.
void unlock_world(World &world);

// The resident chunk at `pos`; on a miss brings it in (an unsaved copy, its file, or
// generated and written), which invalidates every chunk and tile reference.
Chunk &get_chunk(World &world, Vec2i pos);
// get_chunk for the chunk that holds the cell `pos` (whole numbers as floats).
Chunk &get_chunk_from_world_pos(World &world, Vector2 pos);
// The chunk that holds the cell: floor(cell / 32) on each axis. Touches nothing.
Vec2i world_pos_to_chunk_pos(Vector2 pos);
// The chunk that holds the cell, in integers: exact for every cell, where the float path
// above is exact only within 2^24 cells. Touches nothing.
Vec2i get_cell_chunk_pos(Vec2i cell);
// The cell's place inside its chunk, each component 0..31. Touches nothing.
Vec2i get_local_chunk_pos(Vec2i cell);
// The tile at a cell; may bring its chunk in as get_chunk does. Writing through the
// reference changes the chunk in memory only, and no file: change tiles with set_tile.
Tile &get_world_tile(World &world, Vec2i cell);
// The tile at a local position (0..31 each) of a chunk in hand.
Tile &get_chunk_tile(Chunk &chunk, Vec2i local);
// Replaces a tile of a chunk in hand; writes no file (set_tile does).
void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i local);
// Replaces the tile at a cell and writes its chunk's file at once (may bring the chunk in
// first); a failed write keeps the chunk unsaved and retried, never lost.
void set_tile(World &world, Tile tile, Vec2i cell);

// "<data_path>/chunks/x_y.chunk" for the chunk at `pos`.
std::string get_chunk_path(const World &world, Vec2i pos);
// Replaces the chunk's file atomically, unless the file already holds exactly its bytes. A
// chunk that differs from its generated form holds a change of the player's: its file is
// synced to the disk, and a failed write marks it unsaved (kept and retried, shown on screen)
// and says so once on standard error. A chunk equal to its generated form is written but
// not synced, and never kept as unsaved.
void save_chunk(const Chunk &chunk, World &world);
// Reads the chunk's file; a missing one is generated and written, an unusable one (short,
// unreadable, not a regular file, holding another position, or holding what the game never
// writes) is set aside first.
Chunk load_chunk(Vec2i position, World &world);
// Writes every resident chunk. Ends the process with status 1 when the world's directory
// is missing ("World has invalid data_path", then the path and the reason).
void save_world(World &world);
// Saves a resident chunk (which writes nothing when its file holds it) and drops it; an
// unsaved one is kept in memory until it is saved. Does nothing for a chunk that is not
// resident.
void unload_chunk(Vec2i position, World &world);
// Counts `elapsed` seconds down and, once a second, tries every unsaved chunk again.
void retry_unsaved_chunks(World &world, float elapsed);
// Tries every unsaved chunk once now; returns the files that still lack the changes in their
// chunk.
std::vector<std::string> save_unsaved_chunks(World &world);

} // namespace game
