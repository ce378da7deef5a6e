// The recording file: each block's writer next to its reader, with the checks that keep a
// damaged or hostile file from being misread (recording.h has the layout).
#include "game/recording.h"

#include "base/byte_code.h"
#include "base/digest.h"
#include "platform/platform.h"
#include "store/chunk_file.h"
#include "store/world_seed.h"

#include <algorithm>

namespace game {
namespace {

// One block's payload (or the file's start), read with nothing read past its end.
using Reader = ByteReader;

// LINE_OUT and LINE_ERR share one encoding, a digest and the shown text, so encoder and reader
// branch on this test instead of naming both kinds.
bool is_line(EventKind kind) { return kind == EventKind::LINE_OUT || kind == EventKind::LINE_ERR; }
// The nine kinds from MOVED_FIRST to MOVED_LAST carry their step in the kind byte itself, so a
// move has nothing after it in the block.
bool is_move(EventKind kind) { return kind >= EventKind::MOVED_FIRST && kind <= EventKind::MOVED_LAST; }

bool printable_ascii(std::string_view text) {
    // Bytes of 0x80 and above fail whether char is signed (they are negative) or not (they exceed
    // 0x7E). An empty text passes.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The head of a CHUNK_FILE payload: the chunk, what its file held and how many bytes follow.
std::string read_chunk_file_head(Reader &in, RecordedChunkFile &file, size_t &length) {
    uint8_t held = 0;
    if (!in.signed_varint(file.position.x) || !in.signed_varint(file.position.y) || !in.byte(held))
        return "a CHUNK_FILE block is cut short";
    // Made before the kind is checked, so that the messages below can say which chunk is meant.
    const std::string name = get_chunk_file_name(file.position);
    file.held = static_cast<ChunkFileHeld>(held);
    length = 0;
    // The cast above accepts any byte, so the default case is what refuses kinds outside the enum.
    switch (file.held) {
    case ChunkFileHeld::GENERATED:
    case ChunkFileHeld::GENERATED_LONGER:
        break;
    case ChunkFileHeld::WHOLE:
    case ChunkFileHeld::WHOLE_LONGER:
        length = CHUNK_FILE_SIZE;
        break;
    case ChunkFileHeld::SHORT: {
        uint64_t short_length = 0;
        if (!in.varint(short_length)) return "a CHUNK_FILE block is cut short";
        // A file of full size must be given as WHOLE, so SHORT with exactly CHUNK_FILE_SIZE bytes
        // is refused too.
        if (short_length >= CHUNK_FILE_SIZE) {
            return "chunk file " + name + " is given as short with " + std::to_string(short_length) +
                   " bytes, not fewer than " + std::to_string(CHUNK_FILE_SIZE);
        }
        length = short_length;
        break;
    }
    default:
        return "chunk file " + name + " is of an unknown kind (" + std::to_string(held) + ")";
    }
    // The match must be exact: get_chunk_file later takes whatever follows the head as the file's
    // bytes. A GENERATED chunk with even one byte behind it is refused here.
    if (in.left() != length) {
        return "chunk file " + name + " holds " + std::to_string(in.left()) + " bytes, not " + std::to_string(length);
    }
    return "";
}

// One event of an EVENTS payload; `frame` is the frame of the event before, and then its own.
std::string read_event(Reader &in, uint64_t &frame, RecordedEvent &event) {
    uint64_t step = 0;
    uint8_t kind = 0;
    if (!in.varint(step) || !in.byte(kind)) return "an EVENTS block is cut short";
    // Tested before the addition, which could otherwise wrap round to an earlier frame. Frames can
    // therefore stay equal or grow from event to event, but not fall.
    if (step > UINT64_MAX - frame) return "an event's frame is out of range";
    // Clears what an earlier event left in the caller's object, since each kind fills just some of
    // the fields.
    event = RecordedEvent{};
    event.frame = frame + step;
    frame = event.frame;
    event.kind = static_cast<EventKind>(kind);
    if (event.kind == EventKind::CHUNK_WRITTEN) {
        if (!in.signed_varint(event.position.x) || !in.signed_varint(event.position.y) || !in.le(event.digest, 8))
            return "an EVENTS block is cut short";
    } else if (is_line(event.kind)) {
        if (!in.le(event.digest, 8) || !in.string(LINE_SHOWN_BYTES, event.text))
            return "an EVENTS block is cut short or holds an oversized line";
    } else if (is_move(event.kind)) {
        // Undoes MOVED_FIRST + 3 * (dx + 1) + (dy + 1). Kind 21 gives step code 5, so dx = 5 / 3 -
        // 1 = 0 and dy = 5 % 3 - 1 = 1.
        const int step_code = kind - static_cast<int>(EventKind::MOVED_FIRST);
        event.position = {step_code / 3 - 1, step_code % 3 - 1};
    } else {
        return "an event of an unknown kind (" + std::to_string(kind) + ")";
    }
    return "";
}

// Decodes just the two varints at the front of a stored payload, which is cheap enough for sorting
// and searching. The results of the reads are ignored because read_chunk_file_head accepted the
// same bytes before they were stored. `index` must be below count_chunk_files.
Vec2i chunk_file_position(const Recording &recording, uint32_t index) {
    const std::string &payloads = recording.chunk_file_payloads;
    Reader in{{reinterpret_cast<const uint8_t *>(payloads.data()), payloads.size()},
              recording.chunk_file_starts[index]};
    Vec2i position;
    in.signed_varint(position.x);
    in.signed_varint(position.y);
    return position;
}

// Orders by x, then by y. index_chunk_files sorts with it and find_chunk_file searches with it, so
// both must keep using the same order or lookups would miss chunks.
bool position_before(Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// The reader of each block; each returns "" or what is wrong with the block. What a replay
// needs is kept as it stands in the file, checked once here.
struct RecordingReader {
    Recording &recording;
    bool seen_game = false;
    // Carried from one EVENTS block to the next, because the first step of a block counts from the
    // last event of the block before it. After the last block it is the highest event frame, which
    // read_recording compares with the game's end.
    uint64_t last_event_frame = 0;

    std::string read_game(Reader in) {
        if (seen_game) return "a second GAME block";
        seen_game = true;
        uint64_t seed = 0;
        uint64_t input_version = 0;
        if (!in.string(MAX_VERSION_BYTES, recording.game_version) ||
            !in.string(MAX_WORLD_NAME_BYTES, recording.world_name) || !in.le(seed, 8) || !in.varint(input_version))
            return "the GAME block is cut short or holds an oversized name";
        if (!printable_ascii(recording.game_version)) return "the game's version is no version";
        if (const std::string problem = check_world_name(recording.world_name); !problem.empty())
            return "the world's name cannot be used: " + problem;
        // The seed travels as its unsigned 64-bit pattern, so a negative one comes back unchanged:
        // -1 is stored as eight 0xFF bytes.
        recording.seed = static_cast<int64_t>(seed);
        // Compared at 64 bits, before the narrowing to int below, so that an oversized number
        // cannot shrink into a matching version.
        if (input_version != static_cast<uint64_t>(rl::GetInputRecordingVersion())) {
            return "its input records are of version " + std::to_string(input_version) + ", this game reads " +
                   std::to_string(rl::GetInputRecordingVersion());
        }
        recording.input_version = static_cast<int>(input_version);
        return in.left() == 0 ? "" : "the GAME block holds more than it should";
    }

    std::string read_input(Reader in) {
        uint64_t count = 0;
        if (!in.varint(count)) return "an INPUT block is cut short";
        // Each record is at least one byte, a run at most 64 records.
        if (count == 0 || count > 64 * in.left()) return "an INPUT block counts records it cannot hold";
        // Appends what follows the count, so `input` becomes one unbroken run of records with no
        // block boundaries in it.
        recording.input.append(reinterpret_cast<const char *>(in.bytes.data() + in.at), in.left());
        recording.input_count += count;
        // Overwritten by each INPUT block, so the last one's count remains.
        recording.last_input_count = count;
        return "";
    }

    std::string read_chunk_file(Reader in) {
        RecordedChunkFile file;
        size_t length = 0;
        if (std::string problem = read_chunk_file_head(in, file, length); !problem.empty()) return problem;
        // The start is the size before the append. It fits 32 bits because read_recording refuses
        // files above MAX_RECORDING_BYTES, 2^28 bytes.
        recording.chunk_file_starts.push_back(static_cast<uint32_t>(recording.chunk_file_payloads.size()));
        // The payload is kept whole, head included, since get_chunk_file and chunk_file_position
        // decode the head again.
        recording.chunk_file_payloads.append(reinterpret_cast<const char *>(in.bytes.data()), in.bytes.size());
        return "";
    }

    std::string read_events(Reader in) {
        uint64_t count = 0;
        if (!in.varint(count)) return "an EVENTS block is cut short";
        // Each event is at least two bytes.
        if (count > in.left() / 2) return "an EVENTS block counts events it cannot hold";
        for (uint64_t i = 0; i < count; ++i) {
            // Decoded for the checks and then dropped; what outlasts the loop is last_event_frame,
            // moved on by read_event.
            RecordedEvent event;
            if (std::string problem = read_event(in, last_event_frame, event); !problem.empty()) return problem;
        }
        if (in.left() != 0) return "an EVENTS block holds more than its events";
        // The count goes in with the events, because next_event reads it to know where this
        // block's events stop.
        recording.event_payloads.append(reinterpret_cast<const char *>(in.bytes.data()), in.bytes.size());
        recording.event_count += count;
        return "";
    }

    std::string read_end(Reader in) {
        RecordedEnd &end = recording.end;
        if (!in.varint(end.frames) || !in.signed_varint(end.cell.x) || !in.signed_varint(end.cell.y) ||
            !in.le(end.digest, 8))
            return "the END block is cut short";
        if (in.left() != 0) return "the END block holds more than it should";
        // Set after the whole block has been read, so a faulty END does not mark the recording as
        // finished.
        recording.finished = true;
        return "";
    }

    // After the last block: every chunk file once, findable by its position.
    std::string index_chunk_files() {
        // Sorts indices rather than payloads, so chunk_file_starts keeps the file's order for
        // get_chunk_file.
        std::vector<uint32_t> &order = recording.chunk_files_by_position;
        order.resize(recording.chunk_file_starts.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return position_before(chunk_file_position(recording, a), chunk_file_position(recording, b));
        });
        // Equal positions are neighbours after the sort, so comparing each entry with the one
        // before it finds every duplicate.
        for (size_t i = 1; i < order.size(); ++i) {
            const Vec2i position = chunk_file_position(recording, order[i]);
            if (position == chunk_file_position(recording, order[i - 1]))
                return "chunk file " + get_chunk_file_name(position) + " is given twice";
        }
        return "";
    }
};

} // namespace

// Hashes a fixed-width summary, 25 bytes for a written chunk and 9 for a line, starting from the
// digest so far. The event's frame is left out, so the same work done in other frames gives the
// same digest. A line counts through its own digest, not through its shortened text.
uint64_t add_to_digest(uint64_t digest, const RecordedEvent &event) {
    if (is_move(event.kind)) return digest;
    std::string summary;
    summary.push_back(static_cast<char>(event.kind));
    if (event.kind == EventKind::CHUNK_WRITTEN) {
        put_le(summary, static_cast<uint64_t>(event.position.x), 8);
        put_le(summary, static_cast<uint64_t>(event.position.y), 8);
    }
    put_le(summary, event.digest, 8);
    return digest_text(summary, digest);
}

std::string encode_recording_start() { return encode_block_file_start(RECORDING_MAGIC, RECORDING_VERSION); }

// The order of the fields must match read_game. The lengths are not checked here: the reader
// refuses a version above MAX_VERSION_BYTES or a world name above MAX_WORLD_NAME_BYTES.
std::string encode_game_block(std::string_view game_version, std::string_view world_name, int64_t seed,
                              int input_version) {
    std::string out;
    put_string(out, game_version);
    put_string(out, world_name);
    put_le(out, static_cast<uint64_t>(seed), 8);
    put_varint(out, static_cast<uint64_t>(input_version));
    return out;
}

// `records` must already be in the platform's form and `count` must agree with it. Nothing
// compares them here, but read_recording refuses a recording whose totals differ.
std::string encode_input_block(size_t count, std::string_view records) {
    std::string out;
    put_varint(out, count);
    out.append(records);
    return out;
}

std::string encode_chunk_file_block(const RecordedChunkFile &file) {
    std::string out;
    put_varint(out, zigzag(file.position.x));
    put_varint(out, zigzag(file.position.y));
    out.push_back(static_cast<char>(file.held));
    // Only SHORT needs a length, as the other kinds imply theirs. `bytes` must therefore be empty
    // for the GENERATED kinds and CHUNK_FILE_SIZE long for the WHOLE kinds, or the reader refuses
    // the block.
    if (file.held == ChunkFileHeld::SHORT) put_varint(out, file.bytes.size());
    out.append(file.bytes.begin(), file.bytes.end());
    return out;
}

// The events must be in frame order, none before `previous_frame`. The parameter is a copy, so the
// caller has to remember the last event's frame for the next block.
std::string encode_events_block(std::span<const RecordedEvent> events, uint64_t previous_frame) {
    std::string out;
    put_varint(out, events.size());
    for (const RecordedEvent &event : events) {
        // After frame 100, events in frames 100, 103 and 103 are stored as steps 0, 3 and 0. A
        // frame that went backwards would wrap to a huge step, which read_event refuses as out of
        // range.
        put_varint(out, event.frame - previous_frame);
        previous_frame = event.frame;
        out.push_back(static_cast<char>(event.kind));
        if (event.kind == EventKind::CHUNK_WRITTEN) {
            put_varint(out, zigzag(event.position.x));
            put_varint(out, zigzag(event.position.y));
            put_le(out, event.digest, 8);
        } else if (is_line(event.kind)) {
            put_le(out, event.digest, 8);
            // Cut to the limit the reader enforces, since a longer text would make it refuse the
            // block. The cut counts bytes, so it can fall inside a multi-byte character.
            put_string(out, std::string_view(event.text).substr(0, LINE_SHOWN_BYTES));
        }
    }
    return out;
}

std::string encode_end_block(const RecordedEnd &end) {
    std::string out;
    put_varint(out, end.frames);
    put_varint(out, zigzag(end.cell.x));
    put_varint(out, zigzag(end.cell.y));
    put_le(out, end.digest, 8);
    return out;
}

std::string read_recording(std::span<const uint8_t> bytes, Recording &recording) {
    // Drops whatever an earlier read left. When a problem is returned, the blocks read before it
    // may still be in `recording`, so its contents count only after "".
    recording = Recording{};
    recording.size = bytes.size();
    if (bytes.size() > MAX_RECORDING_BYTES) return std::string(TOO_LARGE_RECORDING);
    const std::string start = encode_recording_start();
    // A file the game made and was stopped from writing at once: empty, or its first write cut.
    if (bytes.size() < start.size() && std::equal(bytes.begin(), bytes.end(), start.begin())) {
        // An empty file is not called cut short, while one holding, say, the first 5 bytes of the
        // start is. A short file with other bytes goes on to the checks below.
        recording.cut_short = !bytes.empty();
        return "";
    }
    Reader file{bytes};
    uint32_t version = 0;
    switch (read_block_file_start(file, RECORDING_MAGIC, version)) {
    case BlockFileStart::NOT_THIS_KIND:
        return "it is not a Vandrel recording";
    case BlockFileStart::CUT_SHORT:
        return "it is cut short in its first bytes";
    case BlockFileStart::READ:
        break;
    }
    if (version != RECORDING_VERSION) {
        return "it is a recording of version " + std::to_string(version) + "; this game reads version " +
               std::to_string(RECORDING_VERSION);
    }
    RecordingReader reader{recording};
    for (size_t index = 0; file.left() > 0; ++index) {
        // Kept because read_block moves `file.at`; both the messages and `cut_at` need the place
        // where this block began.
        const size_t block_start = file.at;
        const auto at_block = [&](const std::string &what) {
            return "block " + std::to_string(index) + " (at byte " + std::to_string(block_start) + "): " + what;
        };
        // What a file system that grew the file before its bytes came leaves after them.
        if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(block_start), bytes.end(),
                        [](uint8_t b) { return b == 0; })) {
            // Zeros behind an END block lose nothing, so the recording still counts as whole. The
            // scan above is short for a sound block, as no BlockKind is 0 and it stops at the
            // first byte.
            recording.cut_short = !recording.finished;
            recording.cut_at = block_start;
            break;
        }
        // Comes after the test for zeros, so a zero-filled tail is accepted behind END and
        // anything else is refused.
        if (recording.finished) return at_block("there is more after the END block");
        Block block;
        const BlockRead read = read_block(file, MAX_BLOCK_BYTES, block);
        // A torn block ends the reading without an error and the blocks before it stay usable,
        // unlike a damaged one, which refuses the whole recording.
        if (read == BlockRead::TORN) {
            recording.cut_short = true;
            recording.cut_at = block_start;
            break;
        }
        if (read == BlockRead::OVERSIZED)
            return at_block("a block of " + std::to_string(block.length) + " bytes is oversized");
        if (read == BlockRead::DAMAGED) return at_block("the block is damaged (its checksum)");
        const auto kind = static_cast<BlockKind>(block.kind);
        const std::span<const uint8_t> payload = block.payload;
        if (!reader.seen_game && kind != BlockKind::GAME) return at_block("the recording does not start with GAME");
        std::string problem;
        switch (kind) {
        case BlockKind::GAME:
            // Each block reader gets a Reader over this payload alone, so a wrong count inside it
            // cannot run into the next block.
            problem = reader.read_game(Reader{payload});
            break;
        case BlockKind::INPUT:
            problem = reader.read_input(Reader{payload});
            break;
        case BlockKind::CHUNK_FILE:
            problem = reader.read_chunk_file(Reader{payload});
            break;
        case BlockKind::EVENTS:
            problem = reader.read_events(Reader{payload});
            break;
        case BlockKind::END:
            problem = reader.read_end(Reader{payload});
            break;
        default:
            problem = "a block of an unknown kind (" + std::to_string(block.kind) + ")";
        }
        if (!problem.empty()) return at_block(problem);
    }
    // Runs for recordings cut short as well, since find_chunk_file depends on the sorted index it
    // builds.
    if (const std::string problem = reader.index_chunk_files(); !problem.empty()) return problem;
    // Cut before its first second was written: nothing to replay, and nothing wrong with it.
    if (recording.input_count == 0 && !recording.finished) return "";
    if (!reader.seen_game) return "it holds no game";
    size_t count = 0;
    // Checks the joined records as one stream and counts them, which tests the sum of the counts
    // the INPUT blocks claimed.
    if (const std::string problem = rl::CheckRecordedInput(recording.input, count); !problem.empty())
        return "its input cannot be replayed: " + problem;
    if (count != recording.input_count) {
        return "its INPUT blocks count " + std::to_string(recording.input_count) + " records but hold " +
               std::to_string(count);
    }
    // The last record is not counted as a frame, so 601 records make 600 frames.
    const uint64_t frames = recording.input_count - 1;
    if (frames > MAX_RECORDED_FRAMES) {
        return "it holds " + std::to_string(frames) + " frames, more than a day of play (" +
               std::to_string(MAX_RECORDED_FRAMES) + " frames), the longest game a replay takes";
    }
    // With 1000 bytes of input the limit is 36000 + 2 * 1000 = 38000 frames.
    if (frames > FRAMES_WITHOUT_BOUND + MAX_FRAMES_PER_INPUT_BYTE * recording.input.size()) {
        return "it holds " + std::to_string(frames) + " frames in " + std::to_string(recording.input.size()) +
               " bytes of input records: no game records so many frames in so few bytes";
    }
    if (recording.finished) {
        // One record a frame, and the one that ended the game.
        if (recording.end.frames + 1 != recording.input_count) {
            return "it ends after " + std::to_string(recording.end.frames) + " frames but holds " +
                   std::to_string(recording.input_count) + " input records";
        }
        // Frames never fall from event to event, so testing the last one covers them all. The
        // extra frame is the shutdown: after 600 frames, an event in frame 601 still passes.
        if (reader.last_event_frame > recording.end.frames + 1) return "an event comes after the game's end";
    }
    return "";
}

