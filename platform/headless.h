// Test controls of the headless backend: a test decides, frame by frame, which keys are
// held and pressed, what the gamepads and the mouse wheel do, how long the last frame took
// and what happens to the window, and reads back what was drawn.
// Only tests and benchmarks include this; the game itself never does.
#pragma once

#include "platform/frame_input.h"
#include "platform/platform.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace rl::headless {

enum class DrawKind {
    CLEAR,
    BEGIN_MODE_2D,
    END_MODE_2D,
    TEXTURE_REC,
    TEXT,
    FPS,
    RECTANGLE,
};

// One drawing call as the game made it; a call that draws nothing (no window, the empty
// texture, a null text) is not recorded. Coordinates are those the game passed, before
// any camera transform; `camera` is the active one (if `in_mode_2d`).
struct DrawCall {
    DrawKind kind = DrawKind::CLEAR;
    unsigned int texture_id = 0;
    Rectangle source;
    Vector2 position;
    Color color;
    std::string text;
    int font_size = 0;
    Rectangle rectangle; // RECTANGLE: as the game gave it; its colour in `color`
    bool in_mode_2d = false;
    Camera2D camera;
};

// The poll of the next frame, filling the frame's input record (FrameInput) as the other
// backends' polls do: from now on the keyboard reports these keys held and pressed
// (IsKeyDown is true for both, IsKeyPressed only for the pressed ones, the exit key among
// them makes WindowShouldClose true) and GetFrameTime this frame time; no gamepad is plugged
// in and the wheel is still. The last frame's resize and close request end here. EndDrawing,
// the other poll, clears the pressed keys and buttons and the wheel, and keeps the rest.
void set_input(std::initializer_list<int> held, std::initializer_list<int> pressed, float frame_time = 1.0f / 60.0f);
void set_input(const std::vector<int> &held, const std::vector<int> &pressed, float frame_time = 1.0f / 60.0f);
// The same poll from a whole record: its keys, mouse wheel, gamepads and frame time. The
// window's size stays the window's (resize_window changes it), and the last frame's resize
// and close request end as above: those fields of `input` are not read.
void set_input(const FrameInput &input);

// The window takes this size, and IsWindowResized answers true until the next poll, as if
// the user had resized it just before this frame. Without a window, or for a size of 0 or
// less, nothing happens.
void resize_window(int width, int height);
// WindowShouldClose answers true until the next poll, as if the close button were used.
void request_close();

// Every drawing call since the last BeginDrawing (or clear_draw_calls).
const std::vector<DrawCall> &draw_calls();
void clear_draw_calls();
// Frames shown (EndDrawing calls while a window is open) since the backend was reset.
int frames_presented();
// The width and height of each icon the last SetWindowIcons gave the window, in its order.
std::vector<std::pair<int, int>> window_icon_sizes();

// Back to the state of a fresh process: no window, no input, nothing drawn.
void reset();

} // namespace rl::headless
