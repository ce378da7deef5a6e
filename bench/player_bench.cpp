// The player's costliest frames, through the real file system: right and left held on a
// chunk border (two border crossings a frame, reading files and writing none), and with the
// writer as the game runs it, the first step of a run in a new world and felling a tree,
// whose chunk files the frame hands to the writer whole (the felling with its line printed at
// once or through the game's output queue), and the time from a felling's frame to its
// temporary's write. Goal: under 1 ms a frame, felling or not; the first step under 0.5 ms.
#include "base/output_queue.h"
#include "bench/scratch_dir.h"
#include "game/player.h"
#include "platform/headless.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr int64_t SEED = game::WORLD_SEED;

// The longest of the frames timed, wall clock: a frame that waits for the disk shows here.
struct WorstTime {
    std::chrono::steady_clock::time_point started;
    double microseconds = 0.0;
    void start() { started = std::chrono::steady_clock::now(); }
    void stop() {
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
        microseconds = std::max(microseconds, took.count());
    }
};

// Chunk files opened for reading and for writing during one call of `frame`.
template <class F> std::pair<int, int> count_chunk_files(const std::string &chunks_dir, F frame) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return {-1, -1};
    inotify_add_watch(fd, chunks_dir.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO);
    frame();
    int reads = 0;
    int writes = 0;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t length; (length = read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? event->name : "";
            if (!name.ends_with(".chunk")) continue;
            if (event->mask & IN_CLOSE_NOWRITE) ++reads;
            // Written in place, or beside it and renamed onto it.
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) ++writes;
        }
    }
    close(fd);
    return {reads, writes};
}

void BM_worst_frame(benchmark::State &state) {
    ScratchDir dir;
    rl::headless::reset();
    game::World world = game::create_world(game::WORLD_NAME, SEED);
    game::Player player;
    game::Overlays overlays;
    player.position = {31.0f * 16.0f, 5.0f * 16.0f};
    // The left step comes back onto the start cell: keep both cells walkable.
    game::set_tile(world, game::grass_tile, {31, 5});
    game::set_tile(world, game::grass_tile, {32, 5});
    game::player_update_chunks(player, world);
    // Every chunk that comes and goes holds a change of the player's.
    for (int64_t x : {-1, 2}) {
        for (int64_t y : {-1, 0, 1}) game::set_tile(world, game::cactus_tile, {x * 32 + 3, y * 32 + 3});
    }
    game::player_update_chunks(player, world);

    rl::headless::set_input({rl::KEY_D, rl::KEY_A}, {});
    // Once both outer columns have files, every frame reads six and writes none: the chunks
    // that leave are in their files already.
    game::player_update(player, world, overlays);
    auto [reads, writes] =
        count_chunk_files(game::get_chunks_dir(world), [&] { game::player_update(player, world, overlays); });
    if (reads != 6 || writes != 0) {
        state.SkipWithError(
            ("expected 6 reads and no write a frame, saw " + std::to_string(reads) + " and " + std::to_string(writes))
                .c_str());
        return;
    }

    WorstTime worst;
    for (auto _ : state) {
        worst.start();
        game::player_update(player, world, overlays);
        worst.stop();
        benchmark::DoNotOptimize(player.position);
    }
    state.counters["worst_us"] = worst.microseconds;
    state.counters["chunk_reads_per_frame"] = reads;
    state.counters["chunk_writes_per_frame"] = writes;
}
BENCHMARK(BM_worst_frame)->Unit(benchmark::kMicrosecond);

// The felling benchmarks' world, in a scratch directory: the writer running, the player's
// block resident, and a change elsewhere in the start chunk, so that neither the tree nor its
// felling leaves the chunk as generated: every felling is synced.
struct FellingScene {
    ScratchDir dir;
    game::World world;
    game::Player player;
    game::Overlays overlays;

    FellingScene() {
        rl::headless::reset();
        world = game::create_world(game::WORLD_NAME, SEED);
        game::start_chunk_writer(world);
        game::player_update_chunks(player, world);
        game::set_tile(world, game::cactus_tile, {0, 0});
    }
};

