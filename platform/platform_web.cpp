// The web backend of the platform layer: the page's 1280 x 720 canvas drawn through WebGL
// (emscripten's OpenGL ES 2), the game's keys as the page hands them over (from the keyboard
// and its touch controls), frames paced by the browser's animation frames, sprite sheets
// decoded by the browser itself, and text from the desktop game's glyph sheets, made when the
// game is built by vandrel-glyph-atlas. The hooks of backend.h; the core (platform_core.cpp) serves platform.h from
// them. The game's loop runs unchanged: EndDrawing hands control back to the browser (ASYNCIFY) until the next frame.
// The only file of the game that includes emscripten's headers.
#include "base/format.h"
#include "platform/backend.h"
#include "platform/glyph_sheet.h"

#include <GLES2/gl2.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rl::backend {
namespace {

// Sprites queued before they are sent to the GPU together; 4 vertices each, indexed by 16 bits.
constexpr int MAX_QUADS = 16384;
// Frames follow a fixed schedule of 1/fps steps; the browser's first animation frame no more
// than this much before a step starts that frame. A 60 Hz display's frames (16.7 ms apart,
// with some jitter) are all taken; at 120 or 144 Hz one in two or so, 60 a second on average.
constexpr double FRAME_EARLY_MS = 4.0;
// Where the build puts the glyph atlases: glyphs_<pixel height>.png and .txt.
constexpr const char *GLYPH_DIRECTORY = "fonts";

struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

struct FontAtlas {
    unsigned int texture_id = 0; // 0: no atlas of this size
    int pixel_height = 0;
    GlyphPlace glyphs[GLYPH_COUNT];
};

struct GpuTexture {
    GLuint name = 0;
    int width = 0;
    int height = 0;
};

struct WebState {
    EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;

    // Set by the page's events as they come (while the game waits for its next frame),
    // taken over by the poll in EndDrawing: held follows the key, pressed collects the
    // presses since the last poll.
    std::bitset<KEY_CODE_COUNT> live_held;
    std::bitset<KEY_CODE_COUNT> live_pressed;
    float live_wheel = 0.0f; // notches, added up
    bool live_close_requested = false;
    // The panel the page was last told of (SetScrollPanel), in canvas pixels.
    Rectangle shown_panel{};
    Rectangle shown_close_mark{};

    double frame_start_ms = 0.0;
    double next_frame_ms = 0.0; // the schedule's next step, 0 before the first frame
    double woken_ms = 0.0;      // when the last wait for a frame ended
    bool hidden_since_last_frame = false;

    std::vector<GpuTexture> textures; // texture id - 1
    GLuint program = 0;
    GLint screen_uniform = -1;
    GLuint vertex_buffer = 0;
    GLuint index_buffer = 0;
    std::vector<Vertex> vertices;
    GLuint batch_texture = 0;

    std::map<int, FontAtlas> atlases; // by pixel height, as built
    bool atlases_loaded = false;

    GpuTexture white; // one white texel, for DrawRectangle's quads; made at the first
};

WebState &state() {
    static WebState *instance = new WebState;
    return *instance;
}

// The page's physical key names (KeyboardEvent.code, US-layout positions like raylib's
// codes) to the layer's keys; 0 for a key the layer does not know.
int key_of_code(const char *code) {
    if (std::strncmp(code, "Key", 3) == 0 && code[3] >= 'A' && code[3] <= 'Z' && code[4] == '\0')
        return KEY_A + (code[3] - 'A');
    if (std::strncmp(code, "Digit", 5) == 0 && code[5] >= '0' && code[5] <= '9' && code[6] == '\0')
        return KEY_ZERO + (code[5] - '0');
    static const std::pair<const char *, int> named[] = {
        {"Space", KEY_SPACE},    {"Escape", KEY_ESCAPE},       {"Enter", KEY_ENTER},
        {"Tab", KEY_TAB},        {"Backspace", KEY_BACKSPACE}, {"ArrowRight", KEY_RIGHT},
        {"ArrowLeft", KEY_LEFT}, {"ArrowDown", KEY_DOWN},      {"ArrowUp", KEY_UP},
        {"F11", KEY_F11},        {"AltLeft", KEY_LEFT_ALT},    {"AltRight", KEY_RIGHT_ALT},
        {"F1", KEY_F1},          {"PageUp", KEY_PAGE_UP},      {"PageDown", KEY_PAGE_DOWN},
    };
    for (const auto &[name, key] : named)
        if (std::strcmp(code, name) == 0) return key;
    return KEY_NULL;
}

} // namespace

