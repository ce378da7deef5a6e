// Everything a frame reads from the platform, in one plain record: the keyboard, the mouse
// wheel, the gamepads, the window's size and events, and the length of the last frame. Each
// backend fills it when it polls (EndDrawing; headless::set_input), and the core answers every
// input question of platform.h from it alone, so a frame sees exactly what its record holds
// and nothing else. That is also why a game replays from its records (input_recording.h):
// they are all it ever reads.
#pragma once

#include "platform/platform.h"

#include <array>
#include <bitset>
#include <concepts>
#include <tuple>
#include <type_traits>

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
    // The length of the last frame in seconds, wait included. The SDL and web backends
    // measure it in whole microseconds (frame_time_from_microseconds), which a recording
    // keeps in a byte or two.
    float frame_time = 0.0f;
};

// Version of the recorded form of FrameInput (input_recording.h): one up whenever a list of
// fields below changes, so that an older recording is refused rather than misread.
constexpr int FRAME_INPUT_VERSION = 2;

// Every field of each record a frame reads, as a tuple of references, in the order a
// recording stores them. These are the one list of the fields: a new field of FrameInput (or
// of a record in it) is one name in its binding (which does not compile until every field is
// named) and the same name in the tie, and FRAME_INPUT_VERSION goes one up. A record within
// is coded as its own list; a new kind of record needs a list here too.
template <typename Input>
requires std::same_as<std::remove_const_t<Input>, FrameInput>
auto record_fields(Input &input) {
    auto &[keys_held, keys_pressed, mouse_wheel, gamepads, screen_width, screen_height, resized, close_requested,
           frame_time] = input;
    return std::tie(keys_held, keys_pressed, mouse_wheel, gamepads, screen_width, screen_height, resized,
                    close_requested, frame_time);
}
template <typename Input>
requires std::same_as<std::remove_const_t<Input>, GamepadInput>
auto record_fields(Input &gamepad) {
    auto &[available, buttons_held, buttons_pressed, axes] = gamepad;
    return std::tie(available, buttons_held, buttons_pressed, axes);
}
template <typename Input>
requires std::same_as<std::remove_const_t<Input>, Vector2>
auto record_fields(Input &vector) {
    auto &[x, y] = vector;
    return std::tie(x, y);
}

// A frame time of a whole number of microseconds, the same float on every host.
inline float frame_time_from_microseconds(long long microseconds) {
    return static_cast<float>(static_cast<double>(microseconds) / 1e6);
}

} // namespace rl
