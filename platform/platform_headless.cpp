// The headless backend: the hooks of backend.h with no window, for tests and benchmarks,
// so that the core (platform_core.cpp) does for them what it does for the SDL and web
// backends. Input and frame time come from set_input into the core's input record; drawing
// is recorded, not shown; a PNG file is checked chunk by chunk, its size read from its
// header, its pixels never decoded.
#include "platform/backend.h"
#include "platform/headless.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace rl {
namespace backend {
namespace {

// The screen of the display that headless windows open on.
constexpr int DISPLAY_WIDTH = 1280;
constexpr int DISPLAY_HEIGHT = 720;
// A frame of nine full chunks is 9216 sprites; recording must not reallocate in it.
constexpr size_t RESERVED_DRAW_CALLS = 16384;

struct HeadlessState {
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

headless::DrawCall &record(headless::DrawKind kind) {
    const Core &c = core();
    headless::DrawCall &call = state().calls.emplace_back();
    call.kind = kind;
    call.in_mode_2d = c.in_mode_2d;
    if (c.in_mode_2d) call.camera = c.camera;
    return call;
}

bool is_drawable(unsigned int texture_id) {
    const HeadlessState &s = state();
    return texture_id != 0 && texture_id <= s.texture_loaded.size() && s.texture_loaded[texture_id - 1];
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

} // namespace

extern const bool LOGS_INFO = false;
extern const bool TAKES_POINTER = false;

// The world's files are on the disk.
void open_world_storage(const std::string &) {}

bool open_window(int width, int height, const char *) {
    FrameInput &input = core().input;
    input.screen_width = width > 0 ? width : DISPLAY_WIDTH;
    input.screen_height = height > 0 ? height : DISPLAY_HEIGHT;
    return true;
}

// The poll: no new events arrive here, so nothing is pressed in the next frame until
// set_input says so; held keys stay held, and so does the frame time.
void end_frame() {
    ++state().frames_presented;
    begin_poll(core().input);
}

bool is_borderless() { return state().borderless; }

void toggle_borderless() {
    HeadlessState &s = state();
    const FrameInput &input = core().input;
    if (!s.borderless) {
        s.windowed_width = input.screen_width;
        s.windowed_height = input.screen_height;
        headless::resize_window(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    } else {
        headless::resize_window(s.windowed_width, s.windowed_height);
    }
    s.borderless = !s.borderless;
}

void set_window_icons(const std::vector<const Image *> &icons) {
    HeadlessState &s = state();
    s.icon_sizes.clear();
    for (const Image *icon : icons) s.icon_sizes.emplace_back(icon->width, icon->height);
}

void begin_drawing() { state().calls.clear(); }

void mode_2d_changed() {
    if (core().ready) record(core().in_mode_2d ? headless::DrawKind::BEGIN_MODE_2D : headless::DrawKind::END_MODE_2D);
}

void clear_background(Color color) { record(headless::DrawKind::CLEAR).color = color; }

void draw_rectangle(Rectangle rectangle, Color color) {
    headless::DrawCall &call = record(headless::DrawKind::RECTANGLE);
    call.rectangle = rectangle;
    call.color = color;
}

void draw_texture_rec(unsigned int texture_id, Rectangle source, Vector2 position, Color tint) {
    if (!is_drawable(texture_id)) return;
    headless::DrawCall &call = record(headless::DrawKind::TEXTURE_REC);
    call.texture_id = texture_id;
    call.source = source;
    call.position = position;
    call.color = tint;
}

// Recorded as the game gave it: the size as asked, the frame counter as a kind of its own.
void draw_text(const char *text, int x, int y, int font_size, Color color, bool frame_counter) {
    headless::DrawCall &call = record(frame_counter ? headless::DrawKind::FPS : headless::DrawKind::TEXT);
    call.text = text;
    call.position = {static_cast<float>(x), static_cast<float>(y)};
    call.font_size = font_size;
    call.color = color;
}

unsigned int load_texture(const std::string &name, int &width, int &height, std::string &warning) {
    HeadlessState &s = state();
    std::string bytes;
    const char *wrong = !read_whole_file(name, bytes) ? "cannot read the file" : check_png(bytes, width, height);
    if (wrong != nullptr) {
        warning = "IMAGE: [" + name + "] Failed to load image data: " + wrong;
        return 0;
    }
    s.texture_loaded.push_back(true);
    return static_cast<unsigned int>(s.texture_loaded.size());
}

void unload_texture(unsigned int texture_id) {
    if (is_drawable(texture_id)) state().texture_loaded[texture_id - 1] = false;
}

// Checked as a file is, not decoded: the pixels are all 0.
void *decode_png(const unsigned char *data, int size, int &width, int &height, std::string &reason) {
    const std::string bytes =
        data != nullptr && size > 0 ? std::string(reinterpret_cast<const char *>(data), size_t(size)) : std::string();
    int checked_width = 0;
    int checked_height = 0;
    if (const char *wrong = check_png(bytes, checked_width, checked_height)) {
        reason = wrong;
        return nullptr;
    }
    void *pixels = std::calloc(size_t(checked_width) * size_t(checked_height), 4);
    if (pixels == nullptr) return nullptr;
    width = checked_width;
    height = checked_height;
    return pixels;
}

} // namespace backend

namespace headless {

namespace {

// A new frame's input with only these keys (those the layer knows) held and pressed.
template <typename Keys> void set_keys(const Keys &held, const Keys &pressed, float frame_time) {
    FrameInput input;
    for (int key : held)
        if (backend::is_known_key(key)) input.keys_held[key] = true;
    for (int key : pressed)
        if (backend::is_known_key(key)) input.keys_pressed[key] = true;
    input.frame_time = frame_time;
    set_input(input);
}

} // namespace

void set_input(const FrameInput &input) {
    FrameInput &current = backend::window_record();
    backend::begin_poll(current);
    current.keys_held = input.keys_held;
    current.keys_pressed = input.keys_pressed;
    current.mouse_wheel = input.mouse_wheel;
    current.gamepads = input.gamepads;
    current.frame_time = input.frame_time;
}

void set_input(const std::vector<int> &held, const std::vector<int> &pressed, float frame_time) {
    set_keys(held, pressed, frame_time);
}

void set_input(std::initializer_list<int> held, std::initializer_list<int> pressed, float frame_time) {
    set_keys(held, pressed, frame_time);
}

void resize_window(int width, int height) {
    FrameInput &input = backend::window_record();
    if (!backend::core().ready || width <= 0 || height <= 0) return;
    input.screen_width = width;
    input.screen_height = height;
    input.resized = true;
}

void request_close() {
    // The close button ends a replay too, in the frame in progress.
    backend::window_record().close_requested = true;
    backend::core().input.close_requested = true;
}

const std::vector<DrawCall> &draw_calls() { return backend::state().calls; }

void clear_draw_calls() { backend::state().calls.clear(); }

int frames_presented() { return backend::state().frames_presented; }

std::vector<std::pair<int, int>> window_icon_sizes() { return backend::state().icon_sizes; }

void reset() {
    backend::core() = backend::Core{};
    backend::HeadlessState &s = backend::state();
    std::vector<DrawCall> calls = std::move(s.calls);
    calls.clear();
    s = backend::HeadlessState{};
    s.calls = std::move(calls);
    if (s.calls.capacity() < backend::RESERVED_DRAW_CALLS) s.calls.reserve(backend::RESERVED_DRAW_CALLS);
}

} // namespace headless
} // namespace rl
