// The replay driver: reads the recording, makes the world it found again in a scratch directory
// (each chunk file as the replayed game first looks for it), runs the game's own start-up,
// frames and shutdown on the recorded input, and compares what the game did with what the
// recorded game did as it goes.
#include "game/replay.h"

#include "base/format.h"
#include "game/game.h"
#include "game/recorder.h"
#include "platform/platform.h"
#include "store/atomic_file.h"
#include "store/player_file.h"
#include "store/scratch_dir.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace game {
namespace {

std::string hex_digest(uint64_t digest) { return hex_digits(digest, 16); }

// y grows downwards, so (1, -1) reads "up and right". A step of (0, 0) is the code for a move that
// fits no single step, hence the other wording.
std::string describe_step(Vec2i step) {
    std::string where;
    if (step.y < 0) where = "up";
    if (step.y > 0) where = "down";
    if (step.x != 0) where += std::string(where.empty() ? "" : " and ") + (step.x < 0 ? "left" : "right");
    return "the player stepped " + (where.empty() ? std::string("further than one cell") : where);
}

std::string describe_event(const RecordedEvent &event) {
    switch (event.kind) {
    case EventKind::CHUNK_WRITTEN:
        return "chunk file " + get_chunk_file_name(event.position) + " was written";
    case EventKind::LINE_OUT:
    case EventKind::LINE_ERR: {
        std::string shown = event.text;
        // One closing newline is dropped first, so a single line is shown without dots; "a\nb\n"
        // is shown as "a...".
        if (!shown.empty() && shown.back() == '\n') shown.pop_back();
        if (const size_t newline = shown.find('\n'); newline != std::string::npos)
            shown = shown.substr(0, newline) + "...";
        return std::string(event.kind == EventKind::LINE_ERR ? "the game said on standard error" : "the game printed") +
               " \"" + shown + "\"";
    }
    // Steps are what is left here for a recorded event, since read_events refuses kinds it does
    // not know.
    default:
        return describe_step(event.position);
    }
}

// The text is not compared, as it may be only the beginning of what was printed; the digest stands
// for the contents.
bool same_event(const RecordedEvent &a, const RecordedEvent &b) {
    return a.frame == b.frame && a.kind == b.kind && a.position == b.position && a.digest == b.digest;
}

// `frames` is the number of frames the replay ran: with 600, an event in frame 601 belongs to the
// shutdown.
std::string frame_name(uint64_t frame, uint64_t frames) {
    return frame > frames ? "at shutdown" : "in frame " + std::to_string(frame);
}

// The recording's next event within the frames compared, read ahead into `next`.
bool peek_recorded(ReplayComparison &comparison) {
    if (!comparison.has_next)
        comparison.has_next = next_event(*comparison.recording, comparison.cursor, comparison.next);
    return comparison.has_next && comparison.next.frame <= comparison.last_frame;
}

bool is_replay_dir_name(std::string_view name) {
    return name.size() == std::string_view(SCRATCH_PREFIX).size() + SCRATCH_RANDOM_CHARS &&
           name.starts_with(SCRATCH_PREFIX);
}

// Makes the replay's scratch directory in `parent`, locked under a hidden name before it takes
// its own, so that no other replay ever finds it unlocked while it is in use. Returns "" or why
// not.
std::string make_replay_dir(const std::string &parent, ScratchDir &scratch) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (std::string problem = make_scratch_dir(parent, SCRATCH_PREFIX, scratch); !problem.empty()) return problem;
        const std::string hidden = scratch.path;
        const std::string visible = parent + "/" + SCRATCH_PREFIX + hidden.substr(hidden.size() - SCRATCH_RANDOM_CHARS);
        // Never over another replay's directory of the same name.
        const int error = rename_without_replacing(AT_FDCWD, hidden, AT_FDCWD, visible);
        if (error == 0) {
            scratch.path = visible;
            return "";
        }
        rmdir(hidden.c_str());
        if (error != EEXIST) return std::strerror(error);
    }
    return std::strerror(EEXIST);
}

// What a replay keeps while it runs: the recording, the journal of what the replayed game does,
// the comparison of the two, and the chunk files planted so far.
struct ReplayRun {
    Recording *recording = nullptr;
    Journal journal;
    ReplayComparison comparison;
    std::unordered_set<Vec2i, Vec2iHash> planted;
    std::string plant_problem; // the first chunk file that could not be planted
};