// The page's keys: it listens to the keyboard and to its touch controls and says which of
// the game's keys go down or up (by KeyboardEvent.code), so both arrive here the same way.
// The page decides which keys are the game's and which the browser's (see vandrel_pre.js).
extern "C" EMSCRIPTEN_KEEPALIVE void vandrel_page_key(const char *code, int down, int repeat) {
    const int key = key_of_code(code);
    if (key == KEY_NULL) return;
    WebState &s = state();
    if (down != 0) {
        s.live_held[key] = true;
        if (repeat == 0) s.live_pressed[key] = true;
    } else {
        s.live_held[key] = false;
    }
}

// Escape pressed on the page. Where it would end the game (the game's exit key is Escape:
// nothing of the game's is open for it to close), nothing is pressed and 1 is returned, so
// that the page asks first; a browser's Escape also leaves fullscreen and closes the
// browser's own bars. Otherwise it is pressed, for the game to close what it shows, and 0
// is returned.
extern "C" EMSCRIPTEN_KEEPALIVE int vandrel_page_escape() {
    if (core().exit_key == KEY_ESCAPE) return 1;
    state().live_pressed[KEY_ESCAPE] = true;
    return 0;
}

// The page's end of the game (its question after Escape, answered yes): the window's close
// button, as the desktop has it.
extern "C" EMSCRIPTEN_KEEPALIVE void vandrel_page_close() { state().live_close_requested = true; }

// The page's wheel, and a finger's swipe over the game's scrolling panel: notches, positive
// away from the user (towards the first line).
extern "C" EMSCRIPTEN_KEEPALIVE void vandrel_page_wheel(double notches) {
    if (std::isfinite(notches)) state().live_wheel += static_cast<float>(notches);
}

