// The SDL2 backend of the platform layer: window, renderer, keyboard, mouse wheel and game
// controllers from events, frame pacing, PNG textures drawn as tinted quads that SDL batches, and text from glyph
// textures of the desktop's glyph sheets (glyph_sheet_sdl.cpp). The hooks of backend.h; the core (platform_core.cpp)
// serves platform.h from them.
#include "platform/backend.h"
#include "platform/glyph_sheet.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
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
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rl::backend {
namespace {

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

// Every printable ASCII glyph of one font size, in one texture, rendered once.
struct FontAtlas {
    SDL_Texture *texture = nullptr;
    GlyphPlace glyphs[GLYPH_COUNT];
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
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;

    // CLOCK_MONOTONIC, in nanoseconds: when the frame in progress started, and when the next
    // one is due.
    int64_t frame_start = 0;
    int64_t deadline = 0;
    // The last poll found the window out of sight and waited until it came back.
    bool woke_from_sleep = false;

    std::vector<SDL_Texture *> textures; // texture id - 1
    // The texture whose colour and alpha mod were set last, and to what: a run of sprites
    // in one tint sets it once.
    SDL_Texture *tinted_texture = nullptr;
    Color tinted_with;

    std::map<int, FontAtlas> atlases; // by pixel height

    // The game controller behind each gamepad number, null where none is plugged in, and its
    // SDL instance id, which its events name.
    SDL_GameController *gamepads[MAX_GAMEPADS] = {};
    SDL_JoystickID gamepad_ids[MAX_GAMEPADS] = {};
};

SdlState &state() {
    static SdlState *instance = new SdlState; // never destroyed: atexit code may still draw
    return *instance;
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
    if (!is_known_key(key)) return SDL_SCANCODE_UNKNOWN;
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
    case KEY_PAGE_UP:
        return SDL_SCANCODE_PAGEUP;
    case KEY_PAGE_DOWN:
        return SDL_SCANCODE_PAGEDOWN;
    case KEY_F1:
        return SDL_SCANCODE_F1;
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

// The layer's key at a physical key, KEY_NULL for one it does not know: scancode_of turned
// round.
int key_of_scancode(SDL_Scancode code) {
    static const auto keys = [] {
        std::array<int, SDL_NUM_SCANCODES> table{};
        for (int key = 0; key < KEY_CODE_COUNT; ++key)
            if (const SDL_Scancode known = scancode_of(key); known != SDL_SCANCODE_UNKNOWN) table[known] = key;
        return table;
    }();
    return code >= 0 && code < SDL_NUM_SCANCODES ? keys[code] : KEY_NULL;
}

// raylib's button at an SDL game controller button (SDL names the face buttons by their
// place, as an Xbox pad labels them); GAMEPAD_BUTTON_UNKNOWN for one raylib has no name for.
int gamepad_button_of(Uint8 button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return GAMEPAD_BUTTON_RIGHT_FACE_DOWN;
    case SDL_CONTROLLER_BUTTON_B:
        return GAMEPAD_BUTTON_RIGHT_FACE_RIGHT;
    case SDL_CONTROLLER_BUTTON_X:
        return GAMEPAD_BUTTON_RIGHT_FACE_LEFT;
    case SDL_CONTROLLER_BUTTON_Y:
        return GAMEPAD_BUTTON_RIGHT_FACE_UP;
    case SDL_CONTROLLER_BUTTON_BACK:
        return GAMEPAD_BUTTON_MIDDLE_LEFT;
    case SDL_CONTROLLER_BUTTON_GUIDE:
        return GAMEPAD_BUTTON_MIDDLE;
    case SDL_CONTROLLER_BUTTON_START:
        return GAMEPAD_BUTTON_MIDDLE_RIGHT;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
        return GAMEPAD_BUTTON_LEFT_THUMB;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
        return GAMEPAD_BUTTON_RIGHT_THUMB;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        return GAMEPAD_BUTTON_LEFT_TRIGGER_1;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        return GAMEPAD_BUTTON_RIGHT_TRIGGER_1;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return GAMEPAD_BUTTON_LEFT_FACE_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return GAMEPAD_BUTTON_LEFT_FACE_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return GAMEPAD_BUTTON_LEFT_FACE_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return GAMEPAD_BUTTON_LEFT_FACE_RIGHT;
    default:
        return GAMEPAD_BUTTON_UNKNOWN;
    }
}

// An SDL axis value in raylib's range: sticks -1 to 1, triggers (0 to 32767 in SDL) -1 to 1.
float gamepad_axis_value(Uint8 axis, Sint16 value) {
    const float scaled = std::max(static_cast<float>(value) / 32767.0f, -1.0f);
    const bool trigger = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    return trigger ? scaled * 2.0f - 1.0f : scaled;
}

// raylib's number of each SDL game controller axis, in SDL's order.
constexpr int gamepad_axes[SDL_CONTROLLER_AXIS_MAX] = {
    GAMEPAD_AXIS_LEFT_X,  GAMEPAD_AXIS_LEFT_Y,       GAMEPAD_AXIS_RIGHT_X,
    GAMEPAD_AXIS_RIGHT_Y, GAMEPAD_AXIS_LEFT_TRIGGER, GAMEPAD_AXIS_RIGHT_TRIGGER,
};

// The gamepad number of a controller's events, -1 for one that has none.
int gamepad_of(SDL_JoystickID id) {
    const SdlState &s = state();
    for (int number = 0; number < MAX_GAMEPADS; ++number)
        if (s.gamepads[number] != nullptr && s.gamepad_ids[number] == id) return number;
    return -1;
}

void set_gamepad_button(GamepadInput &gamepad, int button, bool down) {
    if (button == GAMEPAD_BUTTON_UNKNOWN) return;
    if (down && !gamepad.buttons_held[button]) gamepad.buttons_pressed[button] = true;
    gamepad.buttons_held[button] = down;
}

void set_gamepad_axis(GamepadInput &gamepad, Uint8 axis, Sint16 value) {
    if (axis >= SDL_CONTROLLER_AXIS_MAX) return;
    const int number = gamepad_axes[axis];
    gamepad.axes[number] = gamepad_axis_value(axis, value);
    // As raylib does, a trigger pressed past the middle of its way is also a button.
    if (number == GAMEPAD_AXIS_LEFT_TRIGGER || number == GAMEPAD_AXIS_RIGHT_TRIGGER) {
        const int button =
            number == GAMEPAD_AXIS_LEFT_TRIGGER ? GAMEPAD_BUTTON_LEFT_TRIGGER_2 : GAMEPAD_BUTTON_RIGHT_TRIGGER_2;
        set_gamepad_button(gamepad, button, gamepad.axes[number] > 0.1f);
    }
}

// A controller plugged in (or found at start-up) takes the lowest free gamepad number, its
// buttons and axes as they stand.
void open_gamepad(int device_index) {
    SdlState &s = state();
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id < 0 || gamepad_of(id) >= 0) return;
    int number = 0;
    while (number < MAX_GAMEPADS && s.gamepads[number] != nullptr) ++number;
    if (number == MAX_GAMEPADS) return;
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) {
        log_warning(std::string("GAMEPAD: Failed to open a game controller: ") + SDL_GetError());
        return;
    }
    s.gamepads[number] = controller;
    s.gamepad_ids[number] = id;
    GamepadInput &gamepad = core().input.gamepads[number];
    gamepad = GamepadInput{};
    gamepad.available = true;
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        const int held = gamepad_button_of(static_cast<Uint8>(button));
        if (held != GAMEPAD_BUTTON_UNKNOWN)
            gamepad.buttons_held[held] =
                SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0;
    }
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis)
        set_gamepad_axis(gamepad, static_cast<Uint8>(axis),
                         SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis)));
    // What was held already is no press.
    gamepad.buttons_pressed.reset();
    const char *name = SDL_GameControllerName(controller);
    log_info("GAMEPAD: [" + std::to_string(number) + "] Connected: " + (name != nullptr ? name : "unnamed"));
}

