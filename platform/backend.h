// What the core (platform_core.cpp) and the three backends share. The core defines every
// function of platform.h, keeps the state that does not depend on the backend (the frame's
// input record, the frame counter, the camera) and calls the hooks below for the rest; each
// backend (platform_sdl.cpp, platform_web.cpp, platform_headless.cpp) defines every hook,
// and nothing else of the API. Included by the core and the backends only.
#pragma once

#include "platform/frame_input.h"
#include "platform/input_recording.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace rl::backend {

constexpr int FPS_FONT_SIZE = 20;
// raylib's PIXELFORMAT_UNCOMPRESSED_R8G8B8A8, the format of every texture and image here.
constexpr int PIXELFORMAT_R8G8B8A8 = 7;

// The codes of KeyboardKey other than KEY_NULL.
constexpr bool is_known_key(int key) {
    return key == KEY_SPACE || (key >= KEY_ZERO && key <= KEY_NINE) || (key >= KEY_A && key <= KEY_Z) ||
           (key >= KEY_ESCAPE && key <= KEY_BACKSPACE) || (key >= KEY_RIGHT && key <= KEY_PAGE_DOWN) || key == KEY_F1 ||
           key == KEY_F11 || key == KEY_LEFT_ALT || key == KEY_RIGHT_ALT;
}

// The codes of GamepadButton other than GAMEPAD_BUTTON_UNKNOWN, and of GamepadAxis.
constexpr bool is_known_gamepad_button(int button) { return button > 0 && button < GAMEPAD_BUTTON_COUNT; }
constexpr bool is_known_gamepad_axis(int axis) { return axis >= 0 && axis < GAMEPAD_AXIS_COUNT; }

struct FrameRate {
    double window_seconds = 0.0;
    int window_frames = 0;
    int average = 0; // 0 until the first window of frames is complete
};

struct Core {
    unsigned int config_flags = 0;
    bool ready = false; // InitWindow opened the window
    int target_fps = 0; // 0: frames never wait
    int exit_key = KEY_ESCAPE;
    FrameInput input; // as of the last poll
    FrameRate frame_rate;
    // The active transform; outside BeginMode2D the identity camera (zoom 1, no offset).
    Camera2D camera;
    bool in_mode_2d = false;
    bool rotated = false;
    float camera_cos = 1.0f;
    float camera_sin = 0.0f;
    // RecordInput: where the records go and are counted, and the record before.
    std::string *recording = nullptr;
    size_t *recorded_count = nullptr;
    recording::InputEncoder encoder;
    // ReplayInput: the records, how far they have been used, and meanwhile the backend's own
    // record of the window, which its polls fill while `input` holds the replayed one.
    bool replaying = false;
    std::string replay_records;
    size_t replay_count = 0;
    recording::InputDecoder decoder;
    FrameInput window_input;
    // SetScrollPanel's, until it is set again.
    Rectangle scroll_panel{};
    Rectangle close_mark{};
    // While replaying: the backend's own record is in `input` for its poll and its toggle,
    // and the replayed one in `window_input` meanwhile.
    bool window_input_in_place = false;
};

// The one core of the process, never destroyed (code run at exit may still draw).
Core &core();

// The record the window's events go to: `input`, except while replaying outside the
// backend's poll (Core::window_input_in_place).
FrameInput &window_record();

// A poll starts here: the last frame's presses (keys and gamepad buttons), wheel turns,
// resize and close request end; held keys and buttons, the axes, the gamepads plugged in and
// the window's size stay.
void begin_poll(FrameInput &input);

// A point of the current space (world under a camera, screen otherwise) on the screen:
// rotate((point - target) * zoom) + offset.
Vector2 to_screen(float x, float y);

// Lines on standard output, as raylib logs them. INFO lines only where the backend writes
// them (LOGS_INFO); warnings always.
void log_info(const std::string &line);
void log_warning(const std::string &line);

// The widest of the images (the first of them if several are as wide); `images` holds one
// at least.
const Image *widest_image(const std::vector<const Image *> &images);

// The hooks, defined by each backend.

// Whether the backend writes INFO lines (the headless one does not: tests read standard
// output).
extern const bool LOGS_INFO;
// TakesPointer's answer.
extern const bool TAKES_POINTER;
// OpenWorldStorage's work.
void open_world_storage(const std::string &name);

// Opens the window for InitWindow (core().config_flags are set by then) and sets the size in
// core().input; false, with the reason written as a warning, when there is none.
bool open_window(int width, int height, const char *title);
// EndDrawing's work, once a window is open and the camera ended: shows the frame, polls the
// window's events into core().input (begin_poll first), waits for core().target_fps and sets
// the frame time.
void end_frame();
// Whether the window is borderless at the desktop's size, and the switch to and from it;
// both only while the window is open.
bool is_borderless();
void toggle_borderless();
// The window's icons: the images that have data and a size, one at least, in the caller's
// order.
void set_window_icons(const std::vector<const Image *> &icons);

// Drawing. begin_drawing starts a frame and mode_2d_changed follows BeginMode2D and
// EndMode2D, both after core() has the new camera; the others run only while the window is
// open.
void begin_drawing();
void mode_2d_changed();
void clear_background(Color color);
// `rectangle` in the current space (to_screen), width and height above 0.
void draw_rectangle(Rectangle rectangle, Color color);
void draw_texture_rec(unsigned int texture_id, Rectangle source, Vector2 position, Color tint);
// `text` is not null; `frame_counter` says it is DrawFPS's text.
void draw_text(const char *text, int x, int y, int font_size, Color color, bool frame_counter);

// A PNG file as a new texture, only while the window is open: its id (1 or more) and size,
// or 0 with the whole warning line in `warning`.
unsigned int load_texture(const std::string &file_name, int &width, int &height, std::string &warning);
// Releases the texture; id 0, an unknown id or one released already is ignored.
void unload_texture(unsigned int texture_id);
// PNG file bytes (data may be null) decoded to RGBA pixels that std::free releases, with
// their size; null on failure, with the reason in `reason` unless there is nothing to say
// (out of memory).
void *decode_png(const unsigned char *data, int size, int &width, int &height, std::string &reason);

} // namespace rl::backend