namespace {

// A hidden page gets no animation frames, so EndDrawing waits until it is shown again.
EM_BOOL on_visibility(int, const EmscriptenVisibilityChangeEvent *event, void *) {
    if (event->hidden) state().hidden_since_last_frame = true;
    return EM_FALSE;
}

void set_viewport(int width, int height) {
    glViewport(0, 0, width, height);
    glUniform2f(state().screen_uniform, static_cast<float>(width), static_cast<float>(height));
}

// The page's side, in JavaScript (kept as written: the formatter knows no JavaScript).
// clang-format off

// The canvas's size as the page wants it (on a touch screen, its room on the page at a scale
// where the game's text can be read; see vandrel_pre.js), or 0 x 0 for the game's own.
EM_JS(void, page_canvas_size, (int *width, int *height), {
    const size = Module.vandrelCanvasSize || [0, 0];
    HEAP32[width >> 2] = size[0];
    HEAP32[height >> 2] = size[1];
});

// The game's scrolling panel and its close mark for the page's pointer (x, y, width, height
// in canvas pixels each; width 0: none).
EM_JS(void, tell_page_panel, (float x, float y, float w, float h, float cx, float cy, float cw, float ch), {
    Module.vandrelPanel = w > 0 ? {area: [x, y, w, h], close: [cx, cy, cw, ch]} : null;
});

// Waits until the page holds the world `name` and has put its files into memory.
EM_ASYNC_JS(void, open_page_world, (const char *name), {
    await Module.vandrelOpenWorld(UTF8ToString(name));
});

// clang-format on

// The canvas takes the size the page asks for (only while it is not replaying: a replay plays
// in the recorded window's size) as a resize of the window.
void follow_page_size(FrameInput &input) {
    int width = 0;
    int height = 0;
    page_canvas_size(&width, &height);
    if (width <= 0 || height <= 0 || (width == input.screen_width && height == input.screen_height)) return;
    emscripten_set_canvas_element_size("#canvas", width, height);
    input.screen_width = width;
    input.screen_height = height;
    input.resized = true;
    set_viewport(width, height);
}

void poll_input() {
    WebState &s = state();
    FrameInput &input = core().input;
    begin_poll(input);
    input.keys_held = s.live_held;
    input.keys_pressed = s.live_pressed;
    input.mouse_wheel = Vector2{0.0f, s.live_wheel};
    input.close_requested = s.live_close_requested;
    s.live_pressed.reset();
    s.live_wheel = 0.0f;
    s.live_close_requested = false;
    follow_page_size(input);
}

void tell_page_of_panel() {
    WebState &s = state();
    const Rectangle &area = core().scroll_panel;
    const Rectangle &mark = core().close_mark;
    auto same = [](const Rectangle &a, const Rectangle &b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (same(area, s.shown_panel) && same(mark, s.shown_close_mark)) return;
    s.shown_panel = area;
    s.shown_close_mark = mark;
    tell_page_panel(area.x, area.y, area.width, area.height, mark.x, mark.y, mark.width, mark.height);
}

// The page's side, in JavaScript (kept as written: the formatter knows no JavaScript).
// clang-format off

// Waits for the browser's next animation frame at or after `not_before_ms` (its timestamp,
// the clock of performance.now()), handing control back to the page meanwhile: its events
// and timers run, and what was drawn is shown. Returns that frame's timestamp.
EM_ASYNC_JS(double, wait_for_animation_frame, (double not_before_ms), {
    for (;;) {
        const now = await new Promise(resolve => requestAnimationFrame(resolve));
        if (now >= not_before_ms) return now;
    }
});

// For the page and its tests: frames shown, when the first one was, and how long each
// frame's own work took (the last 600, in milliseconds, not counting the wait).
EM_JS(void, note_frame, (double work_ms), {
    Module.vandrelFrames = (Module.vandrelFrames || 0) + 1;
    if (!Module.vandrelFirstFrameMs) Module.vandrelFirstFrameMs = performance.now();
    const work = Module.vandrelFrameWorkMs = Module.vandrelFrameWorkMs || [];
    work.push(work_ms);
    if (work.length > 600) work.shift();
});

// And the length of each frame as GetFrameTime gives it (the last 600, in seconds).
EM_JS(void, note_frame_time, (double seconds), {
    const times = Module.vandrelFrameSeconds = Module.vandrelFrameSeconds || [];
    times.push(seconds);
    if (times.length > 600) times.shift();
});

// Decodes the PNG file bytes with the browser's own image decoder, colours as stored (no
// premultiplied alpha, no colour management; vandrelDecode in web/vandrel_pre.js, which may have
// begun before the game asked). Returns a handle for upload_decoded_image and sets the size, or
// 0 with the decoder's reason in `reason` (a C string of 256 bytes).
EM_ASYNC_JS(int, decode_image, (const uint8_t *bytes, int size, int *width, int *height, char *reason), {
    try {
        const bitmap = await vandrelDecode(HEAPU8.slice(bytes, bytes + size));
        Module.vandrelImages = Module.vandrelImages || [null];
        Module.vandrelImages.push(bitmap);
        HEAP32[width >> 2] = bitmap.width;
        HEAP32[height >> 2] = bitmap.height;
        return Module.vandrelImages.length - 1;
    } catch (error) {
        stringToUTF8(String(error && error.message ? error.message : error), reason, 256);
        return 0;
    }
});

// Puts a decoded image into the bound 2D texture, as RGBA bytes exactly as the file holds them.
EM_JS(void, upload_decoded_image, (int handle), {
    const bitmap = Module.vandrelImages[handle];
    Module.vandrelImages[handle] = null;
    GLctx.pixelStorei(GLctx.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    GLctx.pixelStorei(GLctx.UNPACK_COLORSPACE_CONVERSION_WEBGL, GLctx.NONE);
    GLctx.pixelStorei(GLctx.UNPACK_FLIP_Y_WEBGL, false);
    GLctx.texImage2D(GLctx.TEXTURE_2D, 0, GLctx.RGBA, GLctx.RGBA, GLctx.UNSIGNED_BYTE, bitmap);
    if (bitmap.close) bitmap.close();
});

// Whether the game (the canvas with the page's touch controls over it) fills the screen (the
// browser's fullscreen), and the switch between that and the page; the browser allows it only
// soon after a key press, which is when the game asks.
EM_JS(int, is_canvas_fullscreen, (), { return document.fullscreenElement ? 1 : 0; });
EM_JS(void, toggle_canvas_fullscreen, (), { Module.vandrelToggleFullscreen(); });

// The page's icon from RGBA pixels.
EM_JS(void, set_page_icon, (const uint8_t *rgba, int width, int height), {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const pixels = new ImageData(new Uint8ClampedArray(HEAPU8.slice(rgba, rgba + width * height * 4)), width, height);
    canvas.getContext('2d').putImageData(pixels, 0, 0);
    let link = document.querySelector('link[rel="icon"]');
    if (!link) {
        link = document.createElement('link');
        link.rel = 'icon';
        document.head.appendChild(link);
    }
    link.href = canvas.toDataURL('image/png');
});

// clang-format on

const char *VERTEX_SHADER = R"(
attribute vec2 a_position;
attribute vec2 a_texcoord;
attribute vec4 a_color;
uniform vec2 u_screen;
varying vec2 v_texcoord;
varying vec4 v_color;
void main() {
    v_texcoord = a_texcoord;
    v_color = a_color;
    gl_Position = vec4(a_position.x / u_screen.x * 2.0 - 1.0, 1.0 - a_position.y / u_screen.y * 2.0, 0.0, 1.0);
}
)";

// The texture's colours multiplied by the tint, as the desktop's renderer does.
const char *FRAGMENT_SHADER = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D u_texture;
varying vec2 v_texcoord;
varying vec4 v_color;
void main() {
    gl_FragColor = texture2D(u_texture, v_texcoord) * v_color;
}
)";

GLuint compile_shader(GLenum kind, const char *source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        log_warning(std::string("SHADER: Failed to compile: ") + log);
    }
    return shader;
}

