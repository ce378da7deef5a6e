// The headless backend: the whole platform surface with no window, for tests and
// benchmarks, doing what the SDL backend does (platform.h) without a screen. Input and
// frame time come from set_input; drawing is recorded, not shown; a PNG file is checked
// chunk by chunk, its size read from its header, its pixels never decoded.
#include "platform/backend_shared.h"
#include "platform/headless.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace rl {
namespace {

// The screen of the display that headless windows open on.
constexpr int DISPLAY_WIDTH = 1280;
constexpr int DISPLAY_HEIGHT = 720;
// A frame of nine full chunks is 9216 sprites; recording must not reallocate in it.
constexpr size_t RESERVED_DRAW_CALLS = 16384;

struct HeadlessState {
    bool window_ready = false;
    int width = 0;
    int height = 0;
    unsigned int config_flags = 0;
    int target_fps = 0;
    // The events of the frame in progress; the next poll (EndDrawing or set_input) ends them.
    bool close_requested = false;
    bool resized = false;
    std::vector<int> held;
    std::vector<int> pressed;
    float frame_time = 0.0f;
    backend::FrameRate frame_rate;
    bool in_mode_2d = false;
    Camera2D camera;
    std::vector<headless::DrawCall> calls;
    int frames_presented = 0;
    std::vector<bool> texture_loaded; // by id - 1
    bool borderless = false;
    int windowed_width = 0;
    int windowed_height = 0;
    std::vector<std::pair<int, int>> icon_sizes;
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

// A new frame's events replace the last frame's.
void end_frame_events() {
    HeadlessState &s = state();
    s.close_requested = false;
    s.resized = false;
}

headless::DrawCall &record(headless::DrawKind kind) {
    HeadlessState &s = state();
    headless::DrawCall &call = s.calls.emplace_back();
    call.kind = kind;
    call.in_mode_2d = s.in_mode_2d;
    if (s.in_mode_2d) call.camera = s.camera;
    return call;
}

bool is_drawable(const Texture2D &texture) {
    const HeadlessState &s = state();
    return texture.id != 0 && texture.id <= s.texture_loaded.size() && s.texture_loaded[texture.id - 1];
}

uint32_t read_be32(const unsigned char *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

uint32_t png_crc(const unsigned char *bytes, size_t length) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// A PNG file as the SDL backend would accept it, short of inflating its pixels: the
// signature, IHDR first, every chunk whole with a matching CRC, image data, and IEND.
// Gives the reason when it is none.
const char *check_png(const std::string &bytes, int &width, int &height) {
    static constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    if (bytes.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, data)) return "not a PNG file";
    bool seen_data = false;
    for (size_t at = 8;;) {
        if (bytes.size() - at < 12) return "the file ends inside a chunk";
        const uint32_t length = read_be32(data + at);
        if (length > bytes.size() - at - 12) return "the file ends inside a chunk";
        const unsigned char *type = data + at + 4;
        if (png_crc(type, length + 4) != read_be32(type + 4 + length)) return "a chunk's CRC does not match";
        const std::string name(reinterpret_cast<const char *>(type), 4);
        if (at == 8) {
            if (name != "IHDR" || length != 13) return "no IHDR chunk first";
            const uint32_t w = read_be32(type + 4), h = read_be32(type + 8);
            if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return "an image of no size";
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        }
        if (name == "IDAT") seen_data = true;
        if (name == "IEND") return seen_data ? nullptr : "no image data";
        at += 12 + size_t{length};
    }
}

// False if the file cannot be opened or read to its end (a directory cannot).
bool read_whole_file(const std::string &name, std::string &bytes) {
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[64 * 1024];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    const bool whole = std::ferror(file) == 0;
    std::fclose(file);
    return whole;
}

void log_warning(const std::string &line) {
    std::printf("WARNING: %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

void InitWindow(int width, int height, const char *) {
    HeadlessState &s = state();
    if (s.window_ready) return;
    s.width = width > 0 ? width : DISPLAY_WIDTH;
    s.height = height > 0 ? height : DISPLAY_HEIGHT;
    s.window_ready = true;
}

bool IsWindowReady() { return state().window_ready; }

void SetConfigFlags(unsigned int flags) { state().config_flags |= flags; }

void SetTargetFPS(int fps) { state().target_fps = fps > 0 ? fps : 0; }

bool WindowShouldClose() {
    const HeadlessState &s = state();
    if (!s.window_ready) return true;
    return s.close_requested || contains(s.pressed, KEY_ESCAPE);
}

int GetScreenWidth() { return state().width; }
int GetScreenHeight() { return state().height; }

bool IsWindowResized() { return state().resized; }

bool IsWindowState(unsigned int flag) {
    const HeadlessState &s = state();
    return s.window_ready && flag == FLAG_BORDERLESS_WINDOWED_MODE && s.borderless;
}

void ToggleBorderlessWindowed() {
    HeadlessState &s = state();
    if (!s.window_ready) return;
    if (!s.borderless) {
        s.windowed_width = s.width;
        s.windowed_height = s.height;
        headless::resize_window(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    } else {
        headless::resize_window(s.windowed_width, s.windowed_height);
    }
    s.borderless = !s.borderless;
}

void SetWindowIcons(Image *images, int count) {
    HeadlessState &s = state();
    if (!s.window_ready || images == nullptr) return;
    s.icon_sizes.clear();
    for (int i = 0; i < count; ++i)
        if (images[i].data != nullptr) s.icon_sizes.emplace_back(images[i].width, images[i].height);
}

Image LoadImageFromMemory(const char *file_type, const unsigned char *file_data, int data_size) {
    Image image;
    if (const std::string warning = backend::unsupported_image_type(file_type); !warning.empty()) {
        log_warning(warning);
        return image;
    }
    int width = 0;
    int height = 0;
    const std::string bytes = file_data != nullptr && data_size > 0
                                  ? std::string(reinterpret_cast<const char *>(file_data), size_t(data_size))
                                  : std::string();
    if (const char *reason = check_png(bytes, width, height)) {
        log_warning(std::string("IMAGE: Failed to load image data: ") + reason);
        return image;
    }
    image.data = std::calloc(size_t(width) * size_t(height), 4);
    if (image.data == nullptr) return image;
    image.width = width;
    image.height = height;
    image.mipmaps = 1;
    image.format = 7;
    return image;
}

void UnloadImage(Image image) { std::free(image.data); }

void BeginDrawing() {
    HeadlessState &s = state();
    s.calls.clear();
    s.in_mode_2d = false;
    s.camera = Camera2D{};
}

void ClearBackground(Color color) {
    if (!state().window_ready) return;
    record(headless::DrawKind::CLEAR).color = color;
}

void EndDrawing() {
    HeadlessState &s = state();
    if (!s.window_ready) return;
    s.in_mode_2d = false;
    s.camera = Camera2D{};
    ++s.frames_presented;
    // The poll: no new events arrive here, so nothing is pressed in the next frame until
    // set_input says so; held keys stay held.
    s.pressed.clear();
    end_frame_events();
    backend::add_frame(s.frame_rate, s.frame_time);
}

void BeginMode2D(Camera2D camera) {
    HeadlessState &s = state();
    s.in_mode_2d = true;
    s.camera = camera;
    if (s.window_ready) record(headless::DrawKind::BEGIN_MODE_2D);
}

void EndMode2D() {
    HeadlessState &s = state();
    s.in_mode_2d = false;
    s.camera = Camera2D{};
    if (s.window_ready) record(headless::DrawKind::END_MODE_2D);
}

Texture2D LoadTexture(const char *file_name) {
    HeadlessState &s = state();
    Texture2D texture;
    const std::string name = file_name != nullptr ? file_name : "";
    if (!s.window_ready) {
        log_warning("TEXTURE: [" + name + "] Failed to load texture: no window");
        return texture;
    }
    std::string bytes;
    int width = 0;
    int height = 0;
    const char *wrong = !read_whole_file(name, bytes) ? "cannot read the file" : check_png(bytes, width, height);
    if (wrong != nullptr) {
        log_warning("IMAGE: [" + name + "] Failed to load image data: " + wrong);
        return texture;
    }
    s.texture_loaded.push_back(true);
    texture.id = static_cast<unsigned int>(s.texture_loaded.size());
    texture.width = width;
    texture.height = height;
    texture.mipmaps = 1;
    texture.format = 7; // raylib's PIXELFORMAT_UNCOMPRESSED_R8G8B8A8
    return texture;
}

void UnloadTexture(Texture2D texture) {
    if (is_drawable(texture)) state().texture_loaded[texture.id - 1] = false;
}

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    if (!state().window_ready || !is_drawable(texture)) return;
    headless::DrawCall &call = record(headless::DrawKind::TEXTURE_REC);
    call.texture_id = texture.id;
    call.source = source;
    call.position = position;
    call.color = tint;
}

void DrawText(const char *text, int x, int y, int font_size, Color color) {
    if (!state().window_ready || text == nullptr) return;
    headless::DrawCall &call = record(headless::DrawKind::TEXT);
    call.text = text;
    call.position = {static_cast<float>(x), static_cast<float>(y)};
    call.font_size = font_size;
    call.color = color;
}

int GetFPS() {
    const HeadlessState &s = state();
    return backend::frames_per_second(s.frame_rate, s.frame_time);
}

void DrawFPS(int x, int y) {
    if (!state().window_ready) return;
    const int fps = GetFPS();
    headless::DrawCall &call = record(headless::DrawKind::FPS);
    call.text = backend::fps_text(fps);
    call.position = {static_cast<float>(x), static_cast<float>(y)};
    call.font_size = backend::FPS_FONT_SIZE;
    call.color = backend::fps_color(fps);
}

bool IsKeyDown(int key) {
    const HeadlessState &s = state();
    return backend::is_known_key(key) && (contains(s.held, key) || contains(s.pressed, key));
}

bool IsKeyPressed(int key) { return backend::is_known_key(key) && contains(state().pressed, key); }

float GetFrameTime() { return state().frame_time; }

namespace headless {

void set_input(const std::vector<int> &held, const std::vector<int> &pressed, float frame_time) {
    HeadlessState &s = state();
    end_frame_events();
    s.held = held;
    s.pressed = pressed;
    s.frame_time = frame_time;
}

void set_input(std::initializer_list<int> held, std::initializer_list<int> pressed, float frame_time) {
    HeadlessState &s = state();
    end_frame_events();
    s.held.assign(held);
    s.pressed.assign(pressed);
    s.frame_time = frame_time;
}

void resize_window(int width, int height) {
    HeadlessState &s = state();
    if (!s.window_ready || width <= 0 || height <= 0) return;
    s.width = width;
    s.height = height;
    s.resized = true;
}

void request_close() { state().close_requested = true; }

const std::vector<DrawCall> &draw_calls() { return state().calls; }

void clear_draw_calls() { state().calls.clear(); }

int frames_presented() { return state().frames_presented; }

std::vector<std::pair<int, int>> window_icon_sizes() { return state().icon_sizes; }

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
