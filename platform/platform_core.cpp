// The core of the platform layer: every function of platform.h, written once for the three
// backends. It keeps what does not depend on the backend (the frame's input record and every
// answer from it, the frame counter, the camera's transform, the log lines, the checks that
// come before a backend is asked) and calls a backend's hooks (backend.h) for the rest.
#include "platform/backend.h"

#include "base/format.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace rl {
namespace backend {

// The frame counter shows the average over at least this many seconds.
constexpr double FPS_AVERAGE_SECONDS = 0.5;
// Always lime, whatever the rate: the counter is the game's one fixed landmark on screen
// (raylib itself turns it orange below 30 and red below 15).
constexpr Color FPS_COLOR = {0, 158, 47, 255};

// Allocated once and never deleted, so code that runs at exit, such as the SDL backend's
// shut_down, which writes ready, still finds a live object.
Core &core() {
    static Core *instance = new Core;
    return *instance;
}

FrameInput &window_record() {
    Core &c = core();
    return c.replaying && !c.window_input_in_place ? c.window_input : c.input;
}

// Clears only what lasts a single frame. Held keys and buttons, axes, screen size and frame time
// carry over, so a backend calls this before it records new events, not after.
void begin_poll(FrameInput &input) {
    input.keys_pressed.reset();
    input.mouse_wheel = Vector2{};
    for (GamepadInput &gamepad : input.gamepads) gamepad.buttons_pressed.reset();
    input.resized = false;
    input.close_requested = false;
}

// Moves the point relative to the target, scales, rotates, then adds the offset. With target (100,
// 50), zoom 2 and offset (640, 360), the point (110, 50) becomes (20, 0) and lands at (660, 360);
// a rotation of 90 degrees turns (20, 0) into (0, 20) and lands it at (640, 380).
Vector2 to_screen(float x, float y) {
    const Core &c = core();
    const float dx = (x - c.camera.target.x) * c.camera.zoom;
    const float dy = (y - c.camera.target.y) * c.camera.zoom;
    return {dx * c.camera_cos - dy * c.camera_sin + c.camera.offset.x,
            dx * c.camera_sin + dy * c.camera_cos + c.camera.offset.y};
}

void log_info(const std::string &line) {
    if (!LOGS_INFO) return;
    game::write_stdout_untapped("INFO: " + line + "\n");
}

void log_warning(const std::string &line) { game::write_stdout_untapped("WARNING: " + line + "\n"); }

// The list must not be empty, since front() is read unchecked; SetWindowIcons sees to that. On
// equal widths the earlier image wins. The result still belongs to the caller.
const Image *widest_image(const std::vector<const Image *> &images) {
    const Image *widest = images.front();
    for (const Image *image : images)
        if (image->width > widest->width) widest = image;
    return widest;
}

namespace {

// Sine and cosine are worked out once per camera change, so that to_screen need not do it for each
// point.
void set_camera(const Camera2D &camera, bool in_mode_2d) {
    Core &c = core();
    c.camera = camera;
    c.in_mode_2d = in_mode_2d;
    // An exact test: unrotated cameras get exactly 1 and 0 below, and the SDL backend takes its
    // axis-aligned path for them. A rotation of 360 counts as rotated.
    c.rotated = camera.rotation != 0.0f;
    const float radians = camera.rotation * (std::numbers::pi_v<float> / 180.0f);
    c.camera_cos = c.rotated ? std::cos(radians) : 1.0f;
    c.camera_sin = c.rotated ? std::sin(radians) : 0.0f;
}

void add_frame(FrameRate &rate, double seconds) {
    rate.window_seconds += seconds;
    ++rate.window_frames;
    // The window closes on the first frame that reaches the limit: 31 frames in 0.51 s give 60.78,
    // shown as 61. Until then the previous average stands.
    if (rate.window_seconds >= FPS_AVERAGE_SECONDS) {
        rate.average = static_cast<int>(std::lround(rate.window_frames / rate.window_seconds));
        rate.window_seconds = 0.0;
        rate.window_frames = 0;
    }
}

// While replaying, runs the backend's work with its own record of the window in `input`.
template <typename Work> void with_window_record(Work &&work) {
    Core &c = core();
    if (!c.replaying) {
        work();
        return;
    }
    std::swap(c.input, c.window_input);
    c.window_input_in_place = true;
    work();
    c.window_input_in_place = false;
    std::swap(c.input, c.window_input);
}

void record_frame_input() {
    Core &c = core();
    if (c.recording == nullptr) return;
    recording::encode_frame_input(c.encoder, c.input, *c.recording);
    if (c.recorded_count != nullptr) ++*c.recorded_count;
}

// The next recorded record takes the place of the window's (in `window_input` by now); after
// the last, that one again with the close request. The window's own close request still counts.
void take_replayed_input() {
    Core &c = core();
    FrameInput next;
    if (c.decoder.decoded < c.replay_count &&
        recording::decode_frame_input(c.decoder, c.replay_records, next).empty()) {
        c.input = next;
    } else {
        c.decoder.decoded = c.replay_count;
        c.input = c.decoder.previous;
        c.input.keys_pressed.reset();
        c.input.resized = false;
        c.input.close_requested = true;
    }
    if (c.window_input.close_requested) c.input.close_requested = true;
}

} // namespace
} // namespace backend

