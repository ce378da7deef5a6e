// Writes recordings made to try the replay, with the game's own writer, for the end-to-end
// cases of recorded games:
//   vandrel-craft-recording still FRAMES OUT         a game in a fresh world standing still for
//                                                    FRAMES frames, killed before its end (no END)
//   vandrel-craft-recording chunk-blocks COUNT OUT   1800 still frames and COUNT chunk files
//                                                    "as generated", far from where the game goes
//   vandrel-craft-recording tiny-events BYTES OUT    120 still frames and BYTES of steps the
//                                                    game never takes, two bytes each, in place
//                                                    of what its first frame does
//   vandrel-craft-recording run-bytes BYTES OUT      BYTES of runs of 64 equal frames
#include "base/digest.h"
#include "game/recording.h"
#include "platform/input_recording.h"
#include "platform/platform.h"
#include "store/chunk_file.h"
#include "terrain/terrain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace game;

// The blocks of a recording of the built-in world, with the file's start and GAME block.
std::string start_recording() {
    std::string out = encode_recording_start();
    append_block(out, BlockKind::GAME,
                 encode_game_block("crafted", "test_world", WORLD_SEED, rl::GetInputRecordingVersion()));
    return out;
}

// `frames` frames of a 1280 x 720 window standing still at 60 frames a second, and the
// record the window starts with; and what the game does in them: its first frame writes the
// start chunk's file, as generated.
void append_still_frames(std::string &out, size_t frames, bool with_events = true) {
    ChunkBytes start_chunk;
    encode_chunk(generate_chunk({0, 0}, WORLD_SEED), start_chunk);
    const RecordedEvent written{1, EventKind::CHUNK_WRITTEN, {0, 0}, digest_bytes(start_chunk), ""};
    if (with_events) append_block(out, BlockKind::EVENTS, encode_events_block({&written, 1}, 0));
    rl::recording::InputEncoder encoder;
    rl::FrameInput still;
    still.screen_width = 1280;
    still.screen_height = 720;
    still.frame_time = rl::frame_time_from_microseconds(rl::recording::STILL_FRAME_MICROSECONDS);
    // A second a block, as the game writes them.
    for (size_t written = 0; written <= frames;) {
        std::string records;
        const size_t count = std::min<size_t>(frames + 1 - written, 60);
        for (size_t i = 0; i < count; ++i) rl::recording::encode_frame_input(encoder, still, records);
        append_block(out, BlockKind::INPUT, encode_input_block(count, records));
        written += count;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s still|chunk-blocks|tiny-events|run-bytes NUMBER OUT\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const size_t number = std::strtoull(argv[2], nullptr, 10);
    std::string out = start_recording();
    if (mode == "still") {
        append_still_frames(out, number);
    } else if (mode == "chunk-blocks") {
        for (size_t i = 0; i < number; ++i) {
            RecordedChunkFile file;
            file.position = {1000 + static_cast<int64_t>(i), 1000};
            append_block(out, BlockKind::CHUNK_FILE, encode_chunk_file_block(file));
        }
        append_still_frames(out, 1800);
    } else if (mode == "tiny-events") {
        // In place of what the game does: the replay differs in its first frame.
        append_still_frames(out, 120, false);
        const size_t events_per_block = (MAX_BLOCK_BYTES - 16) / 2;
        for (size_t left = number / 2; left > 0;) {
            const size_t count = std::min(left, events_per_block);
            std::vector<RecordedEvent> events(count);
            for (RecordedEvent &event : events) {
                event.frame = 1;
                event.kind = static_cast<EventKind>(static_cast<int>(EventKind::MOVED_FIRST) + 5); // right
            }
            append_block(out, BlockKind::EVENTS, encode_events_block(events, 0));
            left -= count;
        }
    } else if (mode == "run-bytes") {
        for (size_t left = number; left > 0;) {
            const size_t bytes = std::min(left, MAX_BLOCK_BYTES - 16);
            append_block(out, BlockKind::INPUT, encode_input_block(64 * bytes, std::string(bytes, '\xBF')));
            left -= bytes;
        }
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return file ? 0 : 1;
}
