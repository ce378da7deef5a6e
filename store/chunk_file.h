// Chunk files: the 23572-byte little-endian format, the names the game gives them, the one
// reader with its verdict on what a file is good for, and the rules for setting aside a file
// that cannot be used. Knows nothing of the world store, only of files and chunks.
#pragma once

#include "base/math.h"
#include "store/atomic_file.h"
#include "terrain/tiles.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace game {

// Bytes of one tile record in a chunk file; the packed Tile has the same size (not the same
// bytes: the file is little-endian on every host).
constexpr size_t TILE_RECORD_SIZE = 23;
static_assert(sizeof(Tile) == TILE_RECORD_SIZE);
// Bytes of one chunk file: position (16), 1024 tile records, biome id (4).
constexpr size_t CHUNK_FILE_SIZE = 16 + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE + 4;
static_assert(CHUNK_FILE_SIZE == 23572);

// A chunk file's bytes.
using ChunkBytes = std::array<uint8_t, CHUNK_FILE_SIZE>;

// "x_y.chunk", the file name the game gives the chunk at `position`.
std::string get_chunk_file_name(Vec2i position);
// Whether `name` (no directory part) is the file name the game gives some chunk, "x_y.chunk";
// sets `position` to that chunk when it is.
bool parse_chunk_file_name(std::string_view name, Vec2i &position);
// parse_chunk_file_name without the position.
bool is_chunk_file_name(std::string_view name);
// The chunk's 23572-byte file bytes, little-endian, field by field.
void encode_chunk(const Chunk &chunk, std::span<uint8_t, CHUNK_FILE_SIZE> out);
// The chunk that a file's bytes hold, every value taken as stored.
void decode_chunk(std::span<const uint8_t, CHUNK_FILE_SIZE> in, Chunk &chunk);
// Why a decoded chunk cannot be one the game wrote: a tile that matches no catalogue tile,
// or a biome id outside the catalogue ("holds ..."); "" when it could be. Touches nothing.
std::string find_impossible_contents(const Chunk &chunk);

// What the file in a chunk's place is good for. Only its kind or its contents make a file
// unusable (is_unusable); one that cannot be read says nothing about what it holds.
enum class ChunkFileVerdict {
    WHOLE,       // the first CHUNK_FILE_SIZE bytes are there and hold the expected chunk
    MISSING,     // no file at the path (or some directory on the way is a file)
    NOT_REGULAR, // a directory, FIFO, device, socket or a loop of links: it holds no chunk
    UNREADABLE,  // it cannot be opened or read now (`error`: too many open files, no memory,
                 // an input/output error, no permission...)
    SHORT,       // it holds fewer than CHUNK_FILE_SIZE bytes (`bytes_read`)
    MISNAMED,    // it holds another chunk than the one its name says (`stored_position`)
    IMPOSSIBLE,  // it holds what the game never writes (`impossible` says what)
};
// Whether the verdict is on the file itself, which then holds no chunk of the game's.
bool is_unusable(ChunkFileVerdict verdict);

// One read of a chunk file: its first bytes and the verdict on them.
struct ChunkFileRead {
    ChunkFileVerdict verdict = ChunkFileVerdict::MISSING;
    ChunkBytes bytes{}; // the file's first bytes_read bytes
    size_t bytes_read = 0;
    int64_t file_size = 0;  // the size on disk, for a regular file
    mode_t mode = 0;        // the file's type, once it could be opened
    int error = 0;          // the errno, for MISSING and UNREADABLE
    Vec2i stored_position;  // the position the file holds, for WHOLE, MISNAMED and IMPOSSIBLE
    std::string impossible; // for IMPOSSIBLE, as find_impossible_contents says it
    FileIdentity identity;  // of the regular file that was read
};

// The one reader of chunk files: reads no more than the first CHUNK_FILE_SIZE bytes of the
// file `name` in the directory `dir_fd` (or of the path `name`, with AT_FDCWD), never blocks
// (a FIFO or device is judged by its type, not read) and judges them; `expected` is the chunk
// the file's name gives, when it gives one. Changes nothing.
ChunkFileRead read_chunk_file(int dir_fd, const std::string &name, std::optional<Vec2i> expected);

// The verdict of read_chunk_file on the first `read.bytes_read` bytes of `read.bytes`, however
// they were come by (a world file holds chunk files too): SHORT, MISNAMED, IMPOSSIBLE or WHOLE,
// with `stored_position` and `impossible` set as read_chunk_file sets them. Touches nothing.
void judge_chunk_file_bytes(ChunkFileRead &read, std::optional<Vec2i> expected);

// One line on standard error: the only way a file problem reaches the player, since the
// game goes on with the chunk in memory either way.
void report_file_problem(const std::string &line);

// The game's words for what is wrong with a file it cannot use or read ("is not a regular
// file", "holds 0 of 23572 bytes", "cannot be opened (Too many open files)", ...); "" for a
// whole or missing file.
std::string describe_unusable(const ChunkFileRead &read);
// Renames `name` in the directory `dir_fd` to the first free name of name.damaged,
// name.damaged-2, ...; never replaces an earlier damaged file. Only the game's main thread
// makes such names. Returns 0 and sets `moved_to` (a name in the directory), or an errno.
int move_aside(int dir_fd, const std::string &name, std::string &moved_to);
// Moves an unusable file out of the way so that the regenerated chunk does not overwrite it,
// with one line on standard error either way, naming the file as `dir_path`/`name`. Nothing
// is synced: the next chunk file renamed into the directory is followed by a sync of it, which
// puts the move on the disk first. Returns whether the chunk may be written in its place now.
bool set_aside_unusable_file(int dir_fd, const std::string &dir_path, const std::string &name,
                             const std::string &problem);

} // namespace game