bool set_up_renderer() {
    WebState &s = state();
    GLuint program = glCreateProgram();
    glAttachShader(program, compile_shader(GL_VERTEX_SHADER, VERTEX_SHADER));
    glAttachShader(program, compile_shader(GL_FRAGMENT_SHADER, FRAGMENT_SHADER));
    glBindAttribLocation(program, 0, "a_position");
    glBindAttribLocation(program, 1, "a_texcoord");
    glBindAttribLocation(program, 2, "a_color");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        log_warning("SHADER: Failed to link the sprite program");
        return false;
    }
    s.program = program;
    glUseProgram(program);
    s.screen_uniform = glGetUniformLocation(program, "u_screen");
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);

    std::vector<uint16_t> indices;
    indices.reserve(MAX_QUADS * 6);
    for (int quad = 0; quad < MAX_QUADS; ++quad) {
        const uint16_t first = static_cast<uint16_t>(quad * 4);
        for (int corner : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(first + corner));
    }
    glGenBuffers(1, &s.index_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &s.vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, s.vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(MAX_QUADS * 4 * sizeof(Vertex)), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void *>(offsetof(Vertex, x)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void *>(offsetof(Vertex, u)));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                          reinterpret_cast<void *>(offsetof(Vertex, r)));
    // Colours blend over what is drawn as the desktop's blend mode does; alpha adds up.
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const FrameInput &input = core().input;
    set_viewport(input.screen_width, input.screen_height);
    s.vertices.reserve(MAX_QUADS * 4);
    return true;
}

void flush_sprites() {
    WebState &s = state();
    if (s.vertices.empty()) return;
    glBindTexture(GL_TEXTURE_2D, s.batch_texture);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(s.vertices.size() * sizeof(Vertex)), s.vertices.data());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(s.vertices.size() / 4 * 6), GL_UNSIGNED_SHORT, nullptr);
    s.vertices.clear();
}

const GpuTexture *texture_of(unsigned int id) {
    const WebState &s = state();
    if (id == 0 || id > s.textures.size() || s.textures[id - 1].name == 0) return nullptr;
    return &s.textures[id - 1];
}

// One textured quad of w x h units at (x, y) in the current space; source in texels (a
// negative size flips); the tint multiplies the texture's colours.
void draw_quad(const GpuTexture &texture, float x, float y, float w, float h, const Rectangle &source, Color tint) {
    WebState &s = state();
    if (s.batch_texture != texture.name || s.vertices.size() >= MAX_QUADS * 4) {
        flush_sprites();
        s.batch_texture = texture.name;
    }
    float u0 = source.x / static_cast<float>(texture.width);
    float u1 = (source.x + std::fabs(source.width)) / static_cast<float>(texture.width);
    float v0 = source.y / static_cast<float>(texture.height);
    float v1 = (source.y + std::fabs(source.height)) / static_cast<float>(texture.height);
    if (source.width < 0) std::swap(u0, u1);
    if (source.height < 0) std::swap(v0, v1);
    const float corners[4][4] = {{x, y, u0, v0}, {x + w, y, u1, v0}, {x + w, y + h, u1, v1}, {x, y + h, u0, v1}};
    for (const auto &corner : corners) {
        const Vector2 screen = to_screen(corner[0], corner[1]);
        s.vertices.push_back(Vertex{screen.x, screen.y, corner[2], corner[3], tint.r, tint.g, tint.b, tint.a});
    }
}

