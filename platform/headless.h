// Test controls of the headless backend: a test decides, frame by frame, which keys are
// held and pressed and how long the last frame took, and reads back what was drawn.
// Only tests and benchmarks include this; the game itself never does.
#pragma once

#include "platform/platform.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace rl::headless {

enum class DrawKind {
    CLEAR,
    BEGIN_MODE_2D,
    END_MODE_2D,
    TEXTURE_REC,
    TEXT,
    FPS,
};

// One drawing call as the game made it. Coordinates are those the game passed, before
// any camera transform; `camera` is the active one (if `in_mode_2d`).
struct DrawCall {
    DrawKind kind = DrawKind::CLEAR;
    unsigned int texture_id = 0;
    Rectangle source;
    Vector2 position;
    Color color;
    std::string text;
    int font_size = 0;
    bool in_mode_2d = false;
    Camera2D camera;
};

// What the keyboard and clock report until the next call: IsKeyDown is true for the
// held keys and the pressed ones, IsKeyPressed only for the pressed ones.
void set_input(std::initializer_list<int> held, std::initializer_list<int> pressed, float frame_time = 1.0f / 60.0f);
void set_input(const std::vector<int> &held, const std::vector<int> &pressed, float frame_time = 1.0f / 60.0f);

// The next IsWindowResized() answers true once; the screen size changes to this.
void resize_window(int width, int height);
// The next WindowShouldClose() answers true, as if the close button were used.
void request_close();

// Every drawing call since the last BeginDrawing (or clear_draw_calls).
const std::vector<DrawCall> &draw_calls();
void clear_draw_calls();
// Number of EndDrawing calls since the backend was reset.
int frames_presented();

// Back to the state of a fresh process: no window, no input, nothing drawn.
void reset();

} // namespace rl::headless
