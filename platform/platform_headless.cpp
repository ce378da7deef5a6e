// The headless backend: the whole platform surface with no window, for tests and
// benchmarks. Input and frame time come from set_input; drawing is recorded, not shown;
// textures are PNG files whose size is read from their header, never decoded.
#include "platform/headless.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace rl {
namespace {

constexpr int DEFAULT_WIDTH = 1280;
constexpr int DEFAULT_HEIGHT = 720;
// A frame of nine full chunks is 9216 sprites; recording must not reallocate in it.
constexpr size_t RESERVED_DRAW_CALLS = 16384;
constexpr Color FPS_COLOR{0, 158, 47, 255};
constexpr int FPS_FONT_SIZE = 20;

struct HeadlessState {
    bool window_ready = false;
    bool close_requested = false;
    bool resized = false;
    int width = DEFAULT_WIDTH;
    int height = DEFAULT_HEIGHT;
    unsigned int config_flags = 0;
    int target_fps = 0;
    std::vector<int> held;
    std::vector<int> pressed;
    float frame_time = 1.0f / 60.0f;
    bool in_mode_2d = false;
    Camera2D camera;
    std::vector<headless::DrawCall> calls;
    int frames_presented = 0;
    unsigned int next_texture_id = 1;
};

HeadlessState &state() {
    static HeadlessState instance = [] {
        HeadlessState fresh;
        fresh.calls.reserve(RESERVED_DRAW_CALLS);
        return fresh;
    }();
    return instance;
}

bool contains(const std::vector<int> &keys, int key) {
    for (int k : keys)
        if (k == key) return true;
    return false;
}

headless::DrawCall &record(headless::DrawKind kind) {
    HeadlessState &s = state();
    headless::DrawCall &call = s.calls.emplace_back();
    call.kind = kind;
    call.in_mode_2d = s.in_mode_2d;
    if (s.in_mode_2d) call.camera = s.camera;
    return call;
}

uint32_t read_be32(const unsigned char *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// The size from a PNG's signature and IHDR chunk; false if the file is no PNG.
bool read_png_size(const char *file_name, int &width, int &height) {
    static constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::FILE *file = std::fopen(file_name, "rb");
    if (file == nullptr) return false;
    unsigned char header[24] = {};
    size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    if (got != sizeof header) return false;
    for (int i = 0; i < 8; ++i)
        if (header[i] != SIGNATURE[i]) return false;
    if (header[12] != 'I' || header[13] != 'H' || header[14] != 'D' || header[15] != 'R') return false;
    uint32_t w = read_be32(header + 16);
    uint32_t h = read_be32(header + 20);
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

} // namespace

void InitWindow(int width, int height, const char *) {
    HeadlessState &s = state();
    s.width = width > 0 ? width : DEFAULT_WIDTH;
    s.height = height > 0 ? height : DEFAULT_HEIGHT;
    s.window_ready = true;
}

bool IsWindowReady() { return state().window_ready; }

// Flags matter only when a window is created, and this backend creates none.
void SetConfigFlags(unsigned int flags) { state().config_flags = flags; }

void SetTargetFPS(int fps) { state().target_fps = fps; }

bool WindowShouldClose() {
    HeadlessState &s = state();
    return s.close_requested || contains(s.pressed, KEY_ESCAPE);
}

int GetScreenWidth() { return state().width; }
int GetScreenHeight() { return state().height; }

bool IsWindowResized() {
    HeadlessState &s = state();
    bool resized = s.resized;
    s.resized = false;
    return resized;
}

void BeginDrawing() { state().calls.clear(); }

void ClearBackground(Color color) { record(headless::DrawKind::CLEAR).color = color; }

void EndDrawing() {
    HeadlessState &s = state();
    s.in_mode_2d = false;
    ++s.frames_presented;
}

void BeginMode2D(Camera2D camera) {
    HeadlessState &s = state();
    s.in_mode_2d = true;
    s.camera = camera;
    record(headless::DrawKind::BEGIN_MODE_2D);
}

void EndMode2D() {
    HeadlessState &s = state();
    s.in_mode_2d = false;
    s.camera = Camera2D{};
    record(headless::DrawKind::END_MODE_2D);
}

Texture2D LoadTexture(const char *file_name) {
    Texture2D texture;
    int width = 0;
    int height = 0;
    if (file_name == nullptr || !read_png_size(file_name, width, height)) {
        std::printf("WARNING: IMAGE: Failed to load image data from file: %s\n", file_name ? file_name : "(null)");
        std::printf("WARNING: TEXTURE: Failed to load texture\n");
        std::fflush(stdout);
        return texture;
    }
    texture.id = state().next_texture_id++;
    texture.width = width;
    texture.height = height;
    texture.mipmaps = 1;
    texture.format = 7; // raylib's PIXELFORMAT_UNCOMPRESSED_R8G8B8A8
    return texture;
}

void UnloadTexture(Texture2D) {}

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    if (texture.id == 0) return;
    headless::DrawCall &call = record(headless::DrawKind::TEXTURE_REC);
    call.texture_id = texture.id;
    call.source = source;
    call.position = position;
    call.color = tint;
}

void DrawText(const char *text, int x, int y, int font_size, Color color) {
    headless::DrawCall &call = record(headless::DrawKind::TEXT);
    if (text != nullptr) call.text = text;
    call.position = {static_cast<float>(x), static_cast<float>(y)};
    call.font_size = font_size;
    call.color = color;
}

int GetFPS() {
    float frame_time = state().frame_time;
    if (!(frame_time > 0.0f)) return 0;
    return static_cast<int>(std::lround(1.0f / frame_time));
}

void DrawFPS(int x, int y) {
    headless::DrawCall &call = record(headless::DrawKind::FPS);
    call.text = std::to_string(GetFPS()) + " FPS";
    call.position = {static_cast<float>(x), static_cast<float>(y)};
    call.font_size = FPS_FONT_SIZE;
    call.color = FPS_COLOR;
}

bool IsKeyDown(int key) {
    const HeadlessState &s = state();
    return contains(s.held, key) || contains(s.pressed, key);
}

bool IsKeyPressed(int key) { return contains(state().pressed, key); }

float GetFrameTime() { return state().frame_time; }

namespace headless {

void set_input(const std::vector<int> &held, const std::vector<int> &pressed, float frame_time) {
    HeadlessState &s = state();
    s.held = held;
    s.pressed = pressed;
    s.frame_time = frame_time;
}

void set_input(std::initializer_list<int> held, std::initializer_list<int> pressed, float frame_time) {
    HeadlessState &s = state();
    s.held.assign(held);
    s.pressed.assign(pressed);
    s.frame_time = frame_time;
}

void resize_window(int width, int height) {
    HeadlessState &s = state();
    s.width = width;
    s.height = height;
    s.resized = true;
}

void request_close() { state().close_requested = true; }

const std::vector<DrawCall> &draw_calls() { return state().calls; }

void clear_draw_calls() { state().calls.clear(); }

int frames_presented() { return state().frames_presented; }

void reset() {
    HeadlessState &s = state();
    std::vector<DrawCall> calls = std::move(s.calls);
    calls.clear();
    s = HeadlessState{};
    s.calls = std::move(calls);
    if (s.calls.capacity() < RESERVED_DRAW_CALLS) s.calls.reserve(RESERVED_DRAW_CALLS);
}

} // namespace headless
} // namespace rl