unsigned int add_texture(GLuint name, int width, int height) {
    WebState &s = state();
    s.textures.push_back({name, width, height});
    return static_cast<unsigned int>(s.textures.size());
}

// Reads a whole file of the game's file system; false if it cannot be opened or read. (No
// iostreams: their locales would be a third of the download.)
bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    uint8_t buffer[16384];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    close(fd);
    return got == 0;
}

// The whitespace-separated whole numbers of a text, in order, up to the first word that is none.
std::vector<int> read_numbers(std::string_view text) {
    std::vector<int> numbers;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr) ++at;
        if (at == text.size()) return numbers;
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
        if (ec != std::errc{} || (end != text.data() + text.size() && std::strchr(" \t\r\n", *end) == nullptr))
            return numbers;
        numbers.push_back(value);
        at = static_cast<size_t>(end - text.data());
    }
}

std::string_view as_text(const std::vector<uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

bool has_png_signature(const uint8_t *bytes, size_t size) {
    static const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes != nullptr && size >= sizeof PNG_SIGNATURE &&
           std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

// A PNG file decoded by the browser into a new texture; its id, or 0 with `reason` set.
unsigned int load_png_texture(const std::string &path, int &width, int &height, std::string &reason) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) {
        reason = "cannot open the file";
        return 0;
    }
    if (!has_png_signature(bytes.data(), bytes.size())) {
        reason = "not a PNG file";
        return 0;
    }
    char decoder_reason[256] = {};
    const int handle = decode_image(bytes.data(), static_cast<int>(bytes.size()), &width, &height, decoder_reason);
    if (handle == 0) {
        reason = decoder_reason[0] != '\0' ? decoder_reason : "the browser cannot decode it";
        return 0;
    }
    flush_sprites();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    upload_decoded_image(handle);
    // Magnified by the camera's zoom without smoothing, like the desktop's sprites.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return add_texture(name, width, height);
}

// The atlases the build made (fonts/glyphs_<height>.png with its table
// fonts/glyphs_<height>.txt: a line "glyphs <height>", then one line a glyph: code, x, y,
// width, height, advance), loaded once, when the window opens.
void load_atlases() {
    WebState &s = state();
    if (s.atlases_loaded) return;
    s.atlases_loaded = true;
    std::vector<uint8_t> sizes;
    if (!read_file(std::string(GLYPH_DIRECTORY) + "/sizes.txt", sizes)) sizes.clear();
    for (const int pixel_height : read_numbers(as_text(sizes))) {
        const std::string base = std::string(GLYPH_DIRECTORY) + "/glyphs_" + std::to_string(pixel_height);
        std::vector<uint8_t> table;
        constexpr std::string_view WORD = "glyphs ";
        const bool readable = read_file(base + ".txt", table);
        const std::vector<int> numbers = readable && as_text(table).starts_with(WORD)
                                             ? read_numbers(as_text(table).substr(WORD.size()))
                                             : std::vector<int>{};
        if (numbers.empty() || numbers[0] != pixel_height) {
            log_warning("TEXT: [" + base + ".txt] is not a glyph table");
            continue;
        }
        FontAtlas atlas;
        atlas.pixel_height = pixel_height;
        for (size_t at = 1; at + 6 <= numbers.size(); at += 6) {
            const int code = numbers[at];
            if (code >= FIRST_GLYPH && code <= LAST_GLYPH)
                atlas.glyphs[code - FIRST_GLYPH] =
                    GlyphPlace{numbers[at + 1], numbers[at + 2], numbers[at + 3], numbers[at + 4], numbers[at + 5]};
        }
        int width = 0;
        int height = 0;
        std::string reason;
        atlas.texture_id = load_png_texture(base + ".png", width, height, reason);
        if (atlas.texture_id == 0) {
            log_warning("TEXT: [" + base + ".png] Failed to load the glyph atlas: " + reason);
            continue;
        }
        s.atlases[pixel_height] = atlas;
    }
    if (s.atlases.empty()) log_warning("TEXT: no glyph atlas was built in, text is not drawn");
}

