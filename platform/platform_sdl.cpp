// The SDL2 backend of the platform layer: window, renderer, keyboard from events, frame
// pacing, PNG textures drawn as tinted quads that SDL batches, and text from a glyph atlas of the
// fontconfig "monospace" font. The only file of the game that includes SDL.
#include "platform/backend_shared.h"
#include "platform/glyph_sheet.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace rl {
namespace {

// raylib draws text no smaller than its bitmap font's 10 pixels.
constexpr int MIN_FONT_SIZE = 10;
// A frame sleeps to this many nanoseconds before its deadline and spins the rest. With the
// timer slack below, a sleep to an absolute time wakes within a few tens of microseconds of
// it, so the spin is short and the sleep rarely ends past the deadline.
constexpr int64_t SPIN_BEFORE_DEADLINE_NS = 50'000;
// How late the kernel may wake the main thread from a sleep, in nanoseconds (Linux's default
// is 50 microseconds).
constexpr unsigned long TIMER_SLACK_NS = 1'000;
// While the window is out of sight the game wakes this often, in milliseconds, only to
// see whether it was asked to end by other means than a window event.
constexpr int OUT_OF_SIGHT_WAKE_MS = 250;
constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int FIRST_GLYPH = sdl::FIRST_GLYPH;
constexpr int LAST_GLYPH = sdl::LAST_GLYPH;
// Widest row of a glyph atlas, in pixels; larger sizes wrap onto more rows.
constexpr int ATLAS_MAX_WIDTH = 1024;

struct Glyph {
    SDL_Rect rect{};
    int advance = 0;
};

// Every printable ASCII glyph of one font size, in one texture, rendered once.
struct FontAtlas {
    SDL_Texture *texture = nullptr;
    int texture_width = 0;
    int texture_height = 0;
    int line_height = 0;
    Glyph glyphs[LAST_GLYPH - FIRST_GLYPH + 1];
};

// Set by a signal that asks the program to end: a closed terminal (SIGHUP), Ctrl-C, Ctrl-\,
// kill's SIGTERM, or either user signal. Each counts as the close button, so the game goes
// through its own shutdown, which saves what a failed write left unsaved.
volatile sig_atomic_t close_signalled = 0;

void on_close_signal(int) { close_signalled = 1; }

void catch_close_signals() {
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes go on by themselves; the frame loop sees the flag.
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
        sigaction(signal_number, &action, nullptr);
    }
}

struct SdlState {
    unsigned int config_flags = 0;
    bool ready = false;
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    int width = 0;
    int height = 0;
    // Events of the last poll, seen by the whole frame after it.
    bool resized = false;
    bool quit_requested = false;

    // Held from key-down to key-up events; pressed by a key-down (not a repeat) since the
    // last poll. A press and release between two polls leaves pressed set and held clear.
    bool held[SDL_NUM_SCANCODES] = {};
    bool pressed[SDL_NUM_SCANCODES] = {};

    int target_fps = 0;
    // CLOCK_MONOTONIC, in nanoseconds: when the frame in progress started, and when the next
    // one is due.
    int64_t frame_start = 0;
    int64_t deadline = 0;
    // The last poll found the window out of sight and waited until it came back.
    bool woke_from_sleep = false;
    float frame_time = 0.0f;
    backend::FrameRate frame_rate;

    std::vector<SDL_Texture *> textures; // texture id - 1
    // The texture whose colour and alpha mod were set last, and to what: a run of sprites
    // in one tint sets it once.
    SDL_Texture *tinted_texture = nullptr;
    Color tinted_with;

    // The active transform; outside BeginMode2D the identity camera (zoom 1, no offset).
    Camera2D camera;
    bool rotated = false;
    float camera_cos = 1.0f;
    float camera_sin = 0.0f;

    std::string font_path;
    bool font_searched = false;
    TTF_Font *font = nullptr;
    std::map<int, FontAtlas> atlases; // by pixel height
};

SdlState &state() {
    static SdlState *instance = new SdlState; // never destroyed: atexit code may still draw
    return *instance;
}

void log_info(const std::string &line) {
    std::printf("INFO: %s\n", line.c_str());
    std::fflush(stdout);
}

void log_warning(const std::string &line) {
    std::printf("WARNING: %s\n", line.c_str());
    std::fflush(stdout);
}

