// The replay driver: reads the recording whole, makes the world it found again in a scratch
// directory, runs the game's own start-up, frames and shutdown on the recorded input, and
// compares what the game did with what the recorded game did.
#include "game/replay.h"

#include "base/format.h"
#include "game/game.h"
#include "game/recorder.h"
#include "platform/platform.h"
#include "store/atomic_file.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace game {
namespace {

// The lines a replay's game prints go to its journal, and to the stream only in the window.
struct ReplayTap {
    // Must be set before the tap is installed, as take_replay_text follows it unchecked.
    Journal *journal = nullptr;
    bool quiet = false;
};

// `context` is the ReplayTap that run_replayed_game installs with this function. The text is
// journaled in both modes; the result says whether it goes on to its stream.
bool take_replay_text(void *context, std::string_view text, bool to_stderr) {
    const auto *tap = static_cast<const ReplayTap *>(context);
    journal_text(*tap->journal, text, to_stderr);
    return !tap->quiet;
}

std::string hex_digest(uint64_t digest) {
    // Sixteen digits and the closing zero. Leading zeros are kept, so 255 is shown as
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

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

// Reads a regular file of at most MAX_RECORDING_BYTES; returns "" or why not.
std::string read_recording_file(const std::string &path, std::vector<uint8_t> &bytes) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which the
    // check below then refuses.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return "it is not a regular file";
    }
    if (info.st_size > static_cast<off_t>(MAX_RECORDING_BYTES)) {
        close(fd);
        return "it is larger than any recording the game makes";
    }
    // The spare byte shows when the file has grown since fstat, and lets an unchanged file end the
    // loop with a read of 0 bytes.
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            close(fd);
            return std::strerror(error);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Grown meanwhile beyond what the limit allows: read as no more than that.
    bytes.resize(std::min(got, MAX_RECORDING_BYTES + 1));
    return "";
}