size_t count_chunk_files(const Recording &recording) { return recording.chunk_file_starts.size(); }

// Returns a copy of the chunk file's bytes. `index` is not checked and must be below
// count_chunk_files.
RecordedChunkFile get_chunk_file(const Recording &recording, size_t index) {
    const std::string &payloads = recording.chunk_file_payloads;
    const size_t start = recording.chunk_file_starts[index];
    // Payloads are stored back to back, so each ends where the next starts and the last at the end
    // of the string. The Reader must stop there, because the head's check compares the bytes left
    // with the file's length.
    const size_t end =
        index + 1 < recording.chunk_file_starts.size() ? recording.chunk_file_starts[index + 1] : payloads.size();
    const auto *data = reinterpret_cast<const uint8_t *>(payloads.data());
    Reader in{{data + start, end - start}};
    RecordedChunkFile file;
    size_t length = 0;
    // Checked when the recording was read.
    read_chunk_file_head(in, file, length);
    // `in.at` is now just past the head, including the length that SHORT adds, so the rest is the
    // file's own bytes.
    file.bytes.assign(data + start + in.at, data + end);
    return file;
}

// A binary search over the index built by index_chunk_files. When the chunk is not there, `file`
// is left as it was.
bool find_chunk_file(const Recording &recording, Vec2i position, RecordedChunkFile &file) {
    const std::vector<uint32_t> &order = recording.chunk_files_by_position;
    const auto found = std::lower_bound(order.begin(), order.end(), position, [&](uint32_t index, Vec2i wanted) {
        return position_before(chunk_file_position(recording, index), wanted);
    });
    // lower_bound gives the first chunk not before `position`, which may be a different one, so
    // equality is tested as well.
    if (found == order.end() || !(chunk_file_position(recording, *found) == position)) return false;
    file = get_chunk_file(recording, *found);
    return true;
}

// Start with a default EventCursor and pass the same one each time. Its `frame` runs on across
// blocks, as the steps do, and must not be reset between them.
bool next_event(const Recording &recording, EventCursor &cursor, RecordedEvent &event) {
    const std::string &payloads = recording.event_payloads;
    Reader in{{reinterpret_cast<const uint8_t *>(payloads.data()), payloads.size()}, cursor.at};
    // Blocks without events are there too: skipped.
    while (cursor.left_in_block == 0) {
        if (in.left() == 0 || !in.varint(cursor.left_in_block)) return false;
    }
    // Checked when the recording was read.
    if (!read_event(in, cursor.frame, event).empty()) return false;
    --cursor.left_in_block;
    // Stored after the event has been decoded, so the next call resumes at the following event or
    // at the next block's count.
    cursor.at = in.at;
    return true;
}

} // namespace game
