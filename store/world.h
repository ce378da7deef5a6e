// The world store: the world's directory and seed, the chunks resident in memory keyed by
// chunk coordinates, the arithmetic between pixels, cells, chunks and local cells, the
// world's lock, and when each chunk's file is read and written (store/chunk_file.h holds
// the file format and the reader).
//
// A reference to a chunk or tile obtained here is valid only until the next chunk is
// inserted into or removed from `chunks`; copy what you need before the next get_chunk.
#pragma once

#include "base/math.h"
#include "store/atomic_file.h"
#include "store/chunk_file.h"
#include "store/chunk_writer.h"
#include "terrain/tiles.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace game {

// What the game knows of a chunk's file: the bytes it read from it or handed to the writer
// last, and while no write is in flight, who the file at the chunk's name is.
struct KnownFile {
    ChunkBytes bytes{};
    FileIdentity identity;        // when `write` is 0: the file as the game read or wrote it
    uint64_t write = 0;           // the write in flight with these bytes, 0 when it is done
    bool left = false;            // the chunk left memory while its write was in flight
    bool change = false;          // the write in flight holds a change of the player's
    bool in_kernel = false;       // and its temporary is written
    float waiting_seconds = 0.0f; // of frame time since a change's write was handed over, until then
};

// The world's directories, opened once when the world is locked (or at the first chunk file
// a test's world touches), and the lock file. Every chunk file is read and written through
// `chunks`, whatever happens to the path the world was reached by.
struct WorldDirs {
    FileDescriptor world;
    FileDescriptor chunks;
    FileDescriptor lock_file;
    FileIdentity chunks_identity; // the chunks directory, to tell whether its name still leads to it
    bool locked = false;
};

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
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    int64_t seed = 0;
    // The positions of the chunks holding a change of the player's that is neither in the
    // kernel's hands nor on the disk (its last write failed, a damaged file in its place could
    // not be moved aside, or its file cannot be read yet), resident or not. They are tried
    // again until a write succeeds. A chunk that equals its generated form is never here: it
    // is made again the same whenever its file is missing.
    std::unordered_set<Vec2i, Vec2iHash> unsaved_positions;
    // The contents of those of them that have left `chunks`: what the player changed comes
    // back from here, never from the older file.
    std::unordered_map<Vec2i, Chunk, Vec2iHash> unsaved_chunks;
    // Why the latest save of an unsaved chunk failed, for the warning on screen.
    std::string unsaved_problem;
    // The failure last said on standard error for each chunk, until it is saved: a retry that
    // fails the same way says nothing more.
    std::unordered_map<Vec2i, std::string, Vec2iHash> said_problems;
    // Changes whose write has waited longer than CHANGE_WAITING_SECONDS for its temporary (a
    // disk that does not answer), counted once a frame for the warning on screen.
    size_t changes_waiting = 0;
    // At the end of the game: the unsaved chunks had their last try.
    bool tried_at_exit = false;
    // Unsaved chunks whose write is in flight: once it is on the disk, a line says so.
    std::unordered_set<Vec2i, Vec2iHash> saved_after_all;
    // Damaged files that could not be moved aside: never written over, moved first.
    std::unordered_set<Vec2i, Vec2iHash> damaged_in_place;
    // Chunks whose file could not be read for a reason that says nothing about the file (too
    // many open files, no memory, an input/output error), resident or unsaved, and why
    // ("cannot be opened (Too many open files)"). Such a chunk plays as generated; its file is
    // neither moved nor written over, and is read again once a second. Whatever the player
    // changed meanwhile (where the chunk differs from its generated form) is then put onto
    // the file's chunk.
    std::unordered_map<Vec2i, std::string, Vec2iHash> unread_files;
    // The files of the resident chunks, and of any chunk whose write is in flight. A save of
    // a chunk whose file still holds its bytes writes nothing: only this game writes the files
    // while it holds the world's lock, and the file's identity shows whether anything else did.
    std::unordered_map<Vec2i, KnownFile, Vec2iHash> known_files;
    float retry_timer = 0.0f; // seconds until the unsaved chunks are tried again
    uint64_t last_write = 0;  // the id of the latest chunk write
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
// Replaces the tile at a cell and saves its chunk at once (may bring the chunk in first, which
// may read its file); a failed write keeps the chunk unsaved and retried, never lost.
void set_tile(World &world, Tile tile, Vec2i cell);

// "<data_path>/chunks/x_y.chunk" for the chunk at `pos`.
std::string get_chunk_path(const World &world, Vec2i pos);
// Replaces the chunk's file, unless the file at its name is still the one the game read or
// wrote and holds exactly its bytes. The bytes are handed whole to the writer's threads, which
// write the temporary at once, sync it, rename it over the file and sync the directory, so that
// the file reaches its name only whole and on the disk; without them the same steps run at
// once. With the threads it never waits for the disk. A failed write of a chunk that differs
// from its generated form (a change of the player's) marks it unsaved (kept and retried, shown
// on screen) and says so once for each reason on standard error; a chunk equal to its generated
// form is never kept as unsaved. Never writes into a chunks directory that its name no longer
// leads to, nor over a file that could not be read.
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
// Takes in the writes the writer thread has finished (a failed one marks its chunk unsaved);
// counts `elapsed` seconds down and, once a second, reads again the files that could not be
// read and tries every unsaved chunk again. Never waits for the disk.
void retry_unsaved_chunks(World &world, float elapsed);
// Reads again the files that could not be read, and tries every unsaved chunk once now;
// returns the files that still lack the changes in their chunk (one whose write is in
// flight is in the kernel's hands, not among them).
std::vector<std::string> save_unsaved_chunks(World &world);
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