using backend::core;

void InitWindow(int width, int height, const char *title) {
    backend::Core &c = core();
    if (c.ready) return;
    c.ready = backend::open_window(width, height, title);
    if (!c.ready || !c.replaying) return;
    c.window_input = c.input;
    backend::take_replayed_input();
}

bool IsWindowReady() { return core().ready; }

// Flags add up over several calls. The SDL backend reads them while opening the window, so they
// must be set before InitWindow.
void SetConfigFlags(unsigned int flags) { core().config_flags |= flags; }

void SetTargetFPS(int fps) {
    backend::Core &c = core();
    c.target_fps = fps > 0 ? fps : 0;
    if (c.target_fps > 0) {
        // 1000 / fps in microseconds, rounded half to even as printf's six decimals are.
        int64_t micro = 1000000000 / c.target_fps;
        const int64_t rest = 1000000000 % c.target_fps;
        if (2 * rest > c.target_fps || (2 * rest == c.target_fps && micro % 2 != 0)) ++micro;
        const std::string decimals = std::to_string(1000000 + micro % 1000000).substr(1);
        backend::log_info("TIMER: Target time per frame: " +
                          (std::to_string(micro / 1000000) + "." + decimals).substr(0, 6) + " milliseconds");
    }
}

bool WindowShouldClose() {
    const backend::Core &c = core();
    // Without a window the answer is true, so a loop that runs until closing ends at once.
    if (!c.ready) return true;
    // The key is checked before it indexes the record, because SetExitKey stores any number; an
    // unknown one merely disables the exit key.
    return c.input.close_requested || (backend::is_known_key(c.exit_key) && c.input.keys_pressed[c.exit_key]);
}

void SetExitKey(int key) { core().exit_key = key; }

int GetScreenWidth() { return core().input.screen_width; }
int GetScreenHeight() { return core().input.screen_height; }
bool IsWindowResized() { return core().input.resized; }

bool IsWindowState(unsigned int flag) {
    // An exact comparison: another flag, or this one combined with others, gives false.
    return core().ready && flag == FLAG_BORDERLESS_WINDOWED_MODE && backend::is_borderless();
}

void ToggleBorderlessWindowed() {
    backend::Core &c = core();
    if (!c.ready) return;
    // A backend that answers at once (the headless one resizes within the frame) answers into
    // its own record: a replayed frame sees only the recorded resize.
    backend::with_window_record(backend::toggle_borderless);
}

void SetWindowIcons(Image *images, int count) {
    if (!core().ready || images == nullptr) return;
    // These pointers lead into the caller's array, so a backend may use them only during the call.
    std::vector<const Image *> usable;
    for (int i = 0; i < count; ++i)
        if (images[i].data != nullptr && images[i].width > 0 && images[i].height > 0) usable.push_back(&images[i]);
    if (!usable.empty()) backend::set_window_icons(usable);
}

void BeginDrawing() {
    // Drops a camera that a missing EndMode2D may have left set.
    backend::set_camera(Camera2D{}, false);
    backend::begin_drawing();
}

void ClearBackground(Color color) {
    if (core().ready) backend::clear_background(color);
}

