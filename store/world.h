// The world store: the world record with the chunks resident in memory keyed by chunk
// coordinates and one record of what it knows of each chunk (store/chunk_record.h), and the
// operations on them: when each chunk's file is read and written, what a failed write keeps,
// the retries and the end of the game's saves. Beside it: the world's directories and lock
// (world_dirs.h), the arithmetic of cells and chunks (chunk_coordinates.h), the disk layout's
// names (world_layout.h), and the file format with its reader (chunk_file.h).
//
// A reference to a chunk or tile obtained here is valid only until the next chunk is
// inserted into or removed from `chunks`; copy what you need before the next get_chunk.
#pragma once

#include "base/math.h"
#include "store/atomic_file.h"
#include "store/chunk_coordinates.h"
#include "store/chunk_file.h"
#include "store/chunk_record.h"
#include "store/chunk_writer.h"
#include "store/world_dirs.h"
#include "store/world_layout.h"
#include "terrain/tiles.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace game {

// Told of every chunk file the game reads and writes, for a recording of the game (the game's
// recorder): the bytes read (a file's first CHUNK_FILE_SIZE at most, `longer` when the file
// holds more) whenever the file is a regular one with something in it, and the bytes of every
// file written, once they are in its place. `opening` comes just before the game looks for a
// chunk's file in the chunks directory (`chunks_fd`), so that a replay can put the file there
// that its recorded game found. Called on the main thread, inside the read or save.
struct ChunkFileTap {
    void (*read)(void *context, Vec2i position, std::span<const uint8_t> bytes, bool longer) = nullptr;
    void (*written)(void *context, Vec2i position, std::span<const uint8_t> bytes) = nullptr;
    void (*opening)(void *context, int chunks_fd, Vec2i position) = nullptr;
    void *context = nullptr;
};

struct World {
    std::string data_path; // "data/worlds/<name>"
    // Exactly the resident chunks.
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    int64_t seed = 0;
    // What the store knows of each chunk it holds: resident, unsaved, with a write in flight,
    // or with a file it could not read; one record a chunk, dropped once none of these holds.
    std::unordered_map<Vec2i, ChunkRecord, Vec2iHash> records;
    float retry_timer = 0.0f; // seconds until the unsaved chunks are tried again
    // At the end of the game: the unsaved chunks had their last try.
    bool tried_at_exit = false;
    uint64_t last_write = 0;   // the id of the latest chunk write
    uint64_t last_failure = 0; // the order of the latest failed save
    WorldDirs dirs;
    ChunkFileTap file_tap;
    // The writer thread, once started; without it a save runs the durable step at once.
    // Destroyed before `dirs`, whose descriptors its writes use.
    std::unique_ptr<ChunkWriter> writer;
};

// How often unsaved chunks, and files that could not be read, are tried again.
constexpr float UNSAVED_RETRY_SECONDS = 1.0f;
// A change whose temporary is not written this long after its frame (seconds of frame time)
// shows as not saved: the disk does not answer.
constexpr float CHANGE_WAITING_SECONDS = 1.0f;

// A world under data/worlds/<name> with no resident chunk; makes the world and chunks
// directories if missing (printing "Data dir: ... does not exist" for the first). Touches no
// file: lock_world comes next.
World create_world(const std::string &name, int64_t seed);
// Starts the world's writer threads (where the game has threads): from now on a save hands
// the chunk's bytes to them, so that no frame waits for the disk.
void start_chunk_writer(World &world);
// Waits until every write in flight has reached the disk or failed, takes them in (a failed
// one marks its chunk unsaved), and ends the writer thread: saves run the durable step at
// once again.
void stop_chunk_writer(World &world);
// For tests: where the writer's threads stop taking the writes handed to them.
void hold_chunk_writer(World &world, WriterHold hold);

// The resident chunk at `pos`; on a miss brings it in (an unsaved copy, its file, or
// generated and written), which invalidates every chunk and tile reference.
Chunk &get_chunk(World &world, Vec2i pos);
// get_chunk for the chunk that holds the cell `pos` (whole numbers as floats).
Chunk &get_chunk_from_world_pos(World &world, Vector2 pos);
// The tile at a cell; may bring its chunk in as get_chunk does. Writing through the
// reference changes the chunk in memory only, and no file, and the store does not take it for
// the player's: change tiles with set_tile.
Tile &get_world_tile(World &world, Vec2i cell);
// Replaces the tile at a cell, notes the cell as the player's (a cell set back to the tile it
// held before is no change any more), and saves its chunk at once (may bring the chunk in
// first, which may read its file); a failed write keeps the chunk unsaved and retried, never
// lost.
void set_tile(World &world, Tile tile, Vec2i cell);

