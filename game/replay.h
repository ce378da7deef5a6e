// Replaying a recorded game (--replay=FILE): the world it found is made again in a scratch
// directory of its own, the game runs on the recorded input (in the window at its recorded
// pace, or headless as fast as it goes), and what it did is compared with what the recorded
// game did.
#pragma once

#include "game/recording.h"

#include <cstdint>
#include <span>
#include <string>

namespace game {

// Exit statuses of a replay beside success: another outcome than recorded (or a replay ended
// early), and a recording that cannot be replayed.
constexpr int REPLAY_DIFFERS = 1;
constexpr int REPLAY_REFUSED = 2;

// What a replay did, against its recording.
struct ReplayOutcome {
    uint64_t frames = 0;
    Vec2i cell;
    uint64_t digest = 0;
    bool same = true;    // nothing differs from the recording
    std::string verdict; // the end of the result line: "as recorded", or where it first differs
};

// Compares a replay's events, frames and cell with the recording's; `ended_early` when the
// window was closed before the recorded input ran out.
ReplayOutcome compare_replay(const Recording &recording, std::span<const RecordedEvent> replayed, uint64_t frames,
                             Vec2i cell, uint64_t digest, bool ended_early);
// The one line a replay prints: frames, the player's cell, the digest and the verdict.
std::string make_replay_line(const std::string &path, const ReplayOutcome &outcome);

// Replays the recording at `path` and prints the result line on standard output (headless:
// that line only). Never touches a world of the player's: the scratch directory is made with
// mkdtemp in TMPDIR (or /tmp), refused inside a world's directory, and removed afterwards.
// Returns 0 when the replay did what the recording did, REPLAY_DIFFERS when not, 1 when the
// recording cannot be read, REPLAY_REFUSED (with the reason on standard error) when it is no
// recording that can be replayed. Ends the process with status 1 when no window can be opened.
int replay_recording(const std::string &path, bool headless);

} // namespace game
