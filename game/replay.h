// Replaying a recorded game (--replay=FILE): the world it found is made again in a scratch
// directory of its own, the game runs on the recorded input (in the window at its recorded
// pace, or headless as fast as it goes), and what it did is compared with what the recorded
// game did, frame by frame, until the first difference.
#pragma once

#include "game/recording.h"

#include <cstdint>
#include <span>
#include <string>

namespace game {

// Exit statuses of a replay, as diff(1) has them: the replay did what its recording did (or
// all of what a recording cut short holds), it did otherwise, or it could not be replayed (a
// missing, unreadable, damaged or refused recording, no scratch directory, a replay closed or
// stopped before its end).
constexpr int REPLAY_SAME = 0;
constexpr int REPLAY_DIFFERS = 1;
constexpr int REPLAY_FAILED = 2;

// Why a replay ended before its recorded input did.
enum class EndedEarly {
    NO,
    WINDOW_CLOSED, // the close button, or a signal the window takes as one
    SIGNALLED,     // a signal to a replay without a window
    INPUT_CLOSED,  // without a window: a recorded record closes the game before the last one,
                   // as no game that went on to record more does
};

// What a replay did, against its recording.
struct ReplayOutcome {
    uint64_t frames = 0;
    Vec2i cell;
    uint64_t digest = 0;
    bool same = true;    // nothing differs from the recording
    bool whole = true;   // the replay ran to the end of the recording
    std::string verdict; // the end of the result line: "as recorded", or where it first differs
};

// Compares what a replay did as it goes: its events, one after another, with the recording's.
// Holds nothing of either but the next recorded event and the first difference.
struct ReplayComparison {
    const Recording *recording = nullptr;
    EventCursor cursor;
    bool has_next = false; // `next` holds the recording's next event, not yet matched
    RecordedEvent next;
    uint64_t last_frame = 0; // events after this frame are not compared
    uint64_t digest = 0;     // of the replay's events, chained as the recorder chains them
    bool differs = false;
    bool recorded_only = false; // the difference: a recorded event the replay did not do,
    bool replayed_only = false; // a replayed one the recording does not have, or both
    RecordedEvent recorded;
    RecordedEvent replayed;
};

// A comparison with the recording from its first event on.
ReplayComparison start_comparison(const Recording &recording);
// One more event the replay did (digested): into the digest, and compared unless a difference
// was found already.
void compare_event(ReplayComparison &comparison, const RecordedEvent &event);
// The outcome once the replay is over after `frames` frames with the player at `cell`.
ReplayOutcome finish_comparison(ReplayComparison &comparison, uint64_t frames, Vec2i cell, EndedEarly ended_early);
// All of it at once, for a replay's events in order.
ReplayOutcome compare_replay(const Recording &recording, std::span<const RecordedEvent> replayed, uint64_t frames,
                             Vec2i cell, EndedEarly ended_early);
// The one line a replay prints: frames, the player's cell, the digest and the verdict.
std::string make_replay_line(const std::string &path, const ReplayOutcome &outcome);

// The name a replay's scratch directory starts with, in TMPDIR.
inline constexpr const char *SCRATCH_PREFIX = "vandrel-replay-";
// Removes the scratch directories in `parent` that a replay left when it was killed: only
// directories of this user named SCRATCH_PREFIX and six characters whose replay is gone (no
// process holds their lock), never one another replay is using. Never follows a link.
void remove_stale_replay_dirs(const std::string &parent);

// Replays the recording at `path` and prints the result line on standard output (headless:
// that line only). Never touches a world of the player's: the scratch directory is made in
// TMPDIR (or /tmp), refused inside a world's directory, and removed afterwards, also when a
// signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2) ends the replay early; leftovers
// of killed replays are removed first. The chunk files the recorded game found are written
// there as the replay first reads each one, and the replay stops at its first difference, so
// that its scratch directory holds no more than the recorded game read and wrote. Returns
// REPLAY_SAME, REPLAY_DIFFERS or REPLAY_FAILED (the reason on standard error). Ends the
// process with REPLAY_FAILED when no window can be opened.
int replay_recording(const std::string &path, bool headless);

} // namespace game