// The atlas of this height, or else the nearest one, drawn scaled.
const FontAtlas *atlas_for(int pixel_height) {
    load_atlases();
    const WebState &s = state();
    const FontAtlas *best = nullptr;
    for (const auto &[height, atlas] : s.atlases) {
        if (best == nullptr || std::abs(height - pixel_height) < std::abs(best->pixel_height - pixel_height))
            best = &atlas;
    }
    return best;
}

} // namespace

extern const bool LOGS_INFO = true;
extern const bool TAKES_POINTER = true;

void open_world_storage(const std::string &name) { open_page_world(name.c_str()); }

bool open_window(int width, int height, const char *title) {
    WebState &s = state();
    if (width <= 0) width = 1280;
    if (height <= 0) height = 720;
    // The game's size, or the page's from the first frame (a touch screen); the page scales
    // the canvas to fit the browser's window.
    int page_width = 0;
    int page_height = 0;
    page_canvas_size(&page_width, &page_height);
    if (page_width > 0 && page_height > 0 && !core().replaying) {
        width = page_width;
        height = page_height;
    }
    emscripten_set_canvas_element_size("#canvas", width, height);
    if (title != nullptr) emscripten_set_window_title(title);

    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_FALSE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    // Kept after each frame is shown, so that the page (and its tests) can read the picture.
    attributes.preserveDrawingBuffer = EM_TRUE;
    // The renderer draws with the core of WebGL 1 and 2 alone: asking the browser for each of
    // its extensions as well took a first visit's start-up 5-15 ms before the first frame.
    attributes.enableExtensionsByDefault = EM_FALSE;
    attributes.majorVersion = 2;
    s.context = emscripten_webgl_create_context("#canvas", &attributes);
    if (s.context <= 0) {
        attributes.majorVersion = 1;
        s.context = emscripten_webgl_create_context("#canvas", &attributes);
    }
    if (s.context <= 0 || emscripten_webgl_make_context_current(s.context) != EMSCRIPTEN_RESULT_SUCCESS) {
        game::write_stderr("WARNING: DISPLAY: The browser gives no WebGL context for the canvas\n");
        return false;
    }
    FrameInput &input = core().input;
    emscripten_get_canvas_element_size("#canvas", &input.screen_width, &input.screen_height);
    if (!set_up_renderer()) return false;

    emscripten_set_visibilitychange_callback(nullptr, EM_TRUE, on_visibility);

    log_info("DISPLAY: Canvas ready: " + std::to_string(input.screen_width) + " x " +
             std::to_string(input.screen_height) + ", WebGL " + std::to_string(attributes.majorVersion));
    // Found from where the game started: a replay moves into a scratch directory of its own
    // before it draws its first text.
    load_atlases();
    s.frame_start_ms = emscripten_get_now();
    s.next_frame_ms = 0.0;
    return true;
}

void end_frame() {
    WebState &s = state();
    flush_sprites();
    tell_page_of_panel();
    note_frame(s.woken_ms > 0.0 ? emscripten_get_now() - s.woken_ms : 0.0);
    // The browser shows the frame once the game yields; the game goes on at the animation
    // frame that starts the schedule's next step.
    const int fps = core().target_fps;
    const double interval = fps > 0 ? 1000.0 / fps : 0.0;
    const double woke =
        wait_for_animation_frame(interval > 0.0 && s.next_frame_ms > 0.0 ? s.next_frame_ms - FRAME_EARLY_MS : 0.0);
    s.next_frame_ms += interval;
    // Far behind (a hidden tab gets no frames): the schedule starts again from now.
    if (s.next_frame_ms < woke) s.next_frame_ms = woke + interval;
    poll_input();

    const double now = emscripten_get_now();
    s.woken_ms = now;
    // A frame that waited while the page was hidden counts from when it was shown again, as
    // one frame of the schedule: the frame counter and frame time carry no gap.
    if (s.hidden_since_last_frame) {
        s.hidden_since_last_frame = false;
        s.frame_start_ms = now - interval;
    }
    const double seconds = (now - s.frame_start_ms) / 1000.0;
    s.frame_start_ms = now;
    // In whole microseconds, as on the desktop.
    core().input.frame_time = frame_time_from_microseconds(std::llround(seconds * 1e6));
    note_frame_time(seconds);
}

bool is_borderless() { return is_canvas_fullscreen() != 0; }