// Why no window could be opened goes to standard error, where the game says what it means.
void log_window_failure(const std::string &line) {
    std::fprintf(stderr, "WARNING: %s\n", line.c_str());
    std::fflush(stderr);
}

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * NS_PER_SECOND + now.tv_nsec;
}

SDL_Scancode scancode_of(int key) {
    if (!backend::is_known_key(key)) return SDL_SCANCODE_UNKNOWN;
    if (key >= KEY_A && key <= KEY_Z) return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - KEY_A));
    if (key >= KEY_ONE && key <= KEY_NINE) return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (key - KEY_ONE));
    switch (key) {
    case KEY_ZERO:
        return SDL_SCANCODE_0;
    case KEY_SPACE:
        return SDL_SCANCODE_SPACE;
    case KEY_ESCAPE:
        return SDL_SCANCODE_ESCAPE;
    case KEY_ENTER:
        return SDL_SCANCODE_RETURN;
    case KEY_TAB:
        return SDL_SCANCODE_TAB;
    case KEY_BACKSPACE:
        return SDL_SCANCODE_BACKSPACE;
    case KEY_RIGHT:
        return SDL_SCANCODE_RIGHT;
    case KEY_LEFT:
        return SDL_SCANCODE_LEFT;
    case KEY_DOWN:
        return SDL_SCANCODE_DOWN;
    case KEY_UP:
        return SDL_SCANCODE_UP;
    case KEY_F11:
        return SDL_SCANCODE_F11;
    case KEY_LEFT_ALT:
        return SDL_SCANCODE_LALT;
    case KEY_RIGHT_ALT:
        return SDL_SCANCODE_RALT;
    default:
        return SDL_SCANCODE_UNKNOWN;
    }
}

void update_screen_size() {
    SdlState &s = state();
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(s.renderer, &width, &height) == 0) {
        s.width = width;
        s.height = height;
    }
}

// Every event that has arrived, into the state the next frame sees.
void handle_events() {
    SdlState &s = state();
    // A signal that asks the game to end counts as the close button, also while it sleeps
    // out of sight.
    if (close_signalled != 0) {
        close_signalled = 0;
        s.quit_requested = true;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            s.quit_requested = true;
            break;
        case SDL_KEYDOWN:
            if (event.key.keysym.scancode < SDL_NUM_SCANCODES) {
                s.held[event.key.keysym.scancode] = true;
                // Auto-repeat is not a press.
                if (event.key.repeat == 0) s.pressed[event.key.keysym.scancode] = true;
            }
            break;
        case SDL_KEYUP:
            if (event.key.keysym.scancode < SDL_NUM_SCANCODES) s.held[event.key.keysym.scancode] = false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                s.resized = true;
                update_screen_size();
            } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                s.quit_requested = true;
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // Key-ups sent elsewhere never reach us; nothing stays held.
                for (bool &h : s.held) h = false;
            }
            break;
        default:
            break;
        }
    }
}