// "<data_path>/chunks/x_y.chunk" for the chunk at `pos`.
std::string get_chunk_path(const World &world, Vec2i pos);
// Replaces the chunk's file, unless the file at its name is still the one the game read or
// wrote and holds exactly its bytes. The bytes are handed whole to the writer's threads, which
// write the temporary at once, sync it, rename it over the file and sync the directory, so that
// the file reaches its name only whole and on the disk; without them the same steps run at
// once. With the threads it never waits for the disk. A failed write of a chunk that may hold
// a change of the player's (holds_change: a cell set_tile changed, or tiles the store did not
// generate, such as a chunk read from its file or one handed over from elsewhere) marks it
// unsaved (kept and retried, shown on screen) and says so once for each reason on standard
// error; a chunk the store generated and the player left as it was is never kept as unsaved.
// Never writes into a chunks directory that its name no longer leads to, nor over a file that
// could not be read.
void save_chunk(const Chunk &chunk, World &world);
// Brings a chunk in: the bytes of its write in flight, or its file; a missing one is
// generated and written, an unusable one (short, not a regular file, holding another position
// or what the game never writes) set aside first. A file that cannot be read now is left as
// it is and the chunk plays as generated until it can be read.
Chunk load_chunk(Vec2i position, World &world);
// Writes every resident chunk. Ends the process with status 1 when the world's directory
// is missing ("World has invalid data_path", then the path and the reason).
void save_world(World &world);
// Saves a resident chunk (which writes nothing when its file holds it) and drops it; an
// unsaved one is kept in memory until it is saved. Does nothing for a chunk that is not
// resident.
void unload_chunk(Vec2i position, World &world);
// The store's part of every frame: takes in the writes the writer thread has finished (a
// failed one marks its chunk unsaved), counts `elapsed` seconds of frame time for the changes
// whose temporary is not written yet, and once a second reads again the files that could not
// be read and tries every unsaved chunk again. Never waits for the disk.
void take_in_writes_and_retry(World &world, float elapsed);
// Reads again the files that could not be read, and tries every unsaved chunk once now;
// returns the files that still lack the changes in their chunk (one whose write is in
// flight is in the kernel's hands, not among them).
std::vector<std::string> save_unsaved_chunks(World &world);
// What the warning on screen counts: the chunks whose file lacks a change of the player's,
// with the latest reason, and the changes whose write has waited longer than
// CHANGE_WAITING_SECONDS of frame time for its temporary (a disk that does not answer).
// Touches nothing.
struct UnsavedChanges {
    size_t unsaved = 0;
    std::string problem;
    size_t waiting = 0;
};
UnsavedChanges count_unsaved_changes(const World &world);
// The end of the game, in steps that never wait for the disk, so that the window can say what
// it waits for and a second close request can end the wait. First: saves every resident chunk
// (which writes only where the file is no longer the one the game wrote) and tries every
// unsaved chunk once more.
void begin_saving_before_exit(World &world);
// What the end of the game still waits for: `changes` (writes that hold a change of the
// player's) and `files` (every chunk file) on their way to the disk. Takes in the finished
// writes; once the writer is idle, an unsaved chunk gets its last try, once. Never waits.
struct ExitWait {
    bool finished = false; // nothing more is on its way
    size_t changes = 0;
    size_t files = 0;
};
ExitWait continue_saving_before_exit(World &world);
// Once finished: ends the writer, and returns the files that still lack the changes in their
// chunk.
std::vector<std::string> finish_saving_before_exit(World &world);
// A chunk file the game ended without, when it gave up waiting for the disk.
struct UnsavedAtExit {
    std::string path;
    bool in_kernel = false; // its temporary was written: the next start puts it in place if the disk keeps it
};
// Gives up waiting: the files that lack the changes in their chunk (unsaved, or on their way
// to the disk), and the writer's threads and the world's descriptors (its lock with them) left
// to the end of the process. Never waits.
std::vector<UnsavedAtExit> give_up_saving_before_exit(World &world);
// All of the above without a limit: saves every resident chunk whose file is no longer the
// one the game wrote, tries every unsaved chunk once more, and waits until every change is on
// the disk. Returns the files that still lack the changes in their chunk. Waits for the disk.
std::vector<std::string> save_before_exit(World &world);

} // namespace game