// The canvas keeps its 1280 x 720 pixels: the browser scales it to the screen, unsmoothed,
// so the game sees no resize.
void toggle_borderless() { toggle_canvas_fullscreen(); }

// A page has one icon: the largest image, which the browser scales down best.
void set_window_icons(const std::vector<const Image *> &icons) {
    const Image *largest = widest_image(icons);
    set_page_icon(static_cast<const uint8_t *>(largest->data), largest->width, largest->height);
}

// Sprites are queued already transformed: a frame or a camera beginning changes no batch.
void begin_drawing() {}
void mode_2d_changed() {}

void clear_background(Color color) {
    flush_sprites();
    glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// A quad of the one white texel, tinted: the sprites' own batch draws it.
void draw_rectangle(Rectangle rectangle, Color color) {
    WebState &s = state();
    if (s.white.name == 0) {
        flush_sprites();
        static const uint8_t WHITE[4] = {255, 255, 255, 255};
        glGenTextures(1, &s.white.name);
        glBindTexture(GL_TEXTURE_2D, s.white.name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, WHITE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        s.white.width = 1;
        s.white.height = 1;
    }
    draw_quad(s.white, rectangle.x, rectangle.y, rectangle.width, rectangle.height, Rectangle{0.0f, 0.0f, 1.0f, 1.0f},
              color);
}

void draw_texture_rec(unsigned int texture_id, Rectangle source, Vector2 position, Color tint) {
    const GpuTexture *gpu = texture_of(texture_id);
    if (gpu == nullptr) return;
    draw_quad(*gpu, position.x, position.y, std::fabs(source.width), std::fabs(source.height), source, tint);
}

void draw_text(const char *text, int x, int y, int font_size, Color color, bool) {
    font_size = std::max(font_size, MIN_FONT_SIZE);
    const FontAtlas *atlas = atlas_for(font_size);
    if (atlas == nullptr) return;
    const GpuTexture *gpu = texture_of(atlas->texture_id);
    if (gpu == nullptr) return;
    const float scale = static_cast<float>(font_size) / static_cast<float>(atlas->pixel_height);
    draw_glyphs(text, x, y, font_size, atlas->glyphs, scale,
                [&](const Rectangle &source, float glyph_x, float glyph_y, float w, float h) {
                    draw_quad(*gpu, glyph_x, glyph_y, w, h, source, color);
                });
}

unsigned int load_texture(const std::string &name, int &width, int &height, std::string &warning) {
    std::string reason;
    const unsigned int id = load_png_texture(name, width, height, reason);
    if (id == 0) warning = "IMAGE: [" + name + "] Failed to load image data: " + reason;
    return id;
}

void unload_texture(unsigned int texture_id) {
    WebState &s = state();
    if (texture_of(texture_id) == nullptr) return;
    flush_sprites();
    GpuTexture &gpu = s.textures[texture_id - 1];
    if (s.batch_texture == gpu.name) s.batch_texture = 0;
    glDeleteTextures(1, &gpu.name);
    gpu = GpuTexture{};
}

// Decoded by the browser like a sprite sheet, then read back from the GPU through a frame
// buffer, which gives the bytes exactly as decoded (a 2D canvas would round the colours of
// partly transparent pixels). Needs the window's WebGL context.
void *decode_png(const unsigned char *data, int size, int &width, int &height, std::string &reason) {
    if (!core().ready) {
        reason = "no window to decode it with";
        return nullptr;
    }
    if (size < 0 || !has_png_signature(data, static_cast<size_t>(size))) {
        reason = "not a PNG file";
        return nullptr;
    }
    int decoded_width = 0;
    int decoded_height = 0;
    char decoder_reason[256] = {};
    const int handle = decode_image(data, size, &decoded_width, &decoded_height, decoder_reason);
    if (handle == 0) {
        reason = decoder_reason[0] != '\0' ? decoder_reason : "the browser cannot decode it";
        return nullptr;
    }
    flush_sprites();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    upload_decoded_image(handle);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    void *pixels = nullptr;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        pixels = std::malloc(static_cast<size_t>(decoded_width) * static_cast<size_t>(decoded_height) * 4);
        if (pixels != nullptr) {
            // The texture's first row is the image's top row, and so is the first row read.
            glReadPixels(0, 0, decoded_width, decoded_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            width = decoded_width;
            height = decoded_height;
        }
    } else {
        reason = "the GPU cannot read it back";
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return pixels;
}

} // namespace rl::backend