void close_gamepad(SDL_JoystickID id) {
    SdlState &s = state();
    const int number = gamepad_of(id);
    if (number < 0) return;
    SDL_GameControllerClose(s.gamepads[number]);
    s.gamepads[number] = nullptr;
    core().input.gamepads[number] = GamepadInput{};
    log_info("GAMEPAD: [" + std::to_string(number) + "] Disconnected");
}

void update_screen_size() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(state().renderer, &width, &height) == 0) {
        core().input.screen_width = width;
        core().input.screen_height = height;
    }
}

// Every event that has arrived, into the frame's input record.
void handle_events() {
    FrameInput &input = core().input;
    // A signal that asks the game to end counts as the close button, also while it sleeps
    // out of sight.
    if (close_signalled != 0) {
        close_signalled = 0;
        input.close_requested = true;
    }
    // Joysticks are updated here only (SDL would on every event pump), so that a game
    // asleep out of sight really sleeps: SDL polls a plugged-in one every millisecond.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0) SDL_GameControllerUpdate();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            input.close_requested = true;
            break;
        case SDL_KEYDOWN:
            if (const int key = key_of_scancode(event.key.keysym.scancode); key != KEY_NULL) {
                input.keys_held[key] = true;
                // Auto-repeat is not a press.
                if (event.key.repeat == 0) input.keys_pressed[key] = true;
            }
            break;
        case SDL_KEYUP:
            if (const int key = key_of_scancode(event.key.keysym.scancode); key != KEY_NULL)
                input.keys_held[key] = false;
            break;
        case SDL_MOUSEWHEEL: {
            const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            input.mouse_wheel.x += event.wheel.preciseX * flip;
            input.mouse_wheel.y += event.wheel.preciseY * flip;
            break;
        }
        case SDL_CONTROLLERDEVICEADDED:
            open_gamepad(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            close_gamepad(event.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (const int number = gamepad_of(event.cbutton.which); number >= 0)
                set_gamepad_button(input.gamepads[number], gamepad_button_of(event.cbutton.button),
                                   event.type == SDL_CONTROLLERBUTTONDOWN);
            break;
        case SDL_CONTROLLERAXISMOTION:
            if (const int number = gamepad_of(event.caxis.which); number >= 0)
                set_gamepad_axis(input.gamepads[number], event.caxis.axis, event.caxis.value);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                input.resized = true;
                update_screen_size();
            } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                input.close_requested = true;
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // Key-ups sent elsewhere never reach us; nothing stays held.
                input.keys_held.reset();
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
    // A close request counts in the frame after it, as in raylib: a game that goes on
    // running is asked again only by the next one.
    begin_poll(core().input);
    handle_events();
    // Minimised or hidden, nothing drawn can be seen: wait for events instead of frames
    // until the window is back or asked to close. Keys and resizes meanwhile still count.
    s.woke_from_sleep = false;
    while (!core().input.close_requested && is_out_of_sight()) {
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
    const Core &c = core();
    float src_x = source.x;
    float src_y = source.y;
    float src_w = std::fabs(source.width);
    float src_h = std::fabs(source.height);
    if (!c.rotated) {
        // screen = (world - target) * zoom + offset, per axis.
        const Camera2D &camera = c.camera;
        float left = (x - camera.target.x) * camera.zoom + camera.offset.x;
        float right = (x + w - camera.target.x) * camera.zoom + camera.offset.x;
        float top = (y - camera.target.y) * camera.zoom + camera.offset.y;
        float bottom = (y + h - camera.target.y) * camera.zoom + camera.offset.y;
        // A quad wholly outside the window shows nothing, so it is not queued at all: of the
        // 9216 sprites of nine chunks a 1280 x 720 window shows about 250, and SDL and the
        // driver would spend the frame's main-thread time on the rest, only to clip them.
        if (std::max(left, right) <= 0.0f || std::min(left, right) >= static_cast<float>(c.input.screen_width) ||
            std::max(top, bottom) <= 0.0f || std::min(top, bottom) >= static_cast<float>(c.input.screen_height))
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
    auto corner = [&](float cx, float cy, float u, float v) {
        const Vector2 screen = to_screen(cx, cy);
        return SDL_Vertex{{screen.x, screen.y}, color, {u, v}};
    };
    SDL_Vertex corners[4] = {corner(x, y, u0, v0), corner(x + w, y, u1, v0), corner(x + w, y + h, u1, v1),
                             corner(x, y + h, u0, v1)};
    const int triangles[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(s.renderer, texture, corners, 4, triangles, 6);
}

SDL_Texture *texture_of(unsigned int id) {
    const SdlState &s = state();
    if (id == 0 || id > s.textures.size()) return nullptr;
    return s.textures[id - 1];
}

FontAtlas *build_atlas(int pixel_height) {
    SdlState &s = state();
    GlyphSheet sheet;
    if (!render_glyph_sheet(pixel_height, sheet)) return nullptr;
    FontAtlas atlas;
    std::copy(std::begin(sheet.glyphs), std::end(sheet.glyphs), atlas.glyphs);
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(sheet.pixels.data(), sheet.width, sheet.height, 32,
                                                              sheet.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return nullptr;
    atlas.texture = SDL_CreateTextureFromSurface(s.renderer, surface);
    SDL_FreeSurface(surface);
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
    for (SDL_GameController *&controller : s.gamepads) {
        if (controller != nullptr) SDL_GameControllerClose(controller);
        controller = nullptr;
    }
    for (SDL_Texture *texture : s.textures)
        if (texture != nullptr) SDL_DestroyTexture(texture);
    s.textures.clear();
    for (auto &[size, atlas] : s.atlases)
        if (atlas.texture != nullptr) SDL_DestroyTexture(atlas.texture);
    s.atlases.clear();
    close_glyph_font();
    if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    s.renderer = nullptr;
    s.window = nullptr;
    core().ready = false;
    if (TTF_WasInit()) TTF_Quit();
    IMG_Quit();
    SDL_Quit();
}

} // namespace

extern const bool LOGS_INFO = true;
extern const bool TAKES_POINTER = false;

// The world's files are on the disk.
void open_world_storage(const std::string &) {}

bool open_window(int width, int height, const char *title) {
    SdlState &s = state();
    const bool driver_chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    const bool has_x11 = std::getenv("DISPLAY") != nullptr;
    const bool has_wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (!driver_chosen && !has_x11 && !has_wayland) {
        // Left to itself SDL would fall back to an invisible offscreen window, and the
        // game would run with nothing to see and no way to end it.
        log_window_failure("DISPLAY: No display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return false;
    }
    // With no driver chosen SDL tries Wayland first and complains when there is none.
    if (!driver_chosen && !has_wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // A renderer named in SDL_RENDER_DRIVER would otherwise switch batching off.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");

    // The window belongs to its menu entry: docks and task bars match its X11 class and its
    // Wayland app id with the desktop file's name. SDL 2.26 reads both from the environment
    // only (as hints they are ignored), when its video driver starts.
    setenv("SDL_VIDEO_X11_WMCLASS", VANDREL_APP_ID, 1);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", VANDREL_APP_ID, 1);
    // Opaque on every compositor: one that honoured the frame's alpha would show what lies
    // behind the window through it.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "0", SDL_HINT_OVERRIDE);

    // One handler for every signal that asks the game to end, SDL's own ones included.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catch_close_signals();

    SDL_version version;
    SDL_GetVersion(&version);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        log_window_failure(std::string("SDL: Failed to initialize video: ") + SDL_GetError());
        return false;
    }
    std::atexit(shut_down);
    // Gamepads are a bonus: without them (no joystick support here) the keyboard still plays.
    // Joysticks update in the poll, not behind it; a face button is the one at its place.
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        log_warning(std::string("GAMEPAD: Failed to initialize game controllers: ") + SDL_GetError());
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driver_chosen && (driver == "offscreen" || driver == "dummy")) {
        log_window_failure("DISPLAY: Only the invisible \"" + driver + "\" video driver is available");
        return false;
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
        return false;
    }
    // Flags are consulted here, at window creation, and nowhere else.
    Uint32 renderer_flags = SDL_RENDERER_ACCELERATED;
    if (core().config_flags & FLAG_VSYNC_HINT) renderer_flags |= SDL_RENDERER_PRESENTVSYNC;
    s.renderer = SDL_CreateRenderer(s.window, -1, renderer_flags);
    if (s.renderer == nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
    if (s.renderer == nullptr) {
        log_window_failure(std::string("RENDERER: Failed to create renderer: ") + SDL_GetError());
        SDL_DestroyWindow(s.window);
        s.window = nullptr;
        return false;
    }
    SDL_SetRenderDrawBlendMode(s.renderer, SDL_BLENDMODE_BLEND);
    SDL_StopTextInput();
    IMG_Init(IMG_INIT_PNG);
    if (TTF_Init() != 0) log_warning(std::string("TEXT: Failed to initialize SDL_ttf: ") + TTF_GetError());

    update_screen_size();
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(s.renderer, &info);
    log_info("DISPLAY: Window created: " + std::to_string(core().input.screen_width) + " x " +
             std::to_string(core().input.screen_height));
    log_info(std::string("RENDERER: ") + (info.name ? info.name : "unknown") +
             ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? ", vsync on" : ", vsync off"));

#if defined(__linux__)
    // Frame pacing sleeps to exact times; the default slack would wake it up to 50 us late.
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS, 0, 0, 0);
#endif
    s.frame_start = monotonic_ns();
    s.deadline = s.frame_start;
    core().input.frame_time = 0.0f;
    return true;
}

void end_frame() {
    SdlState &s = state();
    SDL_RenderPresent(s.renderer);
    poll_input();

    if (s.woke_from_sleep) {
        // The time out of sight is no frame: measure and pace from the moment it came back.
        s.frame_start = monotonic_ns();
        s.deadline = s.frame_start;
    }
    if (const int fps = core().target_fps; fps > 0) {
        // Deadlines on a fixed grid, 1/fps apart. A frame that overran by more than a whole
        // frame restarts the grid from now rather than hurrying to catch up.
        const int64_t period = NS_PER_SECOND / fps;
        s.deadline += period;
        const int64_t now = monotonic_ns();
        if (s.deadline + period < now) s.deadline = now;
        wait_until(s.deadline);
    }
    const int64_t now = monotonic_ns();
    // In whole microseconds, which a recording of the game keeps in a byte.
    const int64_t microseconds = (now - s.frame_start + 500) / 1000;
    s.frame_start = now;
    core().input.frame_time = frame_time_from_microseconds(microseconds);
}

bool is_borderless() {
    return (SDL_GetWindowFlags(state().window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void toggle_borderless() {
    // SDL's desktop fullscreen is raylib's borderless window: no mode change, the desktop's
    // size, and SDL puts back the window's own size and place when it ends.
    const Uint32 mode = is_borderless() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(state().window, mode) != 0)
        log_warning(std::string("DISPLAY: Failed to toggle borderless windowed mode: ") + SDL_GetError());
}

void set_window_icons(const std::vector<const Image *> &icons) {
    SDL_Window *window = state().window;
    // SDL gives the window one icon: the largest, which scales down best.
    const Image *largest = widest_image(icons);
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(largest->data, largest->width, largest->height, 32,
                                                              largest->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface != nullptr) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    // On X11 the window carries every size at once (_NET_WM_ICON: width, height, then ARGB
    // pixels, each in a long), so a panel or switcher need not scale one.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    std::vector<unsigned long> property;
    for (const Image *image : icons) {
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

// The renderer draws each call at once: there is nothing to do when a frame or the camera
// begins.
void begin_drawing() {}
void mode_2d_changed() {}

void clear_background(Color color) {
    SDL_Renderer *renderer = state().renderer;
    // The window is opaque, so a clear colour's alpha has nothing to show through; cleared at
    // 255, every pixel stays at 255, since SDL_BLENDMODE_BLEND adds the source's alpha to what
    // the destination keeps of its own.
    SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, 255);
    SDL_RenderClear(renderer);
}

void draw_rectangle(Rectangle rectangle, Color color) {
    SDL_Renderer *renderer = state().renderer;
    const Vector2 corners[4] = {to_screen(rectangle.x, rectangle.y),
                                to_screen(rectangle.x + rectangle.width, rectangle.y),
                                to_screen(rectangle.x + rectangle.width, rectangle.y + rectangle.height),
                                to_screen(rectangle.x, rectangle.y + rectangle.height)};
    if (!core().rotated) {
        SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, color.a);
        const SDL_FRect fill{corners[0].x, corners[0].y, corners[2].x - corners[0].x, corners[2].y - corners[0].y};
        SDL_RenderFillRectF(renderer, &fill);
        return;
    }
    const SDL_Color vertex_color{color.r, color.g, color.b, color.a};
    SDL_Vertex vertices[4];
    for (int i = 0; i < 4; ++i) vertices[i] = SDL_Vertex{{corners[i].x, corners[i].y}, vertex_color, {0.0f, 0.0f}};
    const int triangles[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(renderer, nullptr, vertices, 4, triangles, 6);
}

void draw_texture_rec(unsigned int texture_id, Rectangle source, Vector2 position, Color tint) {
    SDL_Texture *texture = texture_of(texture_id);
    if (texture == nullptr) return;
    draw_quad(texture, position.x, position.y, std::fabs(source.width), std::fabs(source.height), source, tint);
}

void draw_text(const char *text, int x, int y, int font_size, Color color, bool) {
    font_size = std::max(font_size, MIN_FONT_SIZE);
    FontAtlas *atlas = atlas_for(font_size);
    if (atlas == nullptr) return;
    draw_glyphs(text, x, y, font_size, atlas->glyphs, 1.0f,
                [&](const Rectangle &source, float glyph_x, float glyph_y, float w, float h) {
                    draw_quad(atlas->texture, glyph_x, glyph_y, w, h, source, color);
                });
}

unsigned int load_texture(const std::string &name, int &width, int &height, std::string &warning) {
    SdlState &s = state();
    SDL_RWops *file = SDL_RWFromFile(name.c_str(), "rb");
    if (file == nullptr) {
        warning = "IMAGE: [" + name + "] Failed to load image data: " + SDL_GetError();
        return 0;
    }
    // PNG only, whatever else SDL_image could read: the headless backend checks PNG files.
    const bool is_png = IMG_isPNG(file) != 0;
    SDL_Surface *surface = is_png ? IMG_LoadPNG_RW(file) : nullptr;
    const std::string reason = is_png ? IMG_GetError() : "not a PNG file";
    SDL_RWclose(file);
    if (surface == nullptr) {
        warning = "IMAGE: [" + name + "] Failed to load image data: " + reason;
        return 0;
    }
    SDL_Texture *texture = SDL_CreateTextureFromSurface(s.renderer, surface);
    width = surface->w;
    height = surface->h;
    SDL_FreeSurface(surface);
    if (texture == nullptr) {
        warning = "TEXTURE: [" + name + "] Failed to load texture: " + SDL_GetError();
        return 0;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    s.textures.push_back(texture);
    return static_cast<unsigned int>(s.textures.size());
}

void unload_texture(unsigned int texture_id) {
    SdlState &s = state();
    SDL_Texture *texture = texture_of(texture_id);
    if (texture == nullptr) return;
    if (s.tinted_texture == texture) s.tinted_texture = nullptr;
    SDL_DestroyTexture(texture);
    s.textures[texture_id - 1] = nullptr;
}

void *decode_png(const unsigned char *data, int size, int &width, int &height, std::string &reason) {
    SDL_RWops *memory = data != nullptr && size > 0 ? SDL_RWFromConstMem(data, size) : nullptr;
    SDL_Surface *loaded = memory != nullptr && IMG_isPNG(memory) ? IMG_LoadPNG_RW(memory) : nullptr;
    if (memory != nullptr) SDL_RWclose(memory);
    SDL_Surface *rgba = loaded != nullptr ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (loaded != nullptr) SDL_FreeSurface(loaded);
    if (rgba == nullptr) {
        reason = loaded ? SDL_GetError() : "not a PNG file";
        return nullptr;
    }
    const size_t row_bytes = static_cast<size_t>(rgba->w) * 4;
    void *pixels = std::malloc(row_bytes * static_cast<size_t>(rgba->h));
    if (pixels != nullptr) {
        for (int y = 0; y < rgba->h; ++y) {
            std::memcpy(static_cast<unsigned char *>(pixels) + row_bytes * static_cast<size_t>(y),
                        static_cast<const unsigned char *>(rgba->pixels) + static_cast<ptrdiff_t>(rgba->pitch) * y,
                        row_bytes);
        }
        width = rgba->w;
        height = rgba->h;
    }
    SDL_FreeSurface(rgba);
    return pixels;
}

} // namespace rl::backend
