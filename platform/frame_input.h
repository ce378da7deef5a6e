// Everything a frame reads from the platform, in one plain record: the keyboard, the mouse
// wheel, the gamepads, the window's size and events, and the length of the last frame. Each backend fills it when it
// polls (EndDrawing; headless::set_input), and the core answers every input question of platform.h from it alone, so a
// frame sees exactly what its record holds and nothing else.
#pragma once

#include "platform/platform.h"

#include <array>
#include <bitset>

namespace rl {

// Every code of KeyboardKey is below this.
constexpr int KEY_CODE_COUNT = 512;
// Every code of GamepadButton is below this, and of GamepadAxis below the other.
constexpr int GAMEPAD_BUTTON_COUNT = 18;
constexpr int GAMEPAD_AXIS_COUNT = 6;

// One gamepad number, by the codes of GamepadButton and GamepadAxis.
struct GamepadInput {
    // Plugged in; the rest says nothing while it is not.
    bool available = false;
    // Held and pressed as the keys are.
    std::bitset<GAMEPAD_BUTTON_COUNT> buttons_held;
    std::bitset<GAMEPAD_BUTTON_COUNT> buttons_pressed;
    // Where each axis stands, as it is (GetGamepadAxisMovement ignores a little drift):
    // sticks -1 to 1, triggers -1 (let go) to 1.
    std::array<float, GAMEPAD_AXIS_COUNT> axes{0.0f, 0.0f, 0.0f, 0.0f, -1.0f, -1.0f};
};

struct FrameInput {
    // By KeyboardKey code, only the keys the layer knows. Held: from the key going down to
    // it going up. Pressed: went down since the last poll (auto-repeat is no press), even if
    // it went up again before the poll.
    std::bitset<KEY_CODE_COUNT> keys_held;
    std::bitset<KEY_CODE_COUNT> keys_pressed;
    // The mouse wheel's turns since the last poll, added up, in notches: x positive to the
    // right, y positive away from the user.
    Vector2 mouse_wheel;
    std::array<GamepadInput, MAX_GAMEPADS> gamepads;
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
