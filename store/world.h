// The world store: the world's directory and seed, the chunks resident in memory keyed by
// chunk coordinates, the arithmetic between pixels, cells, chunks and local cells, and the
// chunk files on disk.
//
// A reference to a chunk or tile obtained here is valid only until the next chunk is
// inserted into or removed from `chunks`; copy what you need before the next get_chunk.
#pragma once

#include "terrain/math.h"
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
    // Chunks whose file lacks their latest contents (its last write failed, or a damaged file
    // in its place could not be moved aside), resident or not. They are tried again until a
    // write succeeds.
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    // The contents of the unsaved chunks that have left `chunks`: what the player changed
    // comes back from here, never from the older file.
    std::unordered_map<Vec2i, Chunk, Vec2iHash> unsaved_chunks;
    // Damaged files that could not be moved aside: never written over, moved first.
    std::unordered_set<Vec2i, Vec2iHash> damaged_in_place;
    float retry_timer = 0.0f; // seconds until the unsaved chunks are tried again
};

// How often unsaved chunks are tried again while the game runs.
constexpr float UNSAVED_RETRY_SECONDS = 1.0f;

// Bytes of one tile record in a chunk file; the packed Tile has the same size (not the same
// bytes: the file is little-endian on every host).
constexpr size_t TILE_RECORD_SIZE = 23;
static_assert(sizeof(Tile) == TILE_RECORD_SIZE);
// Bytes of one chunk file: position (16), 1024 tile records, biome id (4).
constexpr size_t CHUNK_FILE_SIZE = 16 + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE + 4;
static_assert(CHUNK_FILE_SIZE == 23572);

// A world under data/worlds/<name> with no resident chunk; makes the world and chunks
// directories if missing (printing "Data dir: ... does not exist" for the first) and removes
// temporaries a killed run left there. Writes no chunk file.
World create_world(const std::string &name, int64_t seed);

// The resident chunk at `pos`; on a miss brings it in (an unsaved copy, its file, or
// generated and written), which invalidates every chunk and tile reference.
Chunk &get_chunk(World &world, Vec2i pos);
// get_chunk for the chunk that holds the cell `pos` (whole numbers as floats).
Chunk &get_chunk_from_world_pos(World &world, Vector2 pos);
// The chunk that holds the cell: floor(cell / 32) on each axis. Touches nothing.
Vec2i world_pos_to_chunk_pos(Vector2 pos);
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
// Whether `name` (no directory part) is the file name the game gives some chunk, "x_y.chunk";
// sets `position` to that chunk when it is.
bool parse_chunk_file_name(std::string_view name, Vec2i &position);
// The chunk's 23572-byte file image, little-endian, field by field.
void encode_chunk(const Chunk &chunk, std::span<uint8_t, CHUNK_FILE_SIZE> out);
// The chunk a file image holds, every value taken as stored.
void decode_chunk(std::span<const uint8_t, CHUNK_FILE_SIZE> in, Chunk &chunk);

// What the file in a chunk's place is good for.
enum class ChunkFileVerdict {
    WHOLE,       // the first CHUNK_FILE_SIZE bytes are there and hold the expected chunk
    MISSING,     // no file at the path (or some directory on the way is a file)
    NOT_REGULAR, // a directory, FIFO, device or socket: it holds no chunk
    UNREADABLE,  // it cannot be opened or read (`error`)
    SHORT,       // it holds fewer than CHUNK_FILE_SIZE bytes (`bytes_read`)
    MISNAMED,    // it holds another chunk than the one its name says (`stored_position`)
};

// One read of a chunk file: its first bytes and the verdict on them.
struct ChunkFileRead {
    ChunkFileVerdict verdict = ChunkFileVerdict::MISSING;
    std::array<uint8_t, CHUNK_FILE_SIZE> image{}; // the file's first bytes_read bytes
    size_t bytes_read = 0;
    int64_t file_size = 0; // the size on disk, for a regular file
    mode_t mode = 0;       // the file's type, once it could be opened
    int error = 0;         // the errno, for MISSING and UNREADABLE
    Vec2i stored_position; // the position the file holds, for WHOLE and MISNAMED
};

// The one reader of chunk files: reads no more than the first CHUNK_FILE_SIZE bytes of the
// file at `path`, never blocks (a FIFO or device is judged by its type, not read) and judges
// them; `expected` is the chunk the file's name gives, when it gives one. Changes nothing.
ChunkFileRead read_chunk_file(const std::string &path, std::optional<Vec2i> expected);
// Replaces the chunk's file atomically; on failure marks the chunk unsaved (kept and retried)
// and says so once on standard error.
void save_chunk(const Chunk &chunk, World &world);
// Reads the chunk's file; a missing one is generated and written, an unusable one (short,
// unreadable, not a regular file, or holding another position) is set aside first.
Chunk load_chunk(Vec2i position, World &world);
// Writes every resident chunk. Ends the process with status 1 when the world's directory
// is missing ("World has invalid data_path", then the path and the reason).
void save_world(World &world);
// Writes a resident chunk and drops it; an unsaved one is kept in memory until it is saved.
// Does nothing for a chunk that is not resident.
void unload_chunk(Vec2i position, World &world);
// Counts `elapsed` seconds down and, once a second, tries every unsaved chunk again.
void retry_unsaved_chunks(World &world, float elapsed);
// Tries every unsaved chunk once now; returns the files that still lack their chunk.
std::vector<std::string> save_unsaved_chunks(World &world);

} // namespace game