// Whether the directory, or one above it, is a world's (it holds a lock file or chunks).
bool is_inside_a_world(const std::string &dir) {
    char resolved[PATH_MAX];
    // Links are resolved first, so the walk goes up through the real parents. A directory that
    // cannot be resolved counts as outside a world.
    if (realpath(dir.c_str(), resolved) == nullptr) return false;
    std::string at = resolved;
    for (;;) {
        struct stat info {};
        // lstat finds the lock even when it is a link that leads nowhere, while the chunks have to
        // be a directory, reached through a link or not.
        if (lstat((at + "/world.lock").c_str(), &info) == 0) return true;
        if (stat((at + "/chunks").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
        const size_t slash = at.find_last_of('/');
        // Tested after the lookups, so the root is examined too: /tmp/a is followed by /tmp, then
        // /, and there the walk ends.
        if (slash == std::string::npos || at == "/") return false;
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

// The walk is depth first, so a directory arrives as FTW_DP once its contents have been visited
// and rmdir can find it empty. A link is unlinked itself, not what it points to. A failure returns
// non-zero, which stops the walk.
int remove_entry(const char *path, const struct stat *, int kind, struct FTW *) {
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

std::string write_new_file(const std::string &path, std::span<const uint8_t> bytes) {
    // O_EXCL makes an existing name an error, a link included, so nothing is overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    const int error = write_fully(fd, bytes);
    close(fd);
    return error == 0 ? "" : std::strerror(error);
}

// The world as the recorded game found it: its chunk files, in data/worlds/NAME below the
// working directory (the scratch directory). Returns "" or why not.
std::string plant_world(const Recording &recording) {
    const std::string world_dir = "data/worlds/" + recording.world_name;
    // Parents come before children. A directory that already exists is an error too, so this needs
    // a fresh scratch directory.
    for (const std::string &dir : {std::string("data"), std::string("data/worlds"), world_dir, world_dir + "/chunks"}) {
        if (mkdir(dir.c_str(), 0775) != 0) return format_text("%v: %v", dir, std::strerror(errno));
    }
    for (const RecordedChunkFile &file : recording.chunk_files) {
        std::vector<uint8_t> bytes = file.bytes;
        if (file.held == ChunkFileHeld::GENERATED || file.held == ChunkFileHeld::GENERATED_LONGER) {
            // The recording says only that the file equalled the generated chunk, so it is
            // generated again from the recorded seed. The resize comes first because the
            // fixed-size span needs exactly that many bytes behind it.
            bytes.resize(CHUNK_FILE_SIZE);
            encode_chunk(generate_chunk(file.position, recording.seed),
                         std::span<uint8_t, CHUNK_FILE_SIZE>(bytes.data(), CHUNK_FILE_SIZE));
        }
        // Longer than a chunk file: one byte more says so to the store as much as many do.
        if (file.held == ChunkFileHeld::GENERATED_LONGER || file.held == ChunkFileHeld::WHOLE_LONGER)
            bytes.push_back(0);
        const std::string path = world_dir + "/chunks/" + get_chunk_file_name(file.position);
        if (const std::string problem = write_new_file(path, bytes); !problem.empty())
            return format_text("%v: %v", path, problem);
    }
    return "";
}

// Runs the recorded game in the working directory (the scratch one, with its world planted):
// the game's own start-up, frames and shutdown, with what it does in `journal`.
void run_replayed_game(Recording &recording, bool headless, const std::string &tilemap_path, Journal &journal,
                       bool &ended_early) {
    // Lives on this stack frame while the output tap points at it, so the previous tap has to be
    // put back before returning.
    ReplayTap tap{&journal, headless};
    const OutputTap previous = set_output_tap({take_replay_text, &tap});
    // Moves the records out of `recording`; compare_replay later needs only `input_count`, which
    // stays.
    rl::ReplayInput(std::move(recording.input));
    open_game_window();
    // Headless, nothing is shown: no sheet is loaded, so drawing costs nothing.
    if (const std::string problem =
            start_world(recording.world_name, recording.seed, headless ? nullptr : tilemap_path.c_str());
        !problem.empty()) {
        write_stderr(problem + "\n");
    } else {
        start_journal(journal);
        game_loop(&journal);
        // Asked while the recorded input is still in place, before the ReplayInput call below
        // replaces it. Unread input means that the loop stopped for another reason.
        ended_early = !rl::IsReplayFinished();
        shut_down();
        // Taken off only after shut_down, so chunk files written at shutdown still pass through
        // it.
        world.file_tap = ChunkFileTap{};
        unlock_world(world);
    }
    rl::ReplayInput("");
    set_output_tap(previous);
}

} // namespace

// Reports the first difference only, going from the events to an early end and then to the totals.
// `same` starts out true and is cleared wherever a difference is found.
ReplayOutcome compare_replay(const Recording &recording, std::span<const RecordedEvent> replayed, uint64_t frames,
                             Vec2i cell, uint64_t digest, bool ended_early) {
    ReplayOutcome outcome{frames, cell, digest, true, ""};
    const std::vector<RecordedEvent> &recorded = recording.events;
    // An unfinished recording is compared as far as it goes: what its last frames did may be
    // lost, and its shutdown never came.
    const uint64_t compared_frames = recording.finished ? UINT64_MAX : recording.input_count;
    // Declared outside the loop because the checks after it need to know where the comparison
    // stopped.
    size_t i = 0;
    for (; i < recorded.size() && i < replayed.size(); ++i) {
        if (recorded[i].frame > compared_frames) break;
        if (same_event(recorded[i], replayed[i])) continue;
        const RecordedEvent &was = recorded[i];
        const RecordedEvent &now = replayed[i];
        outcome.same = false;
        // Frame, kind and position agree, so it must be the digest that differs.
        if (was.frame == now.frame && was.kind == now.kind && was.position == now.position) {
            outcome.verdict = format_text("first %v: %v with other contents than recorded",
                                          frame_name(now.frame, frames), describe_event(now));
        } else {
            // The earlier of the two frames is where the games part: with a recorded event in
            // frame 12 and a replayed one in frame 9, the difference begins in frame 9.
            const uint64_t first = std::min(was.frame, now.frame);
            outcome.verdict = format_text("first %v: the recording has %v %v, the replay %v %v",
                                          frame_name(first, frames), describe_event(was), frame_name(was.frame, frames),
                                          describe_event(now), frame_name(now.frame, frames));
        }
        return outcome;
    }
    // The replay ran out of events first. If the loop stopped at the frame limit instead, this is
    // false and the next check looks for replayed events within the limit.
    if (i < recorded.size() && recorded[i].frame <= compared_frames) {
        outcome.same = false;
        outcome.verdict = format_text("first %v: the recording has %v, the replay nothing more",
                                      frame_name(recorded[i].frame, frames), describe_event(recorded[i]));
        return outcome;
    }
    if (i < replayed.size() && replayed[i].frame <= compared_frames) {
        outcome.same = false;
        outcome.verdict = format_text("first %v: the replay has %v, the recording nothing more",
                                      frame_name(replayed[i].frame, frames), describe_event(replayed[i]));
        return outcome;
    }
    // Reached only when the compared events agree. The last record ends the game and is no frame,
    // so 601 records are given as 600 frames, and 0 is kept from wrapping.
    if (ended_early) {
        outcome.same = false;
        outcome.verdict = format_text("ended early, after frame %v of %v: the window was closed", frames,
                                      recording.input_count > 0 ? recording.input_count - 1 : 0);
        return outcome;
    }
    // There is no END to compare with, so agreement up to here counts as the same.
    if (!recording.finished) {
        outcome.verdict = format_text("as far as the recording goes (its game was not finished: it was killed or "
                                      "crashed after frame %v)",
                                      recording.input_count);
        return outcome;
    }
    const RecordedEnd &end = recording.end;
    // The recorded totals are checked on their own, since agreeing events say nothing of the final
    // cell or of frames in which nothing happened.
    if (end.frames != frames || !(end.cell == cell) || end.digest != digest) {
        outcome.same = false;
        outcome.verdict = format_text("the recorded game ran %v frames and ended with the player at %v, digest %v",
                                      end.frames, end.cell, hex_digest(end.digest));
        return outcome;
    }
    outcome.verdict = "as recorded";
    return outcome;
}

std::string make_replay_line(const std::string &path, const ReplayOutcome &outcome) {
    return format_text("replay of %v: %v frames, the player at %v, digest %v: %v\n", path, outcome.frames, outcome.cell,
                       hex_digest(outcome.digest), outcome.verdict);
}

// Returns EXIT_FAILURE when the replay could not be set up, REPLAY_REFUSED for bytes that are no
// usable recording, REPLAY_DIFFERS for a difference and EXIT_SUCCESS for none.
int replay_recording(const std::string &path, bool headless) {
    std::vector<uint8_t> bytes;
    if (const std::string problem = read_recording_file(path, bytes); !problem.empty()) {
        write_stderr(format_text("vandrel: cannot read the recording %v: %v\n", path, problem));
        return EXIT_FAILURE;
    }
    Recording recording;
    if (const std::string problem = read_recording(bytes, recording); !problem.empty()) {
        write_stderr(format_text("vandrel: the recording %v cannot be replayed: %v\n", path, problem));
        return REPLAY_REFUSED;
    }
    // The recording holds its own copies, so the raw bytes are not needed while the game runs.
    bytes = {};

    // The sheet is found from where the game was started, before it moves to the scratch one.
    char here[PATH_MAX];
    const std::string tilemap_path =
        getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + TILEMAP_PATH : std::string(TILEMAP_PATH);
    const char *tmpdir = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR gives /tmp.
    const std::string parent = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    if (is_inside_a_world(parent)) {
        write_stderr(format_text("vandrel: a replay runs in a directory of its own, never in a world's: %v is "
                                 "inside one (set TMPDIR elsewhere)\n",
                                 parent));
        return EXIT_FAILURE;
    }
    // mkdtemp replaces the six X's in place, so afterwards `scratch` is the real name, used for
    // chdir and for the removal at the end.
    std::string scratch = parent + "/vandrel-replay-XXXXXX";
    // Opened before chdir, so the way back does not depend on a path.
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mkdtemp(scratch.data()) == nullptr || chdir(scratch.c_str()) != 0) {
        write_stderr(
            format_text("vandrel: cannot make a directory for the replay in %v: %v\n", parent, std::strerror(errno)));
        if (home >= 0) close(home);
        return EXIT_FAILURE;
    }

    Journal journal;
    bool ended_early = false;
    int status = EXIT_FAILURE;
    if (const std::string problem = plant_world(recording); !problem.empty()) {
        write_stderr(format_text("vandrel: cannot make the recorded world in %v: %v\n", scratch, problem));
    } else {
        run_replayed_game(recording, headless, tilemap_path, journal, ended_early);
        uint64_t digest = 0;
        std::vector<RecordedEvent> replayed;
        replayed.reserve(journal.events.size());
        // `digest` is carried from event to event, so the journal's order matters. The events are
        // moved from and must not be read in the journal afterwards.
        for (JournalEvent &event : journal.events) replayed.push_back(digest_event(std::move(event), digest));
        // One is taken off for the shutdown, which counts as a frame of its own: 601 gives 600,
        // and a journal still at 0 stays at 0.
        const uint64_t frames = journal.frame > 0 ? journal.frame - 1 : 0;
        const ReplayOutcome outcome = compare_replay(recording, replayed, frames, journal.cell, digest, ended_early);
        write_stdout(make_replay_line(path, outcome));
        status = outcome.same ? EXIT_SUCCESS : REPLAY_DIFFERS;
    }

    if (home >= 0) {
        // Leaves the scratch directory before it is removed. If that fails, even a matching replay
        // returns EXIT_FAILURE.
        if (fchdir(home) != 0) status = EXIT_FAILURE;
        close(home);
    }
    // Only the scratch directory's own tree, never through a link or onto another disk.
    nftw(scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    return status;
}

} // namespace game