// The chunk file the recorded game found at `position`, put in place as the replayed game first
// looks for it: only what the replay reads ever reaches the scratch directory.
void plant_chunk_file(void *context, int chunks_fd, Vec2i position) {
    auto *run = static_cast<ReplayRun *>(context);
    RecordedChunkFile file;
    if (chunks_fd < 0 || !run->planted.insert(position).second || !find_chunk_file(*run->recording, position, file))
        return;
    std::vector<uint8_t> bytes = std::move(file.bytes);
    if (file.held == ChunkFileHeld::GENERATED || file.held == ChunkFileHeld::GENERATED_LONGER) {
        bytes.resize(CHUNK_FILE_SIZE);
        encode_chunk(generate_chunk(position, run->recording->seed),
                     std::span<uint8_t, CHUNK_FILE_SIZE>(bytes.data(), CHUNK_FILE_SIZE));
    }
    // Longer than a chunk file: one byte more says so to the store as much as many do.
    if (file.held == ChunkFileHeld::GENERATED_LONGER || file.held == ChunkFileHeld::WHOLE_LONGER) bytes.push_back(0);
    const std::string name = get_chunk_file_name(position);
    const FileDescriptor out(
        openat(chunks_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const int error = out.fd < 0 ? errno : write_fully(out.fd, bytes);
    if (error != 0 && run->plant_problem.empty())
        run->plant_problem = format_text("%v: %v", name, std::strerror(error));
}

// The journal's events since the last call, compared and let go.
void compare_journal(ReplayRun &run) {
    for (JournalEvent &event : run.journal.events) {
        uint64_t unused = 0;
        compare_event(run.comparison, digest_event(std::move(event), unused));
    }
    run.journal.events.clear();
}

// Set by a signal that ends a replay without a window (the window takes them as its close
// button).
volatile sig_atomic_t replay_signalled = 0;
void on_replay_signal(int) { replay_signalled = 1; }
constexpr std::array<int, 6> CLOSE_SIGNALS = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// The world's directories as the replayed game's start-up expects them, below the working
// directory (the scratch one). Returns "" or why not.
std::string make_world_dirs(const std::string &world_name) {
    const std::string world_dir = get_world_dir(world_name);
    for (const std::string &dir :
         {std::string(DATA_DIR), std::string(WORLDS_DIR), world_dir, get_world_file(world_dir, CHUNKS_DIR_NAME)}) {
        if (mkdir(dir.c_str(), 0775) != 0) return format_text("%v: %v", dir, std::strerror(errno));
    }
    return "";
}

// Runs the recorded game in the working directory (the scratch one): the game's own start-up,
// frames and shutdown, compared with the recording frame by frame and stopped at the first
// difference. Returns "" or why the game could not start.
std::string run_replayed_game(ReplayRun &run, bool headless, const std::string &tilemap_path, EndedEarly &ended) {
    Recording &recording = *run.recording;
    // Headless, nothing is shown: no sheet is loaded, so drawing costs nothing.
    std::string problem = start_world(recording.world_name, recording.seed, headless ? nullptr : tilemap_path.c_str());
    if (problem.empty()) {
        // The lines the replayed game prints go to its journal, and to the stream only in the window.
        JournalListening listening;
        listening.quiet = headless;
        listening.opening = plant_chunk_file;
        listening.opening_context = &run;
        JournalAttachment attachment;
        attach_journal(attachment, run.journal, world, vec2_to_vec2i(get_player_grid_position(player)), listening);
        while (!rl::WindowShouldClose()) {
            if (replay_signalled != 0) {
                ended = EndedEarly::SIGNALLED;
                break;
            }
            run_frame();
            journal_frame_done(run.journal, vec2_to_vec2i(get_player_grid_position(player)));
            compare_journal(run);
            if (run.comparison.differs) break;
        }
        if (ended == EndedEarly::NO && !run.comparison.differs && !rl::IsReplayFinished())
            ended = headless ? EndedEarly::INPUT_CLOSED : EndedEarly::WINDOW_CLOSED;
        // Ended early, what the recorded game did later is not the replay's to match.
        if (ended != EndedEarly::NO)
            run.comparison.last_frame = std::min(run.comparison.last_frame, run.journal.frame - 1);
        shut_down();
        compare_journal(run);
        detach_journal(attachment);
        unlock_world(world);
    }
    rl::ReplayInput("");
    return problem;
}

} // namespace

ReplayComparison start_comparison(const Recording &recording) {
    ReplayComparison comparison;
    comparison.recording = &recording;
    // An unfinished recording is compared as far as it surely goes: the events of its last
    // second may have been lost after its input, and its shutdown never came.
    comparison.last_frame = recording.finished ? UINT64_MAX : recording.input_count - recording.last_input_count;
    return comparison;
}

void compare_event(ReplayComparison &comparison, const RecordedEvent &event) {
    comparison.digest = add_to_digest(comparison.digest, event);
    if (comparison.differs || event.frame > comparison.last_frame) return;
    if (!peek_recorded(comparison)) {
        comparison.differs = true;
        comparison.replayed_only = true;
        comparison.replayed = event;
        return;
    }
    comparison.has_next = false;
    if (same_event(comparison.next, event)) return;
    comparison.differs = true;
    comparison.recorded = comparison.next;
    comparison.replayed = event;
}

ReplayOutcome finish_comparison(ReplayComparison &comparison, uint64_t frames, Vec2i cell, EndedEarly ended_early) {
    const Recording &recording = *comparison.recording;
    ReplayOutcome outcome{frames, cell, comparison.digest, true, true, ""};
    if (!comparison.differs && peek_recorded(comparison)) {
        comparison.differs = true;
        comparison.recorded_only = true;
        comparison.recorded = comparison.next;
    }
    if (comparison.differs) {
        outcome.same = false;
        const RecordedEvent &was = comparison.recorded;
        const RecordedEvent &now = comparison.replayed;
        if (comparison.recorded_only) {
            outcome.verdict = format_text("first %v: the recording has %v, the replay nothing more",
                                          frame_name(was.frame, frames), describe_event(was));
        } else if (comparison.replayed_only) {
            outcome.verdict = format_text("first %v: the replay has %v, the recording nothing more",
                                          frame_name(now.frame, frames), describe_event(now));
        } else if (was.frame == now.frame && was.kind == now.kind && was.position == now.position) {
            outcome.verdict = format_text("first %v: %v with other contents than recorded",
                                          frame_name(now.frame, frames), describe_event(now));
        } else {
            const uint64_t first = std::min(was.frame, now.frame);
            outcome.verdict = format_text("first %v: the recording has %v %v, the replay %v %v",
                                          frame_name(first, frames), describe_event(was), frame_name(was.frame, frames),
                                          describe_event(now), frame_name(now.frame, frames));
        }
        return outcome;
    }
    if (ended_early == EndedEarly::INPUT_CLOSED) {
        outcome.same = false;
        outcome.verdict = format_text("ended after frame %v of %v: the recorded input closes the game there, and "
                                      "the recording goes on",
                                      frames, recording.input_count > 0 ? recording.input_count - 1 : 0);
        return outcome;
    }
    if (ended_early != EndedEarly::NO) {
        outcome.whole = false;
        outcome.verdict = format_text(
            "ended early, after frame %v of %v: %v", frames, recording.input_count > 0 ? recording.input_count - 1 : 0,
            ended_early == EndedEarly::SIGNALLED ? "it was stopped by a signal" : "the window was closed");
        return outcome;
    }
    if (!recording.finished) {
        outcome.verdict =
            recording.cut_short
                ? format_text("as far as the recording goes: it is cut short at byte %v of %v, after frame %v (its "
                              "game was killed or crashed, or its disk was full)",
                              recording.cut_at, recording.size, recording.input_count)
                : format_text("as far as the recording goes: its game was not finished (it was killed or crashed "
                              "after frame %v)",
                              recording.input_count);
        return outcome;
    }
    const RecordedEnd &end = recording.end;
    if (end.frames != frames || !(end.cell == cell) || end.digest != comparison.digest) {
        outcome.same = false;
        outcome.verdict = format_text("the recorded game ran %v frames and ended with the player at %v, digest %v",
                                      end.frames, end.cell, hex_digest(end.digest));
        return outcome;
    }
    outcome.verdict = "as recorded";
    return outcome;
}

ReplayOutcome compare_replay(const Recording &recording, std::span<const RecordedEvent> replayed, uint64_t frames,
                             Vec2i cell, EndedEarly ended_early) {
    ReplayComparison comparison = start_comparison(recording);
    if (ended_early != EndedEarly::NO) comparison.last_frame = std::min(comparison.last_frame, frames);
    for (const RecordedEvent &event : replayed) compare_event(comparison, event);
    return finish_comparison(comparison, frames, cell, ended_early);
}

std::string make_replay_line(const std::string &path, const ReplayOutcome &outcome) {
    return format_text("replay of %v: %v frames, the player at %v, digest %v: %v\n", path, outcome.frames, outcome.cell,
                       hex_digest(outcome.digest), outcome.verdict);
}

void remove_stale_replay_dirs(const std::string &parent) { remove_stale_scratch_dirs(parent, is_replay_dir_name); }

int replay_recording(const std::string &path, bool headless) {
    Recording recording;
    {
        std::vector<uint8_t> bytes;
        if (const std::string problem = read_player_file(path, MAX_RECORDING_BYTES, TOO_LARGE_RECORDING, bytes);
            !problem.empty()) {
            write_stderr(format_text("vandrel: cannot read the recording %v: %v\n", path, problem));
            return REPLAY_FAILED;
        }
        if (const std::string problem = read_recording(bytes, recording); !problem.empty()) {
            write_stderr(format_text("vandrel: the recording %v cannot be replayed: %v\n", path, problem));
            return REPLAY_FAILED;
        }
    }
    if (recording.input_count == 0) {
        write_stdout(format_text("replay of %v: 0 frames: the recording holds none (its game was killed or crashed "
                                 "before it had played a second)\n",
                                 path));
        return REPLAY_SAME;
    }

    // The sheet is found from where the game was started, before it moves to the scratch one.
    char here[PATH_MAX];
    const std::string tilemap_path =
        getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + TILEMAP_PATH : std::string(TILEMAP_PATH);
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string parent = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    if (is_inside_a_world(parent)) {
        write_stderr(format_text("vandrel: a replay runs in a directory of its own, never in a world's: %v is "
                                 "inside one (set TMPDIR elsewhere)\n",
                                 parent));
        return REPLAY_FAILED;
    }

    // A signal ends the replay as the close button does, so that it removes its directory.
    struct sigaction before[CLOSE_SIGNALS.size()]{};
    replay_signalled = 0;
    if (headless) {
        struct sigaction action {};
        action.sa_handler = on_replay_signal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < CLOSE_SIGNALS.size(); ++i) sigaction(CLOSE_SIGNALS[i], &action, &before[i]);
    }
    const auto restore_signals = [&] {
        if (headless)
            for (size_t i = 0; i < CLOSE_SIGNALS.size(); ++i) sigaction(CLOSE_SIGNALS[i], &before[i], nullptr);
    };

    remove_stale_replay_dirs(parent);
    rl::ReplayInput(std::move(recording.input));
    // Whatever the window loads from where the game started (a browser's glyph sheets) is
    // loaded before the replay moves.
    open_game_window(REPLAY_FAILED);
    ScratchDir scratch;
    const FileDescriptor home(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (const std::string problem = make_replay_dir(parent, scratch);
        !problem.empty() || chdir(scratch.path.c_str()) != 0) {
        write_stderr(format_text("vandrel: cannot make a directory for the replay in %v: %v\n", parent,
                                 problem.empty() ? std::strerror(errno) : problem));
        if (problem.empty()) remove_tree(scratch.path);
        rl::ReplayInput("");
        restore_signals();
        return REPLAY_FAILED;
    }

    ReplayRun run;
    run.recording = &recording;
    run.comparison = start_comparison(recording);
    int status = REPLAY_FAILED;
    EndedEarly ended = EndedEarly::NO;
    std::string problem = make_world_dirs(recording.world_name);
    if (problem.empty()) problem = run_replayed_game(run, headless, tilemap_path, ended);
    if (!problem.empty()) {
        write_stderr(format_text("vandrel: cannot make the recorded world in %v: %v\n", scratch.path, problem));
    } else {
        if (!run.plant_problem.empty()) {
            write_stderr(format_text("vandrel: a chunk file the recorded game found cannot be made again in %v: %v\n",
                                     scratch.path, run.plant_problem));
        }
        const uint64_t frames = run.journal.frame > 0 ? run.journal.frame - 1 : 0;
        const ReplayOutcome outcome = finish_comparison(run.comparison, frames, run.journal.cell, ended);
        write_stdout(make_replay_line(path, outcome));
        status = !outcome.same ? REPLAY_DIFFERS : outcome.whole ? REPLAY_SAME : REPLAY_FAILED;
    }

    if (home.fd < 0 || fchdir(home.fd) != 0) status = REPLAY_FAILED;
    remove_tree(scratch.path);
    restore_signals();
    return status;
}

} // namespace game
