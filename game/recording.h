// A recorded game (.vrec): the file's layout, its one writer and its one reader. A recording
// holds what the game read: the world's name and seed, every frame's input record (the
// platform's own compact form, platform.h), and the chunk files it found that it had not
// written itself; and, to check a replay against, what it did: every chunk file written and
// every line printed (digested), where the player stepped, and at the end the frames, the
// player's cell and the digest of all of it.
//
// Layout, little-endian, varints unsigned LEB128 (at most 10 bytes), zigzag for signed ones, in
// the checksummed blocks of base/block_file.h:
//   8 bytes  RECORDING_MAGIC
//   4 bytes  RECORDING_VERSION
//   blocks, each: kind (1 byte), payload length (varint, at most MAX_BLOCK_BYTES), payload,
//            checksum (4 bytes)
// Blocks:
//   GAME (first, once)  game version, world name (strings: varint length, bytes), seed (8
//                       bytes), the platform's input recording version (varint)
//   INPUT               count of records (varint), then the records
//   CHUNK_FILE          a chunk file as the game first read it: x, y (zigzag varints), what
//                       it held (ChunkFileHeld, 1 byte), then for WHOLE its CHUNK_FILE_SIZE
//                       bytes, for SHORT a length below that (varint) and the bytes
//   EVENTS              count (varint), then each: frame (varint step from the event
//                       before), kind (EventKind), and for CHUNK_WRITTEN x, y (zigzag
//                       varints) and the bytes' digest (8 bytes), for a line its digest (8
//                       bytes) and its first bytes (varint length, at most LINE_SHOWN_BYTES)
//   END (last, once)    frames (varint), the player's cell x, y (zigzag varints), digest (8)
// The blocks of one second of play are written together, so a game that was killed (or whose
// disk filled) leaves everything but its last second; such a recording has no END, replays
// every whole block before the cut, and is compared up to its last INPUT block (what the
// frames of that one did may have been lost with the rest).
#pragma once

#include "base/block_file.h"
#include "base/math.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace game {

inline constexpr std::string_view RECORDING_MAGIC = "VREC\r\n\x1a\n";
// One up whenever the layout above changes; the platform's records carry their own version.
constexpr uint32_t RECORDING_VERSION = 1;
constexpr size_t MAX_BLOCK_BYTES = 1u << 20;
// A recording larger than this is refused unread (a ten-minute game is well under 1 MB).
constexpr size_t MAX_RECORDING_BYTES = size_t{256} << 20;
inline constexpr std::string_view TOO_LARGE_RECORDING = "it is larger than any recording the game makes";
// The longest game a replay takes: a day at 60 frames a second.
constexpr uint64_t MAX_RECORDED_FRAMES = uint64_t{60} * 60 * 60 * 24;
// A game in a window records a byte a frame at least (its frame times vary by microseconds, so
// frames are seldom equal), so beyond its first ten minutes a recording may hold no more than
// this many frames for each byte of its input records: a few bytes of runs of equal frames
// cannot make a replay run for hours.
constexpr uint64_t FRAMES_WITHOUT_BOUND = uint64_t{60} * 60 * 10;
constexpr uint64_t MAX_FRAMES_PER_INPUT_BYTE = 2;
constexpr size_t LINE_SHOWN_BYTES = 80;
constexpr size_t MAX_VERSION_BYTES = 32;

enum class BlockKind : uint8_t {
    GAME = 1,
    INPUT = 2,
    CHUNK_FILE = 3,
    EVENTS = 4,
    END = 5,
};

// What a chunk file held when the game first read it.
enum class ChunkFileHeld : uint8_t {
    GENERATED = 0,        // the chunk exactly as generated: no bytes needed
    WHOLE = 1,            // CHUNK_FILE_SIZE bytes that differ from the generated chunk
    SHORT = 2,            // fewer bytes than a chunk file has
    GENERATED_LONGER = 3, // as GENERATED, in a file longer than a chunk file
    WHOLE_LONGER = 4,     // as WHOLE, in a file longer than a chunk file
};

struct RecordedChunkFile {
    Vec2i position;
    ChunkFileHeld held = ChunkFileHeld::GENERATED;
    std::vector<uint8_t> bytes; // WHOLE: CHUNK_FILE_SIZE of them; SHORT: fewer
};

