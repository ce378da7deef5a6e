// Everything a frame reads from the platform, in one plain record: the keyboard, the window's
// size and events, and the length of the last frame. Each backend fills it when it polls
// (EndDrawing; headless::set_input), and the core answers every input question of platform.h
// from it alone, so a frame sees exactly what its record holds and nothing else.
#pragma once

#include "platform/platform.h"

#include <bitset>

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
    // The length of the last frame in seconds, wait included.
    float frame_time = 0.0f;
};

} // namespace rl