bool is_out_of_sight() {
    return (SDL_GetWindowFlags(state().window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

void poll_input() {
    SdlState &s = state();
    for (bool &p : s.pressed) p = false;
    s.resized = false;
    // A close request counts in the frame after it, as in raylib: a game that goes on
    // running is asked again only by the next one.
    s.quit_requested = false;
    handle_events();
    // Minimised or hidden, nothing drawn can be seen: wait for events instead of frames
    // until the window is back or asked to close. Keys and resizes meanwhile still count.
    s.woke_from_sleep = false;
    while (!s.quit_requested && is_out_of_sight()) {
        SDL_WaitEventTimeout(nullptr, OUT_OF_SIGHT_WAKE_MS);
        handle_events();
        s.woke_from_sleep = true;
    }
}

// Sleeps to an absolute time on the monotonic clock, so a wake-up that comes late does
// not move the next deadline; spins only the last SPIN_BEFORE_DEADLINE_NS.
void wait_until(int64_t deadline) {
    const int64_t wake = deadline - SPIN_BEFORE_DEADLINE_NS;
    if (monotonic_ns() < wake) {
        timespec at{};
        at.tv_sec = static_cast<time_t>(wake / NS_PER_SECOND);
        at.tv_nsec = static_cast<long>(wake % NS_PER_SECOND);
        // A signal ends the sleep early; the loop sleeps on to the same time.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
    }
    while (monotonic_ns() < deadline) {}
}

void set_camera(const Camera2D &camera) {
    SdlState &s = state();
    s.camera = camera;
    s.rotated = camera.rotation != 0.0f;
    float radians = camera.rotation * (std::numbers::pi_v<float> / 180.0f);
    s.camera_cos = s.rotated ? std::cos(radians) : 1.0f;
    s.camera_sin = s.rotated ? std::sin(radians) : 0.0f;
}

SDL_FPoint to_screen(float x, float y) {
    const SdlState &s = state();
    float dx = (x - s.camera.target.x) * s.camera.zoom;
    float dy = (y - s.camera.target.y) * s.camera.zoom;
    return {dx * s.camera_cos - dy * s.camera_sin + s.camera.offset.x,
            dx * s.camera_sin + dy * s.camera_cos + s.camera.offset.y};
}

void set_texture_mod(SDL_Texture *texture, Color tint) {
    SdlState &s = state();
    if (texture == s.tinted_texture && tint.r == s.tinted_with.r && tint.g == s.tinted_with.g &&
        tint.b == s.tinted_with.b && tint.a == s.tinted_with.a)
        return;
    SDL_SetTextureColorMod(texture, tint.r, tint.g, tint.b);
    SDL_SetTextureAlphaMod(texture, tint.a);
    s.tinted_texture = texture;
    s.tinted_with = tint;
}

// One textured quad: dest in the current space (world under a camera, screen otherwise),
// source in texels (a negative size flips), tint multiplied into the texture's colours.
// SDL queues the copies and sends runs of one texture to the GPU together; with the tint
// recorded per copy this costs far less CPU than building the geometry ourselves.
void draw_quad(SDL_Texture *texture, float x, float y, float w, float h, const Rectangle &source, Color tint) {
    SdlState &s = state();
    float src_x = source.x;
    float src_y = source.y;
    float src_w = std::fabs(source.width);
    float src_h = std::fabs(source.height);
    if (!s.rotated) {
        // screen = (world - target) * zoom + offset, per axis.
        const Camera2D &c = s.camera;
        float left = (x - c.target.x) * c.zoom + c.offset.x;
        float right = (x + w - c.target.x) * c.zoom + c.offset.x;
        float top = (y - c.target.y) * c.zoom + c.offset.y;
        float bottom = (y + h - c.target.y) * c.zoom + c.offset.y;
        // A quad wholly outside the window shows nothing, so it is not queued at all: of the
        // 9216 sprites of nine chunks a 1280 x 720 window shows about 250, and SDL and the
        // driver would spend the frame's main-thread time on the rest, only to clip them.
        if (std::max(left, right) <= 0.0f || std::min(left, right) >= static_cast<float>(s.width) ||
            std::max(top, bottom) <= 0.0f || std::min(top, bottom) >= static_cast<float>(s.height))
            return;
        // Copies take the tint from the texture's mod.
        set_texture_mod(texture, tint);
        // Sheet cells lie on whole texels; SDL takes the source in whole texels.
        SDL_Rect src{static_cast<int>(src_x), static_cast<int>(src_y), static_cast<int>(src_w),
                     static_cast<int>(src_h)};
        SDL_FRect dst{left, top, right - left, bottom - top};
        int flip = SDL_FLIP_NONE;
        if (source.width < 0) flip |= SDL_FLIP_HORIZONTAL;
        if (source.height < 0) flip |= SDL_FLIP_VERTICAL;
        if (flip == SDL_FLIP_NONE)
            SDL_RenderCopyF(s.renderer, texture, &src, &dst);
        else
            SDL_RenderCopyExF(s.renderer, texture, &src, &dst, 0.0, nullptr, static_cast<SDL_RendererFlip>(flip));
        return;
    }
    // The rotated geometry takes the tint from its vertices, with the mod left white so that
    // it cannot apply twice.
    set_texture_mod(texture, Color{255, 255, 255, 255});
    int texture_width = 1;
    int texture_height = 1;
    SDL_QueryTexture(texture, nullptr, nullptr, &texture_width, &texture_height);
    float u0 = src_x / static_cast<float>(texture_width);
    float u1 = (src_x + src_w) / static_cast<float>(texture_width);
    float v0 = src_y / static_cast<float>(texture_height);
    float v1 = (src_y + src_h) / static_cast<float>(texture_height);
    if (source.width < 0) std::swap(u0, u1);
    if (source.height < 0) std::swap(v0, v1);
    const SDL_Color color{tint.r, tint.g, tint.b, tint.a};
    SDL_Vertex corners[4] = {{to_screen(x, y), color, {u0, v0}},
                             {to_screen(x + w, y), color, {u1, v0}},
                             {to_screen(x + w, y + h), color, {u1, v1}},
                             {to_screen(x, y + h), color, {u0, v1}}};
    const int triangles[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(s.renderer, texture, corners, 4, triangles, 6);
}

SDL_Texture *texture_of(unsigned int id) {
    const SdlState &s = state();
    if (id == 0 || id > s.textures.size()) return nullptr;
    return s.textures[id - 1];
}

// The file fontconfig picks for "monospace", looked up once; empty if there is none.
const std::string &find_font() {
    SdlState &s = state();
    if (s.font_searched) return s.font_path;
    s.font_searched = true;
    if (!FcInit()) return s.font_path;
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("monospace"));
    if (pattern == nullptr) return s.font_path;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    if (match != nullptr) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
            s.font_path = reinterpret_cast<const char *>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    if (s.font_path.empty())
        log_warning("TEXT: fontconfig found no \"monospace\" font, text is not drawn");
    else
        log_info("TEXT: Default font: " + s.font_path);
    return s.font_path;
}

// The largest point size whose line height still fits in `pixel_height` rows.
bool fit_font_size(TTF_Font *font, int pixel_height) {
    for (int points = pixel_height; points >= 1; --points) {
        if (TTF_SetFontSize(font, points) != 0) return false;
        if (TTF_FontHeight(font) <= pixel_height) return true;
    }
    return false;
}

void copy_glyph_pixels(SDL_Surface *glyph, SDL_Surface *atlas, int to_x, int to_y) {
    // A solid glyph is 8-bit: index 0 is background, anything else ink.
    SDL_LockSurface(glyph);
    const auto *src = static_cast<const uint8_t *>(glyph->pixels);
    auto *dst = static_cast<uint8_t *>(atlas->pixels);
    for (int row = 0; row < glyph->h; ++row) {
        for (int col = 0; col < glyph->w; ++col) {
            if (src[row * glyph->pitch + col] == 0) continue;
            uint32_t *pixel = reinterpret_cast<uint32_t *>(dst + (to_y + row) * atlas->pitch) + (to_x + col);
            *pixel = SDL_MapRGBA(atlas->format, 255, 255, 255, 255);
        }
    }
    SDL_UnlockSurface(glyph);
}

FontAtlas *build_atlas(int pixel_height) {
    SdlState &s = state();
    if (s.renderer == nullptr) return nullptr;
    sdl::GlyphSheet sheet;
    if (!sdl::render_glyph_sheet(pixel_height, sheet)) return nullptr;
    FontAtlas atlas;
    atlas.line_height = sheet.line_height;
    atlas.texture_width = sheet.surface->w;
    atlas.texture_height = sheet.surface->h;
    for (int c = FIRST_GLYPH; c <= LAST_GLYPH; ++c) {
        const sdl::GlyphPlace &place = sheet.glyphs[c - FIRST_GLYPH];
        atlas.glyphs[c - FIRST_GLYPH] = {{place.x, place.y, place.w, place.h}, place.advance};
    }
    atlas.texture = SDL_CreateTextureFromSurface(s.renderer, sheet.surface);
    SDL_FreeSurface(sheet.surface);
    if (atlas.texture == nullptr) return nullptr;
    SDL_SetTextureBlendMode(atlas.texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(atlas.texture, SDL_ScaleModeNearest);
    return &(s.atlases[pixel_height] = atlas);
}

FontAtlas *atlas_for(int pixel_height) {
    SdlState &s = state();
    auto found = s.atlases.find(pixel_height);
    if (found != s.atlases.end()) return found->second.texture ? &found->second : nullptr;
    FontAtlas *atlas = build_atlas(pixel_height);
    // Remember a failure too, so it is not retried every frame.
    if (atlas == nullptr) s.atlases[pixel_height] = FontAtlas{};
    return atlas;
}

// Release what SDL holds when the process ends; the game itself never closes the window.
void shut_down() {
    SdlState &s = state();
    for (SDL_Texture *texture : s.textures)
        if (texture != nullptr) SDL_DestroyTexture(texture);
    s.textures.clear();
    for (auto &[size, atlas] : s.atlases)
        if (atlas.texture != nullptr) SDL_DestroyTexture(atlas.texture);
    s.atlases.clear();
    if (s.font != nullptr) TTF_CloseFont(s.font);
    s.font = nullptr;
    if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    s.renderer = nullptr;
    s.window = nullptr;
    s.ready = false;
    if (TTF_WasInit()) TTF_Quit();
    IMG_Quit();
    SDL_Quit();
}

} // namespace

namespace sdl {

bool render_glyph_sheet(int pixel_height, GlyphSheet &sheet) {
    SdlState &s = state();
    if (find_font().empty()) return false;
    if (s.font == nullptr) {
        s.font = TTF_OpenFont(s.font_path.c_str(), pixel_height);
        if (s.font == nullptr) {
            log_warning(std::string("TEXT: Failed to open font: ") + TTF_GetError());
            s.font_path.clear();
            return false;
        }
        TTF_SetFontHinting(s.font, TTF_HINTING_MONO);
    }
    if (!fit_font_size(s.font, pixel_height)) return false;

    sheet.line_height = TTF_FontHeight(s.font);
    const SDL_Color white{255, 255, 255, 255};
    std::vector<SDL_Surface *> surfaces;
    int x = 0;
    int y = 0;
    int widest_row = 0;
    for (int c = FIRST_GLYPH; c <= LAST_GLYPH; ++c) {
        GlyphPlace &glyph = sheet.glyphs[c - FIRST_GLYPH];
        int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
        TTF_GlyphMetrics32(s.font, static_cast<Uint32>(c), &minx, &maxx, &miny, &maxy, &advance);
        glyph.advance = advance;
        SDL_Surface *surface = TTF_RenderGlyph32_Solid(s.font, static_cast<Uint32>(c), white);
        surfaces.push_back(surface);
        if (surface == nullptr) continue;
        if (x + surface->w > ATLAS_MAX_WIDTH && x > 0) {
            x = 0;
            y += sheet.line_height + 1;
        }
        glyph.x = x;
        glyph.y = y;
        glyph.w = surface->w;
        glyph.h = surface->h;
        x += surface->w + 1;
        if (x > widest_row) widest_row = x;
    }
    const int width = widest_row > 0 ? widest_row : 1;
    const int height = y + sheet.line_height + 1;

    sheet.surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (sheet.surface != nullptr) {
        SDL_FillRect(sheet.surface, nullptr, SDL_MapRGBA(sheet.surface->format, 255, 255, 255, 0));
        SDL_LockSurface(sheet.surface);
        for (int c = FIRST_GLYPH; c <= LAST_GLYPH; ++c) {
            SDL_Surface *surface = surfaces[c - FIRST_GLYPH];
            if (surface != nullptr && surface->format->BytesPerPixel == 1)
                copy_glyph_pixels(surface, sheet.surface, sheet.glyphs[c - FIRST_GLYPH].x,
                                  sheet.glyphs[c - FIRST_GLYPH].y);
        }
        SDL_UnlockSurface(sheet.surface);
    }
    for (SDL_Surface *surface : surfaces) SDL_FreeSurface(surface);
    return sheet.surface != nullptr;
}

} // namespace sdl

void InitWindow(int width, int height, const char *title) {
    SdlState &s = state();
    if (s.ready) return;

    const bool driver_chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    const bool has_x11 = std::getenv("DISPLAY") != nullptr;
    const bool has_wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (!driver_chosen && !has_x11 && !has_wayland) {
        // Left to itself SDL would fall back to an invisible offscreen window, and the
        // game would run with nothing to see and no way to end it.
        log_window_failure("DISPLAY: No display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return;
    }
    // With no driver chosen SDL tries Wayland first and complains when there is none.
    if (!driver_chosen && !has_wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // A renderer named in SDL_RENDER_DRIVER would otherwise switch batching off.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");

    // One handler for every signal that asks the game to end, SDL's own ones included.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catch_close_signals();

    SDL_version version;
    SDL_GetVersion(&version);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        log_window_failure(std::string("SDL: Failed to initialize video: ") + SDL_GetError());
        return;
    }
    std::atexit(shut_down);
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driver_chosen && (driver == "offscreen" || driver == "dummy")) {
        log_window_failure("DISPLAY: Only the invisible \"" + driver + "\" video driver is available");
        return;
    }
    log_info("SDL: Initialized SDL " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
             std::to_string(version.patch) + ", video driver: " + driver);

    SDL_DisplayMode display{};
    if ((width <= 0 || height <= 0) && SDL_GetDesktopDisplayMode(0, &display) == 0) {
        if (width <= 0) width = display.w;
        if (height <= 0) height = display.h;
    }
    // Resizable without FLAG_WINDOW_RESIZABLE: the camera follows a resize, and the
    // end-to-end tests resize the window to see it do so.
    s.window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (s.window == nullptr) {
        log_window_failure(std::string("DISPLAY: Failed to create window: ") + SDL_GetError());
        return;
    }
    // Flags are consulted here, at window creation, and nowhere else.
    Uint32 renderer_flags = SDL_RENDERER_ACCELERATED;
    if (s.config_flags & FLAG_VSYNC_HINT) renderer_flags |= SDL_RENDERER_PRESENTVSYNC;
    s.renderer = SDL_CreateRenderer(s.window, -1, renderer_flags);
    if (s.renderer == nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
    if (s.renderer == nullptr) {
        log_window_failure(std::string("RENDERER: Failed to create renderer: ") + SDL_GetError());
        SDL_DestroyWindow(s.window);
        s.window = nullptr;
        return;
    }
    SDL_SetRenderDrawBlendMode(s.renderer, SDL_BLENDMODE_BLEND);
    SDL_StopTextInput();
    IMG_Init(IMG_INIT_PNG);
    if (TTF_Init() != 0) log_warning(std::string("TEXT: Failed to initialize SDL_ttf: ") + TTF_GetError());

    update_screen_size();
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(s.renderer, &info);
    log_info("DISPLAY: Window created: " + std::to_string(s.width) + " x " + std::to_string(s.height));
    log_info(std::string("RENDERER: ") + (info.name ? info.name : "unknown") +
             ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? ", vsync on" : ", vsync off"));

#if defined(__linux__)
    // Frame pacing sleeps to exact times; the default slack would wake it up to 50 us late.
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS, 0, 0, 0);
#endif
    s.frame_start = monotonic_ns();
    s.deadline = s.frame_start;
    s.frame_time = 0.0f;
    s.ready = true;
}

bool IsWindowReady() { return state().ready; }

void SetConfigFlags(unsigned int flags) { state().config_flags |= flags; }

void SetTargetFPS(int fps) {
    SdlState &s = state();
    s.target_fps = fps > 0 ? fps : 0;
    if (s.target_fps > 0)
        log_info("TIMER: Target time per frame: " + std::to_string(1000.0 / s.target_fps).substr(0, 6) +
                 " milliseconds");
}

bool WindowShouldClose() {
    const SdlState &s = state();
    if (!s.ready) return true;
    return s.quit_requested || s.pressed[SDL_SCANCODE_ESCAPE];
}

int GetScreenWidth() { return state().width; }
int GetScreenHeight() { return state().height; }
bool IsWindowResized() { return state().resized; }

namespace {

bool is_borderless() {
    return (SDL_GetWindowFlags(state().window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

} // namespace

bool IsWindowState(unsigned int flag) {
    return state().ready && flag == FLAG_BORDERLESS_WINDOWED_MODE && is_borderless();
}

void ToggleBorderlessWindowed() {
    SdlState &s = state();
    if (!s.ready) return;
    // SDL's desktop fullscreen is raylib's borderless window: no mode change, the desktop's
    // size, and SDL puts back the window's own size and place when it ends.
    const Uint32 mode = is_borderless() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(s.window, mode) != 0)
        log_warning(std::string("DISPLAY: Failed to toggle borderless windowed mode: ") + SDL_GetError());
}

void SetWindowIcons(Image *images, int count) {
    SdlState &s = state();
    if (!s.ready || images == nullptr) return;
    std::vector<const Image *> usable;
    for (int i = 0; i < count; ++i)
        if (images[i].data != nullptr && images[i].width > 0 && images[i].height > 0) usable.push_back(&images[i]);
    if (usable.empty()) return;
    // SDL gives the window one icon: the largest, which scales down best.
    const Image *largest = usable.front();
    for (const Image *image : usable)
        if (image->width > largest->width) largest = image;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(largest->data, largest->width, largest->height, 32,
                                                              largest->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface != nullptr) {
        SDL_SetWindowIcon(s.window, surface);
        SDL_FreeSurface(surface);
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    // On X11 the window carries every size at once (_NET_WM_ICON: width, height, then ARGB
    // pixels, each in a long), so a panel or switcher need not scale one.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(s.window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    std::vector<unsigned long> property;
    for (const Image *image : usable) {
        property.push_back(static_cast<unsigned long>(image->width));
        property.push_back(static_cast<unsigned long>(image->height));
        const auto *rgba = static_cast<const unsigned char *>(image->data);
        for (int i = 0; i < image->width * image->height; ++i, rgba += 4) {
            property.push_back((unsigned long){rgba[3]} << 24 | (unsigned long){rgba[0]} << 16 |
                               (unsigned long){rgba[1]} << 8 | (unsigned long){rgba[2]});
        }
    }
    Display *display = info.info.x11.display;
    const Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    XChangeProperty(display, info.info.x11.window, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(property.data()), static_cast<int>(property.size()));
    XFlush(display);
#endif
}

void BeginDrawing() { set_camera(Camera2D{}); }

void ClearBackground(Color color) {
    SdlState &s = state();
    if (s.renderer == nullptr) return;
    SDL_SetRenderDrawColor(s.renderer, color.r, color.g, color.b, color.a);
    SDL_RenderClear(s.renderer);
}

void EndDrawing() {
    SdlState &s = state();
    if (!s.ready) return;
    set_camera(Camera2D{});
    SDL_RenderPresent(s.renderer);
    poll_input();

    if (s.woke_from_sleep) {
        // The time out of sight is no frame: measure and pace from the moment it came back.
        s.frame_start = monotonic_ns();
        s.deadline = s.frame_start;
    }
    if (s.target_fps > 0) {
        // Deadlines on a fixed grid, 1/fps apart. A frame that overran by more than a whole
        // frame restarts the grid from now rather than hurrying to catch up.
        const int64_t period = NS_PER_SECOND / s.target_fps;
        s.deadline += period;
        const int64_t now = monotonic_ns();
        if (s.deadline + period < now) s.deadline = now;
        wait_until(s.deadline);
    }
    const int64_t now = monotonic_ns();
    const double seconds = static_cast<double>(now - s.frame_start) / static_cast<double>(NS_PER_SECOND);
    s.frame_start = now;
    s.frame_time = static_cast<float>(seconds);

    backend::add_frame(s.frame_rate, seconds);
}

void BeginMode2D(Camera2D camera) { set_camera(camera); }

void EndMode2D() { set_camera(Camera2D{}); }

Texture2D LoadTexture(const char *file_name) {
    SdlState &s = state();
    Texture2D texture;
    const char *name = file_name != nullptr ? file_name : "";
    if (s.renderer == nullptr) {
        log_warning(std::string("TEXTURE: [") + name + "] Failed to load texture: no window");
        return texture;
    }
    SDL_RWops *file = SDL_RWFromFile(name, "rb");
    if (file == nullptr) {
        log_warning(std::string("IMAGE: [") + name + "] Failed to load image data: " + SDL_GetError());
        return texture;
    }
    // PNG only, whatever else SDL_image could read: the headless backend checks PNG files.
    const bool is_png = IMG_isPNG(file) != 0;
    SDL_Surface *surface = is_png ? IMG_LoadPNG_RW(file) : nullptr;
    const std::string reason = is_png ? IMG_GetError() : "not a PNG file";
    SDL_RWclose(file);
    if (surface == nullptr) {
        log_warning(std::string("IMAGE: [") + name + "] Failed to load image data: " + reason);
        return texture;
    }
    SDL_Texture *sdl_texture = SDL_CreateTextureFromSurface(s.renderer, surface);
    int width = surface->w;
    int height = surface->h;
    SDL_FreeSurface(surface);
    if (sdl_texture == nullptr) {
        log_warning(std::string("TEXTURE: [") + name + "] Failed to load texture: " + SDL_GetError());
        return texture;
    }
    SDL_SetTextureBlendMode(sdl_texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(sdl_texture, SDL_ScaleModeNearest);
    s.textures.push_back(sdl_texture);
    texture.id = static_cast<unsigned int>(s.textures.size());
    texture.width = width;
    texture.height = height;
    texture.mipmaps = 1;
    texture.format = 7; // raylib's PIXELFORMAT_UNCOMPRESSED_R8G8B8A8
    log_info("TEXTURE: [ID " + std::to_string(texture.id) + "] Texture loaded successfully (" + std::to_string(width) +
             "x" + std::to_string(height) + ")");
    return texture;
}

Image LoadImageFromMemory(const char *file_type, const unsigned char *file_data, int data_size) {
    Image image;
    if (const std::string warning = backend::unsupported_image_type(file_type); !warning.empty()) {
        log_warning(warning);
        return image;
    }
    SDL_RWops *memory = file_data != nullptr && data_size > 0 ? SDL_RWFromConstMem(file_data, data_size) : nullptr;
    SDL_Surface *loaded = memory != nullptr && IMG_isPNG(memory) ? IMG_LoadPNG_RW(memory) : nullptr;
    if (memory != nullptr) SDL_RWclose(memory);
    SDL_Surface *rgba = loaded != nullptr ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (loaded != nullptr) SDL_FreeSurface(loaded);
    if (rgba == nullptr) {
        log_warning(std::string("IMAGE: Failed to load image data: ") + (loaded ? SDL_GetError() : "not a PNG file"));
        return image;
    }
    const size_t row_bytes = static_cast<size_t>(rgba->w) * 4;
    image.data = std::malloc(row_bytes * static_cast<size_t>(rgba->h));
    if (image.data != nullptr) {
        for (int y = 0; y < rgba->h; ++y) {
            std::memcpy(static_cast<unsigned char *>(image.data) + row_bytes * static_cast<size_t>(y),
                        static_cast<const unsigned char *>(rgba->pixels) + static_cast<ptrdiff_t>(rgba->pitch) * y,
                        row_bytes);
        }
        image.width = rgba->w;
        image.height = rgba->h;
        image.mipmaps = 1;
        image.format = 7; // raylib's PIXELFORMAT_UNCOMPRESSED_R8G8B8A8
    }
    SDL_FreeSurface(rgba);
    return image;
}

void UnloadImage(Image image) { std::free(image.data); }

void UnloadTexture(Texture2D texture) {
    SdlState &s = state();
    SDL_Texture *sdl_texture = texture_of(texture.id);
    if (sdl_texture == nullptr) return;
    if (s.tinted_texture == sdl_texture) s.tinted_texture = nullptr;
    SDL_DestroyTexture(sdl_texture);
    s.textures[texture.id - 1] = nullptr;
}

void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {
    SDL_Texture *sdl_texture = texture_of(texture.id);
    if (sdl_texture == nullptr) return;
    draw_quad(sdl_texture, position.x, position.y, std::fabs(source.width), std::fabs(source.height), source, tint);
}

void DrawText(const char *text, int x, int y, int font_size, Color color) {
    if (text == nullptr || state().renderer == nullptr) return;
    if (font_size < MIN_FONT_SIZE) font_size = MIN_FONT_SIZE;
    FontAtlas *atlas = atlas_for(font_size);
    if (atlas == nullptr) return;
    float pen_x = static_cast<float>(x);
    float pen_y = static_cast<float>(y);
    for (const char *p = text; *p != '\0'; ++p) {
        int c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            pen_x = static_cast<float>(x);
            pen_y += static_cast<float>(font_size);
            continue;
        }
        if (c < FIRST_GLYPH || c > LAST_GLYPH) c = '?';
        const Glyph &glyph = atlas->glyphs[c - FIRST_GLYPH];
        if (glyph.rect.w > 0 && c != ' ') {
            Rectangle source{static_cast<float>(glyph.rect.x), static_cast<float>(glyph.rect.y),
                             static_cast<float>(glyph.rect.w), static_cast<float>(glyph.rect.h)};
            draw_quad(atlas->texture, pen_x, pen_y, source.width, source.height, source, color);
        }
        pen_x += static_cast<float>(glyph.advance);
    }
}

int GetFPS() {
    const SdlState &s = state();
    return backend::frames_per_second(s.frame_rate, s.frame_time);
}

void DrawFPS(int x, int y) {
    const int fps = GetFPS();
    DrawText(backend::fps_text(fps).c_str(), x, y, backend::FPS_FONT_SIZE, backend::fps_color(fps));
}

bool IsKeyDown(int key) {
    const SdlState &s = state();
    SDL_Scancode code = scancode_of(key);
    if (code == SDL_SCANCODE_UNKNOWN) return false;
    return s.held[code] || s.pressed[code];
}

bool IsKeyPressed(int key) {
    SDL_Scancode code = scancode_of(key);
    return code != SDL_SCANCODE_UNKNOWN && state().pressed[code];
}

float GetFrameTime() { return state().frame_time; }

} // namespace rl
