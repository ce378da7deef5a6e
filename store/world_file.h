// A world file (.vworld): a whole world in one file the player can keep, mail or open in a
// browser: its name, its seed and every chunk file, in the checksummed blocks of
// base/block_file.h. Its one writer (export_world: the world as the game would play it) and
// its one reader, which checks every entry before anything is written, and the import that
// makes a new world from it, whole or not at all.
//
// Layout, varints unsigned LEB128, strings a varint length and their bytes:
//   8 bytes  WORLD_FILE_MAGIC
//   4 bytes  WORLD_FILE_VERSION, little-endian
//   blocks, each: kind (1 byte), payload length (varint, at most MAX_WORLD_FILE_BLOCK_BYTES),
//            payload, checksum (4 bytes)
// Blocks:
//   WORLD (first, once)  the game's version, the world's name, the count of FILE blocks that
//                        follow (varint, 1 to MAX_WORLD_FILE_CHUNKS + 1)
//   FILE (that many)     a file of the world's directory: its name (a string), then its bytes.
//                        First the seed file ("seed": the seed in signed decimal and a newline),
//                        then chunk files ("x_y.chunk", as chunks/ names them: CHUNK_FILE_SIZE
//                        bytes each, the chunk its name gives), each once, by position
// Nothing follows the last FILE block.
#pragma once

#include "base/block_file.h"
#include "base/math.h"
#include "store/chunk_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace game {

inline constexpr std::string_view WORLD_FILE_MAGIC = "VWLD\r\n\x1a\n";
// One up whenever the layout above changes.
constexpr uint32_t WORLD_FILE_VERSION = 1;
// The most chunk files a world file holds, and so the most an import writes: a region of
// 100 x 100 chunks (3200 x 3200 cells), 236 MB of chunk files.
constexpr size_t MAX_WORLD_FILE_CHUNKS = 10000;
// A world file larger than this is refused unread.
constexpr size_t MAX_WORLD_FILE_BYTES = size_t{256} << 20;
// The most a FILE block holds: a name and a chunk file.
constexpr size_t MAX_WORLD_FILE_BLOCK_BYTES = 1u << 16;
inline constexpr std::string_view TOO_LARGE_WORLD_FILE = "it is larger than any world file the game makes";
// How the game names the world files it suggests ("mine.vworld").
inline constexpr std::string_view WORLD_FILE_SUFFIX = ".vworld";

enum class WorldFileBlock : uint8_t {
    WORLD = 1,
    FILE = 2,
};

// One chunk file of a world file: its position and its bytes, a view into the bytes read.
struct WorldFileChunk {
    Vec2i position;
    std::span<const uint8_t> bytes;
};

// A world file as read: the chunk files stay in the bytes it was read from.
struct WorldFile {
    std::string game_version;
    std::string world_name;
    int64_t seed = 0;
    std::vector<WorldFileChunk> chunks; // in the file's order, each position once
};

// The bytes of a world file: the seed file's entry, then the chunk files (each
// CHUNK_FILE_SIZE bytes, in the order given). Touches nothing.
std::string encode_world_file(std::string_view game_version, std::string_view world_name, int64_t seed,
                              std::span<const WorldFileChunk> chunks);

// Reads and checks a whole world file, every entry, before anything is written from it.
// Returns "" and fills `world`, or why the bytes are no world file that can be opened: larger
// than MAX_WORLD_FILE_BYTES, not a world file, another version, a damaged or oversized block,
// cut short, more after its last file, a world's name that cannot name a world, a file that
// is neither the seed nor a chunk file (a path, a name the game never gives), the seed not
// first or not a seed, a file given twice, a chunk file of the wrong size, of another chunk than
// its name says or holding what the game never writes, or one made with another seed than
// the world's (match_chunk_with_seed says OTHER_SEED; one changed in a few cells tells
// nothing, as when the game checks a world's seed). Never reads past `bytes`.
std::string read_world_file(std::span<const uint8_t> bytes, WorldFile &world);

// What export_world made of a world.
struct WorldExport {
    std::string bytes;                 // the world file
    size_t chunk_files = 0;            // in it
    int64_t seed = 0;                  //
    std::vector<std::string> left_out; // chunk files the game would set aside, with why
    bool refused = false;              // the failure is the world's or its name's, not the disk's
};

// The world file of the world `name` in `worlds_dir` ("data/worlds"), as a game would find it:
// read under the world's lock (never while a game plays it; what a killed game's saves left is
// finished first, as a game's start does), with the seed the world keeps (the built-in one for
// a world made before worlds kept theirs) and every chunk file the game would play; a file the
// game would set aside is left out and named in `left_out`. The bytes are read back with
// read_world_file before they are returned, so that an export never makes a file that cannot be
// opened. Returns "" or why not (no such world, played by a game, a seed file that cannot be
// used, a chunk file that cannot be read now, more chunk files than a world file holds).
// Writes nothing but the world's own lock file and a killed game's saves.
// `game_version` goes into the file, to say which game made it.
std::string export_world(const std::string &worlds_dir, const std::string &name, std::string_view game_version,
                         WorldExport &out);

// What import_world did, or why it did not.
struct WorldImport {
    std::string world_dir; // the new world's directory
    bool refused = false;  // the failure is the name's (something is there): nothing was written
};

// Makes the new world `name` in `worlds_dir` ("data/worlds", made if missing) from a world file
// that read_world_file accepted: its seed file and every chunk file, written in a hidden
// directory of worlds_dir and synced to the disk, which then takes the world's name, never over
// anything at that name, so that the world appears whole or not at all. A world of that name
// (or anything else there) is refused, saying whether a game is playing it. Removes what
// killed imports left. Returns "" or why not; on failure nothing of the import is left.
// Waits for the disk.
std::string import_world(const std::string &worlds_dir, const std::string &name, const WorldFile &world,
                         WorldImport &out);

} // namespace game
