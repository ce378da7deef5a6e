// What recording a game costs: the main thread's share of a frame with and without the
// recorder (the input record encoded, the journal kept, a batch handed over once a second),
// the recorder thread's work on what a frame hands it, and how large ten minutes of play make
// a recording (bytes as a counter; its time is no goal).
#include "base/digest.h"
#include "base/format.h"
#include "bench/scratch_dir.h"
#include "game/game.h"
#include "game/recorder.h"
#include "game/recording.h"
#include "platform/headless.h"
#include "platform/input_recording.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using rl::FrameInput;

constexpr int FRAMES_PER_SECOND = 60;
constexpr int TEN_MINUTES = 10 * 60 * FRAMES_PER_SECOND;

// Frame times as the desktop measures them: whole microseconds, a few tens either side of
// 1/60 s (seen under Xvfb), from a fixed sequence.
struct FrameClock {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    float next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const int jitter = static_cast<int>((state >> 33) % 81) - 40;
        return rl::frame_time_from_microseconds(16667 + jitter);
    }
};

bool swallow(void *, std::string_view, bool) { return false; }

std::string read_whole(const std::string &path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(got));
    if (fd >= 0) close(fd);
    return bytes;
}

// The main thread's share of a frame in which the player stands still: the poll (with the
// input record encoded while recording), the recorder's start of a frame (a batch handed to
// its thread once a second) and the journal's end of a frame. Arg: 0 without recording, 1 with.
void BM_record_still_frame(benchmark::State &state) {
    ScratchDir dir;
    const bool recording = state.range(0) != 0;
    rl::headless::reset();
    rl::InitWindow(1280, 720, "Vandrel game");
    game::Recorder *recorder = new game::Recorder; // its thread may outlive the benchmark's scope
    game::World world;
    const game::Vec2i cell{10, 10};
    if (recording) {
        const int fd = open("bench.vrec", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        game::start_recording(*recorder, {{fd, "bench.vrec", 0}}, "bench", game::WORLD_SEED);
        game::attach_recording(*recorder, world, cell);
    }
    FrameClock clock;
    for (auto _ : state) {
        rl::headless::set_input({}, {}, clock.next());
        if (recording) game::begin_recorded_frame(*recorder);
        rl::EndDrawing();
        if (recording) game::journal_frame_done(recorder->journal, cell);
    }
    if (recording) game::finish_recording(*recorder, recorder->journal.frame - 1, cell);
    rl::headless::reset();
}
BENCHMARK(BM_record_still_frame)->Arg(0)->Arg(1);

// The main thread's share of a chunk file written while recording: its bytes taken into the
// journal for the thread to digest.
void BM_journal_chunk_written(benchmark::State &state) {
    game::Journal journal;
    journal.frame = 1;
    std::array<uint8_t, game::CHUNK_FILE_SIZE> bytes{};
    game::encode_chunk(game::generate_chunk({3, -2}, game::WORLD_SEED), bytes);
    for (auto _ : state) {
        game::journal_chunk_written(journal, {3, -2}, bytes);
        if (journal.events.size() >= 64) journal.events.clear();
    }
}
BENCHMARK(BM_journal_chunk_written);

// The thread's work on a chunk file written: its digest.
void BM_digest_chunk_file(benchmark::State &state) {
    std::array<uint8_t, game::CHUNK_FILE_SIZE> bytes{};
    game::encode_chunk(game::generate_chunk({3, -2}, game::WORLD_SEED), bytes);
    for (auto _ : state) benchmark::DoNotOptimize(game::digest_bytes(bytes));
}
BENCHMARK(BM_digest_chunk_file);

// The thread's work on a chunk file the game read before writing it: generated to compare.
void BM_describe_first_read(benchmark::State &state) {
    std::array<uint8_t, game::CHUNK_FILE_SIZE> bytes{};
    game::encode_chunk(game::generate_chunk({3, -2}, game::WORLD_SEED), bytes);
    const game::FirstRead read{{3, -2}, std::string(bytes.begin(), bytes.end()), false};
    for (auto _ : state) benchmark::DoNotOptimize(game::describe_first_read(read, game::WORLD_SEED));
}
BENCHMARK(BM_describe_first_read);

// Ten minutes of play, recorded by the game itself (game::main on scripted input) into a file.
std::vector<FrameInput> make_play(int kind) {
    FrameClock clock;
    std::vector<FrameInput> frames;
    const int walk_keys[] = {rl::KEY_D, rl::KEY_S, rl::KEY_A, rl::KEY_W};
    for (int frame = 0; frame < TEN_MINUTES; ++frame) {
        FrameInput input;
        input.screen_width = 1280;
        input.screen_height = 720;
        input.frame_time = frame == 0 ? 0.0f : clock.next();
        const int second = frame / FRAMES_PER_SECOND;
        int held = rl::KEY_NULL;
        // Walking all along, a new direction every second, so that a tree in the way holds the
        // player up for a second at most.
        if (kind == 1) held = walk_keys[(second * 2654435761u >> 7) % 4];
        if (kind == 2 && second % 10 < 3) held = walk_keys[(second / 10) % 4]; // 3 s of every 10
        if (held != rl::KEY_NULL) {
            input.keys_held[held] = true;
            if ((kind == 1 && frame % FRAMES_PER_SECOND == 0) || (kind == 2 && frame % (10 * FRAMES_PER_SECOND) == 0))
                input.keys_pressed[held] = true;
        }
        // Now and then an arrow (fell, or nothing), a mode key, and the reports once a minute.
        if (kind == 2 && frame % (7 * FRAMES_PER_SECOND) == 200) input.keys_pressed[rl::KEY_UP] = true;
        if (kind == 2 && frame % (60 * FRAMES_PER_SECOND) == 400) input.keys_pressed[rl::KEY_SPACE] = true;
        frames.push_back(input);
    }
    frames.back().close_requested = true;
    return frames;
}

void BM_ten_minute_recording(benchmark::State &state) {
    const std::vector<FrameInput> frames = make_play(static_cast<int>(state.range(0)));
    rl::recording::InputEncoder encoder;
    std::string records;
    for (const FrameInput &input : frames) encode_frame_input(encoder, input, records);
    double bytes = 0;
    double steps = 0;
    double writes = 0;
    for (auto _ : state) {
        ScratchDir dir;
        // The sheet, as where the game is played.
        std::filesystem::create_directory_symlink(VANDREL_SOURCE_DIR "/assets", "assets");
        const game::OutputTap before = game::set_output_tap({swallow, nullptr});
        rl::headless::reset();
        rl::ReplayInput(records);
        game::GameOptions options;
        options.record_path = "ten-minutes.vrec";
        game::main(options);
        game::unlock_world(game::world);
        rl::headless::reset();
        game::set_output_tap(before);
        bytes = static_cast<double>(std::filesystem::file_size("ten-minutes.vrec"));
        // How much of it the player walked, and what it wrote: trees and cacti block steps.
        const std::string file = read_whole("ten-minutes.vrec");
        game::Recording recording;
        game::read_recording({reinterpret_cast<const uint8_t *>(file.data()), file.size()}, recording);
        steps = 0;
        writes = 0;
        game::EventCursor cursor;
        for (game::RecordedEvent event; game::next_event(recording, cursor, event);) {
            if (event.kind == game::EventKind::CHUNK_WRITTEN) ++writes;
            if (event.kind >= game::EventKind::MOVED_FIRST && event.kind <= game::EventKind::MOVED_LAST) ++steps;
        }
    }
    state.counters["steps"] = steps;
    state.counters["chunk_files_written"] = writes;
    state.counters["bytes"] = bytes;
    state.counters["bytes_per_frame"] = bytes / TEN_MINUTES;
}
// 0: standing still; 1: walking all along; 2: a game: walks, stops, arrows, the reports.
BENCHMARK(BM_ten_minute_recording)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
