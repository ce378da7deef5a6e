// The player's controls: the keyboard and every plugged-in gamepad together, and the one text
// that names them for --help and for the keys shown over the world.
#include "game/controls.h"

#include "platform/platform.h"

#include <string_view>

namespace game {
namespace {

struct ControlLine {
    std::string_view controls;
    std::string_view action;
};

// Short enough for two columns side by side in the window (about 64 characters a line).
constexpr ControlLine keyboard_lines[] = {
    {"W A S D (held)", "walk one cell a frame; trees and cacti block"},
    {"arrow keys", "act on the next cell; INTERACT fells a tree"},
    {"1 / 2 / 3", "mode INTERACT / ATTACK / STEAL"},
    {"Space", "terrain reports, printed and in a panel"},
    {"PageUp, PageDown", "scroll the reports (or the mouse wheel)"},
    {"F1", "show or hide the keys over the world"},
    {"F11, Alt+Enter", "borderless fullscreen and back"},
    {"Escape", "close the keys and reports; else quit"},
};

constexpr ControlLine gamepad_lines[] = {
    {"d-pad, left stick", "walk"},
    {"face buttons", "act on the cell on their side"},
    {"shoulder buttons", "previous / next mode"},
    {"Start", "terrain reports"},
    {"right stick", "scroll the reports"},
    {"Back", "show the keys; close what shows"},
};

constexpr size_t CONTROLS_COLUMN = 19; // characters, the widest controls and a space

template <size_t N> std::string make_text(std::string_view heading, const ControlLine (&lines)[N]) {
    std::string text = std::string(heading) + "\n";
    for (const ControlLine &line : lines) {
        text += "  ";
        text += line.controls;
        text.append(CONTROLS_COLUMN - line.controls.size(), ' ');
        text += line.action;
        text += "\n";
    }
    return text;
}

} // namespace

bool is_gamepad_button_down(int button) {
    for (int gamepad = 0; gamepad < rl::MAX_GAMEPADS; ++gamepad)
        if (rl::IsGamepadButtonDown(gamepad, button)) return true;
    return false;
}

bool is_gamepad_button_pressed(int button) {
    for (int gamepad = 0; gamepad < rl::MAX_GAMEPADS; ++gamepad)
        if (rl::IsGamepadButtonPressed(gamepad, button)) return true;
    return false;
}

bool is_gamepad_axis_held(int axis, float direction) {
    for (int gamepad = 0; gamepad < rl::MAX_GAMEPADS; ++gamepad)
        if (rl::GetGamepadAxisMovement(gamepad, axis) * direction > STICK_HELD) return true;
    return false;
}

std::string make_keyboard_text() { return make_text("Keys:", keyboard_lines); }
std::string make_gamepad_text() { return make_text("Gamepad:", gamepad_lines); }

} // namespace game