// Arg 0: the felled tree's line printed at once, without the output queue; 1: through the
// queue, as the game prints. The queue stays once started, so 1 runs last.
void BM_felling_frame(benchmark::State &state) {
    if (state.range(0) == 1) game::start_output_queues();
    FellingScene scene;
    game::World &world = scene.world;
    game::Player &player = scene.player;
    game::Overlays &overlays = scene.overlays;
    const game::Vec2i tree{10, 9};
    WorstTime worst;
    for (auto _ : state) {
        state.PauseTiming();
        game::set_tile(world, game::tree_tile, tree);
        rl::headless::set_input({}, {rl::KEY_UP});
        state.ResumeTiming();

        worst.start();
        game::player_update(player, world, overlays);
        worst.stop();

        state.PauseTiming();
        const bool felled = game::get_world_tile(world, tree).type == game::TileType::NOTHING;
        state.ResumeTiming();
        if (!felled) {
            state.SkipWithError("Up did not fell the tree above the player");
            break;
        }
    }
    state.counters["worst_us"] = worst.microseconds;
    game::stop_chunk_writer(world);
}
BENCHMARK(BM_felling_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// From the end of a felling's frame to its temporary's write (closed, in the kernel's hands),
// with the writer idle before each felling: how long a killed game could lose the change.
void BM_felling_to_temporary(benchmark::State &state) {
    FellingScene scene;
    game::World &world = scene.world;
    game::Player &player = scene.player;
    game::Overlays &overlays = scene.overlays;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, game::get_chunks_dir(world).c_str(), IN_CLOSE_WRITE);
    alignas(inotify_event) char buffer[16384];
    // Whether the events read now hold the temporary of chunk (0, 0) written.
    auto temporary_written = [&] {
        bool written = false;
        for (ssize_t length; (length = read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len > 0 && std::string_view(event->name).starts_with(".0_0.chunk.tmp-")) written = true;
            }
        }
        return written;
    };
    const game::Vec2i tree{10, 9};
    WorstTime worst;
    for (auto _ : state) {
        game::set_tile(world, game::tree_tile, tree);
        while (!game::is_writer_idle(*world.writer)) std::this_thread::yield();
        game::take_in_writes_and_retry(world, 0.0f);
        temporary_written();
        rl::headless::set_input({}, {rl::KEY_UP});
        game::player_update(player, world, overlays);
        const auto frame_end = std::chrono::steady_clock::now();
        worst.started = frame_end;
        while (!temporary_written()) {}
        worst.stop();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - frame_end;
        state.SetIterationTime(took.count());
    }
    close(watch);
    state.counters["worst_us"] = worst.microseconds;
    game::stop_chunk_writer(world);
}
BENCHMARK(BM_felling_to_temporary)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_first_step(benchmark::State &state) {
    ScratchDir dir;
    rl::headless::reset();
    rl::headless::set_input({rl::KEY_D}, {});
    int64_t run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new world each time, its directories made beforehand so that nothing is printed;
        // only the start chunk is resident, as after the first frame's status line.
        const std::string name = "bench_" + std::to_string(run++);
        std::filesystem::create_directories(std::filesystem::path(game::get_world_dir(name)) / game::CHUNKS_DIR_NAME);
        game::World world = game::create_world(name, SEED);
        game::Player player;
        game::Overlays overlays;
        game::set_tile(world, game::grass_tile, {11, 10});
        // The start chunk's write is on the disk, as it is long before a player's first step.
        game::start_chunk_writer(world);
        state.ResumeTiming();

        game::player_update(player, world, overlays);

        state.PauseTiming();
        const bool nine_resident = world.chunks.size() == 9;
        game::stop_chunk_writer(world);
        std::filesystem::remove_all(game::get_world_dir(name));
        state.ResumeTiming();
        if (!nine_resident) {
            state.SkipWithError("the first step left other than nine chunks resident");
            break;
        }
    }
}
BENCHMARK(BM_first_step)->Unit(benchmark::kMicrosecond);

} // namespace