void EndDrawing() {
    backend::Core &c = core();
    if (!c.ready) return;
    backend::set_camera(Camera2D{}, false);
    // The record this frame used, whole: the headless backend's poll (set_input) comes after
    // the last EndDrawing.
    backend::record_frame_input();
    // While replaying, the backend polls into its own record of the window. (Called from a
    // lambda, not through a pointer: the web build's waits for a frame follow direct calls only.)
    backend::with_window_record([] { backend::end_frame(); });
    if (c.replaying) backend::take_replayed_input();
    backend::add_frame(c.frame_rate, c.input.frame_time);
}

void DrawRectangle(int x, int y, int width, int height, Color color) {
    if (!core().ready || width <= 0 || height <= 0) return;
    backend::draw_rectangle(
        Rectangle{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height)},
        color);
}

void BeginMode2D(Camera2D camera) {
    // The camera comes first: the headless hook reads in_mode_2d to tell a begin from an end.
    // Modes do not nest, as EndMode2D returns to the default camera, not to an earlier one.
    backend::set_camera(camera, true);
    backend::mode_2d_changed();
}

void EndMode2D() {
    backend::set_camera(Camera2D{}, false);
    backend::mode_2d_changed();
}

Texture2D LoadTexture(const char *file_name) {
    const std::string name = file_name != nullptr ? file_name : "";
    if (!core().ready) {
        backend::log_warning("TEXTURE: [" + name + "] Failed to load texture: no window");
        return Texture2D{};
    }
    Texture2D texture;
    std::string warning;
    texture.id = backend::load_texture(name, texture.width, texture.height, warning);
    if (texture.id == 0) {
        backend::log_warning(warning);
        // A fresh value, because the hook may have filled in width and height before it failed.
        return Texture2D{};
    }
    texture.mipmaps = 1;
    texture.format = backend::PIXELFORMAT_R8G8B8A8;
    backend::log_info("TEXTURE: [ID " + std::to_string(texture.id) + "] Texture loaded successfully (" +
                      std::to_string(texture.width) + "x" + std::to_string(texture.height) + ")");
    return texture;
}

void UnloadTexture(Texture2D texture) { backend::unload_texture(texture.id); }

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    if (core().ready) backend::draw_texture_rec(texture.id, source, position, tint);
}

Image LoadImageFromMemory(const char *file_type, const unsigned char *file_data, int data_size) {
    // PNG is the one type every backend reads.
    const std::string type = file_type != nullptr ? file_type : "";
    if (type != ".png" && type != ".PNG") {
        backend::log_warning("IMAGE: Data format not supported: " + type);
        return Image{};
    }
    Image image;
    std::string reason;
    image.data = backend::decode_png(file_data, data_size, image.width, image.height, reason);
    if (image.data == nullptr) {
        // An empty reason means the decoder gave none, as when its pixel buffer could not be
        // allocated.
        if (!reason.empty()) backend::log_warning("IMAGE: Failed to load image data: " + reason);
        return Image{};
    }
    image.mipmaps = 1;
    image.format = backend::PIXELFORMAT_R8G8B8A8;
    return image;
}

// Pairs with the malloc or calloc in decode_png. The image is passed by value, so the caller's
// copy keeps its old pointer and must not be unloaded again.
void UnloadImage(Image image) { std::free(image.data); }

void DrawText(const char *text, int x, int y, int font_size, Color color) {
    if (text != nullptr && core().ready) backend::draw_text(text, x, y, font_size, color, false);
}

int GetFPS() {
    const backend::Core &c = core();
    // Until the first average exists the last frame stands in: 0.02 s gives 50, and a time of 0
    // gives 0.
    if (c.frame_rate.average > 0) return c.frame_rate.average;
    const float last = c.input.frame_time;
    return last > 0.0f ? static_cast<int>(std::lround(1.0f / last)) : 0;
}

void DrawFPS(int x, int y) {
    if (!core().ready) return;
    const std::string fps = std::to_string(GetFPS());
    const std::string text = std::string(fps.size() < 2 ? 2 - fps.size() : 0, ' ') + fps + " FPS";
    backend::draw_text(text.c_str(), x, y, backend::FPS_FONT_SIZE, backend::FPS_COLOR, true);
}

