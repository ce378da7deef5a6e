// Everything a frame reads from the platform, in one plain record: the keyboard, the window's
// size and events, and the length of the last frame. Each backend fills it when it polls
// (EndDrawing; headless::set_input), and the core answers every input question of platform.h
// from it alone, so a frame sees exactly what its record holds and nothing else. That is also
// why a game replays from its records (input_recording.h): they are all it ever reads.
#pragma once

#include "platform/platform.h"

#include <bitset>
#include <tuple>

namespace rl {

// Every code of KeyboardKey is below this.
constexpr int KEY_CODE_COUNT = 512;

struct FrameInput {
    // By KeyboardKey code, only the keys the layer knows. Held: from the key going down to
    // it going up. Pressed: went down since the last poll (auto-repeat is no press), even if
    // it went up again before the poll.
    std::bitset<KEY_CODE_COUNT> keys_held;
    std::bitset<KEY_CODE_COUNT> keys_pressed;
    // The window's client area in pixels; 0 x 0 before a window exists.
    int screen_width = 0;
    int screen_height = 0;
    // The window changed its size since the last poll.
    bool resized = false;
    // The close button was used, or a signal asked the game to end, since the last poll.
    bool close_requested = false;
    // The length of the last frame in seconds, wait included. The SDL and web backends
    // measure it in whole microseconds (frame_time_from_microseconds), which a recording
    // keeps in a byte or two.
    float frame_time = 0.0f;
};

// Version of the recorded form of FrameInput (input_recording.h): one up whenever the
// fields below change, so that an older recording is refused rather than misread.
constexpr int FRAME_INPUT_VERSION = 1;

// Every field of the record as a tuple of references, in the order a recording stores them.
// This is the one list of the fields: a new field of FrameInput is one name in the binding
// (which does not compile until every field is named) and the same name in the tie, and
// FRAME_INPUT_VERSION goes one up.
template <typename Input> auto frame_input_fields(Input &input) {
    auto &[keys_held, keys_pressed, screen_width, screen_height, resized, close_requested, frame_time] = input;
    return std::tie(keys_held, keys_pressed, screen_width, screen_height, resized, close_requested, frame_time);
}

// A frame time of a whole number of microseconds, the same float on every host.
inline float frame_time_from_microseconds(long long microseconds) {
    return static_cast<float>(static_cast<double>(microseconds) / 1e6);
}

} // namespace rl
