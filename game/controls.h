// The player's controls: what the keyboard and every plugged-in gamepad ask for together,
// and the text that names them (--help, and over the world on F1). Reads only the platform's
// input; changes nothing.
#pragma once

#include <string>

namespace game {

// How far a stick leans, of its whole way, before it counts as a held direction.
constexpr float STICK_HELD = 0.5f;

// Whether any plugged-in gamepad holds (or has just pressed) the button.
bool is_gamepad_button_down(int button);
// Whether any plugged-in gamepad pressed the button since the last frame.
bool is_gamepad_button_pressed(int button);
// Whether any plugged-in gamepad leans the axis past STICK_HELD towards `direction`'s sign
// (-1 left or up, 1 right or down).
bool is_gamepad_axis_held(int axis, float direction);

// What the keys do, and what the gamepad's buttons do: each a heading line ("Keys:",
// "Gamepad:"), then a line for each, its keys and what they do in two columns.
std::string make_keyboard_text();
std::string make_gamepad_text();

} // namespace game