bool IsKeyDown(int key) {
    const FrameInput &input = core().input;
    // A key pressed and released within one poll is no longer held, yet counts as down for that
    // frame.
    return backend::is_known_key(key) && (input.keys_held[key] || input.keys_pressed[key]);
}

bool IsKeyPressed(int key) { return backend::is_known_key(key) && core().input.keys_pressed[key]; }

float GetMouseWheelMove() {
    const Vector2 wheel = core().input.mouse_wheel;
    // The axis with the larger movement wins with its sign kept: (1, -3) gives -3. A tie goes to
    // y.
    return std::fabs(wheel.x) > std::fabs(wheel.y) ? wheel.x : wheel.y;
}

namespace {

// The gamepad's record if it is plugged in, else null.
const GamepadInput *plugged_in_gamepad(int gamepad) {
    if (gamepad < 0 || gamepad >= MAX_GAMEPADS) return nullptr;
    const GamepadInput &input = core().input.gamepads[gamepad];
    return input.available ? &input : nullptr;
}

// raylib's allowance for a worn stick or trigger that does not quite come back to rest.
constexpr float GAMEPAD_AXIS_DRIFT = 0.1f;

} // namespace

bool IsGamepadAvailable(int gamepad) { return plugged_in_gamepad(gamepad) != nullptr; }

bool IsGamepadButtonPressed(int gamepad, int button) {
    const GamepadInput *input = plugged_in_gamepad(gamepad);
    return input != nullptr && backend::is_known_gamepad_button(button) && input->buttons_pressed[button];
}

bool IsGamepadButtonDown(int gamepad, int button) {
    const GamepadInput *input = plugged_in_gamepad(gamepad);
    return input != nullptr && backend::is_known_gamepad_button(button) &&
           (input->buttons_held[button] || input->buttons_pressed[button]);
}

float GetGamepadAxisMovement(int gamepad, int axis) {
    const GamepadInput *input = plugged_in_gamepad(gamepad);
    if (input == nullptr || !backend::is_known_gamepad_axis(axis)) return 0.0f;
    const float value = input->axes[axis];
    // Values beyond the allowance are not rescaled, so 0.11 stays 0.11. A trigger at rest reads
    // -1, not 0.
    return std::fabs(value) > GAMEPAD_AXIS_DRIFT ? value : 0.0f;
}

float GetFrameTime() { return core().input.frame_time; }

bool TakesPointer() { return backend::TAKES_POINTER; }

void SetScrollPanel(Rectangle area, Rectangle close_mark) {
    core().scroll_panel = area;
    core().close_mark = close_mark;
}

void OpenWorldStorage(const std::string &name) { backend::open_world_storage(name); }

int GetInputRecordingVersion() { return FRAME_INPUT_VERSION; }

void RecordInput(std::string *out, size_t *count) {
    backend::Core &c = core();
    // The record in use is the last of the recording that ends.
    if (c.ready) backend::record_frame_input();
    c.recording = out;
    c.recorded_count = count;
    c.encoder = recording::InputEncoder{};
}

std::string CheckRecordedInput(std::string_view records, size_t &count) {
    recording::InputDecoder decoder;
    FrameInput input;
    count = 0;
    if (records.empty()) return "no input records";
    while (!recording::decoded_all(decoder, records)) {
        if (std::string problem = recording::decode_frame_input(decoder, records, input); !problem.empty())
            return problem;
    }
    count = decoder.decoded;
    return "";
}

void ReplayInput(std::string records) {
    backend::Core &c = core();
    // Ended early: the game sees the window's own record again.
    if (c.replaying && c.ready && records.empty()) c.input = c.window_input;
    c.replaying = !records.empty();
    c.decoder = recording::InputDecoder{};
    c.replay_count = 0;
    if (c.replaying) CheckRecordedInput(records, c.replay_count);
    c.replay_records = std::move(records);
    if (!c.replaying || !c.ready) return;
    c.window_input = c.input;
    backend::take_replayed_input();
}

bool IsReplayFinished() {
    const backend::Core &c = core();
    return c.replaying && c.decoder.decoded >= c.replay_count;
}

} // namespace rl