enum class EventKind : uint8_t {
    CHUNK_WRITTEN = 1,
    LINE_OUT = 2, // the texts a frame wrote to standard output one after another
    LINE_ERR = 3, // to standard error
    // The player's cell moved by (dx, dy), each -1, 0 or 1, in the frame: MOVED_FIRST + 3 *
    // (dx + 1) + (dy + 1).
    MOVED_FIRST = 16,
    MOVED_LAST = 24,
};

// One thing the game did, in the frame it did it in (frames count from 1; the shutdown after
// the last frame is frame + 1).
struct RecordedEvent {
    uint64_t frame = 0;
    EventKind kind = EventKind::CHUNK_WRITTEN;
    Vec2i position;      // CHUNK_WRITTEN: the chunk; MOVED: the step
    uint64_t digest = 0; // CHUNK_WRITTEN, LINE_*: of the bytes or the text
    std::string text;    // LINE_*: its first LINE_SHOWN_BYTES bytes
};

struct RecordedEnd {
    uint64_t frames = 0;
    Vec2i cell;
    uint64_t digest = 0;
};

// A recording as read: what a replay needs, held compactly (about as many bytes as the file
// has): the chunk files and events stay in their encoded form and are taken out one at a
// time (get_chunk_file, find_chunk_file, next_event).
struct Recording {
    std::string game_version;
    std::string world_name;
    int64_t seed = 0;
    int input_version = 0;
    std::string input;           // every INPUT block's records, in order
    size_t input_count = 0;      // records in `input`
    size_t last_input_count = 0; // records in the last INPUT block
    // The CHUNK_FILE blocks' payloads one after another, where each starts (in the file's
    // order), and their indices sorted by the chunk's position.
    std::string chunk_file_payloads;
    std::vector<uint32_t> chunk_file_starts;
    std::vector<uint32_t> chunk_files_by_position;
    // The EVENTS blocks' payloads one after another (each its count, then its events).
    std::string event_payloads;
    size_t event_count = 0;
    bool finished = false; // the END block is there
    RecordedEnd end;
    // A recording cut short ends at `cut_at`, the byte after its last whole block.
    bool cut_short = false;
    size_t cut_at = 0;
    size_t size = 0; // of the file
};

// The recording's chunk files: how many, the one at `index` (in the file's order), and the one
// of the chunk at `position` (false when it holds none).
size_t count_chunk_files(const Recording &recording);
RecordedChunkFile get_chunk_file(const Recording &recording, size_t index);
bool find_chunk_file(const Recording &recording, Vec2i position, RecordedChunkFile &file);

// Where next_event is in a recording's events.
struct EventCursor {
    size_t at = 0;              // in event_payloads
    uint64_t left_in_block = 0; // events of the current block still to come
    uint64_t frame = 0;         // of the event before
};
// The next of the recording's events, in order; false after the last.
bool next_event(const Recording &recording, EventCursor &cursor, RecordedEvent &event);

// The digest of the game's work so far, after one more event: chained, so the order counts.
// Moves are not in it (the final cell is said apart); chunk files and lines are.
uint64_t add_to_digest(uint64_t digest, const RecordedEvent &event);

// The file's first bytes: magic and version. Blocks follow, each written by append_block
// (base/block_file.h).
std::string encode_recording_start();
// The payloads of the blocks.
std::string encode_game_block(std::string_view game_version, std::string_view world_name, int64_t seed,
                              int input_version);
std::string encode_input_block(size_t count, std::string_view records);
std::string encode_chunk_file_block(const RecordedChunkFile &file);
// `previous_frame`: the frame of the last event written before these (0 at first).
std::string encode_events_block(std::span<const RecordedEvent> events, uint64_t previous_frame);
std::string encode_end_block(const RecordedEnd &end);

// Reads a whole recording. Returns "" and fills `recording`, or why the bytes are no
// recording that can be replayed: not one, another version, a damaged or oversized block,
// counts the block cannot hold, a world name with a path in it, a chunk file of the wrong size
// or given twice, input the platform refuses, more frames than a game records in that many
// bytes or than a replay takes. A recording cut short (in any block, or in its first bytes) is
// read up to its last whole block, with `cut_at` saying where it ends; one cut before its first
// INPUT block holds no frames (input_count 0). Never reads past `bytes`.
std::string read_recording(std::span<const uint8_t> bytes, Recording &recording);

} // namespace game
