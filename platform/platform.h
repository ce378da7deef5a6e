// The window, input, textures and text the game may use: a small raylib-shaped surface
// (names, records and semantics of raylib 5.0) with three backends: SDL2 for the desktop, the
// browser for the web build, and a headless one for tests. Nothing of SDL or the browser
// appears here; game code includes only this header.
#pragma once

#include "base/records.h"

#include <cstddef>
#include <string>
#include <string_view>

// What every function does is written once, below, and all three backends do exactly that:
// one core (platform_core.cpp) defines every function, and a backend supplies only what
// differs (backend.h). A frame runs from one EndDrawing to the next. EndDrawing polls the
// window's events into one record (FrameInput, frame_input.h), and every answer about input
// (IsKeyDown, IsKeyPressed, the gamepads, GetMouseWheelMove, GetFrameTime, GetScreenWidth,
// GetScreenHeight, IsWindowResized, WindowShouldClose) comes from that record alone: whatever happened during a frame
// (a key going down, a resize, the close button) is seen by every call of the frame after it, and no longer once that
// frame's EndDrawing polls again. The headless backend has no events of its own: headless::set_input is its poll and
// delivers the next frame's keyboard, gamepads, wheel and clock, and headless::resize_window and request_close deliver
// their event to the frame in progress.
//
// Where this layer differs from raylib 5.0, on purpose:
// - a key pressed and released between two polls still counts as pressed, and as down,
//   in the frame after it (raylib would miss it); so does a gamepad button;
// - the mouse wheel's turns between two polls add up (raylib keeps the last one);
// - when the window loses the keyboard focus no key stays held;
// - the window can always be resized by the user, without FLAG_WINDOW_RESIZABLE;
// - text is drawn from the system's monospace font, not raylib's bitmap font (on the web,
//   from glyph sheets of the desktop's font made when the game is built);
// - only PNG files load as textures and images;
// - while the window is minimised or hidden, EndDrawing sleeps until it is shown again or
//   asked to close, a signal below included (raylib waits for one event per frame); the
//   frame that slept is measured from the moment the window came back, so the frame counter
//   and frame time carry no gap (web: a hidden tab gets no animation frames, and the frame
//   that waited counts as one frame of the schedule);
// - once the window is open, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2 count
//   as the close button (the SDL backend; a test process keeps its own signals, and a page
//   has none);
// - gamepads come from SDL2's game controller API and its built-in controller database, and
//   a face button is named by its position whatever its label (on a Nintendo layout too);
//   the web has no gamepad (IsGamepadAvailable false);
// - on the web the canvas follows the page on a touch screen (a resize, as the user's), and
//   the page's taps and swipes reach the game as keys and as the wheel (see SetScrollPanel).

namespace rl {

// raylib's key codes; each stands for a physical key (its US-layout position). These are
// all the keys the layer knows: any other code is never down and never pressed.
enum KeyboardKey {
    KEY_NULL = 0,
    KEY_SPACE = 32,
    KEY_ZERO = 48,
    KEY_ONE = 49,
    KEY_TWO = 50,
    KEY_THREE = 51,
    KEY_FOUR = 52,
    KEY_FIVE = 53,
    KEY_SIX = 54,
    KEY_SEVEN = 55,
    KEY_EIGHT = 56,
    KEY_NINE = 57,
    KEY_A = 65,
    KEY_B = 66,
    KEY_C = 67,
    KEY_D = 68,
    KEY_E = 69,
    KEY_F = 70,
    KEY_G = 71,
    KEY_H = 72,
    KEY_I = 73,
    KEY_J = 74,
    KEY_K = 75,
    KEY_L = 76,
    KEY_M = 77,
    KEY_N = 78,
    KEY_O = 79,
    KEY_P = 80,
    KEY_Q = 81,
    KEY_R = 82,
    KEY_S = 83,
    KEY_T = 84,
    KEY_U = 85,
    KEY_V = 86,
    KEY_W = 87,
    KEY_X = 88,
    KEY_Y = 89,
    KEY_Z = 90,
    KEY_ESCAPE = 256,
    KEY_ENTER = 257,
    KEY_TAB = 258,
    KEY_BACKSPACE = 259,
    KEY_RIGHT = 262,
    KEY_LEFT = 263,
    KEY_DOWN = 264,
    KEY_UP = 265,
    KEY_PAGE_UP = 266,
    KEY_PAGE_DOWN = 267,
    KEY_F1 = 290,
    KEY_F11 = 300,
    KEY_LEFT_ALT = 342,
    KEY_RIGHT_ALT = 346,
};

// raylib's gamepad buttons, named by their place on the pad: LEFT_FACE the d-pad, RIGHT_FACE
// the four face buttons (DOWN where an Xbox pad has A, RIGHT B, LEFT X, UP Y), TRIGGER_1 the
// shoulder buttons, TRIGGER_2 the triggers (down once pressed past the middle of their way),
// MIDDLE_LEFT Back or Select, MIDDLE the guide button, MIDDLE_RIGHT Start, THUMB the sticks
// pressed in.
enum GamepadButton {
    GAMEPAD_BUTTON_UNKNOWN = 0,
    GAMEPAD_BUTTON_LEFT_FACE_UP = 1,
    GAMEPAD_BUTTON_LEFT_FACE_RIGHT = 2,
    GAMEPAD_BUTTON_LEFT_FACE_DOWN = 3,
    GAMEPAD_BUTTON_LEFT_FACE_LEFT = 4,
    GAMEPAD_BUTTON_RIGHT_FACE_UP = 5,
    GAMEPAD_BUTTON_RIGHT_FACE_RIGHT = 6,
    GAMEPAD_BUTTON_RIGHT_FACE_DOWN = 7,
    GAMEPAD_BUTTON_RIGHT_FACE_LEFT = 8,
    GAMEPAD_BUTTON_LEFT_TRIGGER_1 = 9,
    GAMEPAD_BUTTON_LEFT_TRIGGER_2 = 10,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_1 = 11,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_2 = 12,
    GAMEPAD_BUTTON_MIDDLE_LEFT = 13,
    GAMEPAD_BUTTON_MIDDLE = 14,
    GAMEPAD_BUTTON_MIDDLE_RIGHT = 15,
    GAMEPAD_BUTTON_LEFT_THUMB = 16,
    GAMEPAD_BUTTON_RIGHT_THUMB = 17,
};

// raylib's gamepad axes: the sticks from -1 (left, up) to 1 (right, down), the triggers from
// -1 (let go) to 1 (pressed fully).
enum GamepadAxis {
    GAMEPAD_AXIS_LEFT_X = 0,
    GAMEPAD_AXIS_LEFT_Y = 1,
    GAMEPAD_AXIS_RIGHT_X = 2,
    GAMEPAD_AXIS_RIGHT_Y = 3,
    GAMEPAD_AXIS_LEFT_TRIGGER = 4,
    GAMEPAD_AXIS_RIGHT_TRIGGER = 5,
};

// Gamepads are numbered 0 to MAX_GAMEPADS - 1, each plugged-in one keeping its number until it
// is unplugged; one plugged in takes the lowest free number, and any beyond these are ignored.
constexpr int MAX_GAMEPADS = 4;

// Window configuration flags (SetConfigFlags) and window states (IsWindowState).
constexpr unsigned int FLAG_VSYNC_HINT = 0x00000040;
constexpr unsigned int FLAG_BORDERLESS_WINDOWED_MODE = 0x00008000;

// Window

// Opens the window with a client area of width x height pixels (0 or less: the display's
// size). Does nothing while a window is open. Without a display to open it on, it writes
// the reason as a warning on standard error (not standard output, where raylib's other log
// lines go, so that it stands beside the caller's own message) and leaves no window:
// IsWindowReady stays false. Headless: always succeeds, on a display of 1280 x 720. Web: the
// page's canvas (0 or less: 1280 x 720); without WebGL, the warning and no window.
void InitWindow(int width, int height, const char *title);
// Whether InitWindow has opened the window.
bool IsWindowReady();
// Adds these flags to those already set (it never clears one). They are read only when
// InitWindow opens the window, so flags set after it change nothing.
void SetConfigFlags(unsigned int flags);
// EndDrawing waits so that frames start 1/fps seconds apart; 0 or less: no waiting.
// Headless: frames never wait, their length is what set_input says. Web: each frame is the
// browser's first animation frame of its 1/fps step.
void SetTargetFPS(int fps);
// True before a window exists (or when InitWindow failed). Otherwise true for every call
// in the frame after the close button was used or the exit key (Escape unless SetExitKey
// changed it) went down, false again after the next poll: a caller that goes on running is
// asked again by the next request. Web: the exit key alone (a page has no close button).
bool WindowShouldClose();
// The key that makes WindowShouldClose true, from the next call of it on; KEY_NULL (or a
// code the layer does not know): none, only the close button.
void SetExitKey(int key);
// The window's client area in pixels, as of the last poll; 0 x 0 before a window exists.
int GetScreenWidth();
int GetScreenHeight();
// True for every call in the frame after the window changed its size, false again after
// the next poll; false before a window exists. Web: always false, as the canvas keeps its
// pixel size and the page scales it.
bool IsWindowResized();
// Whether the window is in the state: FLAG_BORDERLESS_WINDOWED_MODE is the only state this
// layer knows; any other flag, or no window, answers false.
bool IsWindowState(unsigned int flag);
// Borderless windowed mode at the size of the desktop the window is on, and back to the
// size and place the window had before. The new size arrives as a resize (IsWindowResized,
// GetScreenWidth) after the next poll. Does nothing before a window exists. Headless: the
// window takes the display's 1280 x 720, or its earlier size, at once, as resize_window does.
// Web: the canvas fills the screen through the browser's fullscreen (which the browser allows
// soon after a key press), scaled and still 1280 x 720 pixels, so no resize arrives; the
// state is whether it does.
void ToggleBorderlessWindowed();
// The window's icon, in every size given (a window manager picks the one it needs). Images
// without data or of no size are skipped, and none left changes nothing; the images stay the
// caller's. Does nothing before a window exists. Headless: remembers the sizes
// (headless::window_icon_sizes). Web: the largest becomes the page's icon.
void SetWindowIcons(Image *images, int count);

// Frame

// Starts a frame's drawing: screen space, no camera.
void BeginDrawing();
// Fills the whole window with the colour.
void ClearBackground(Color color);
// Shows the frame, polls the window's events, waits for the target frame rate and
// measures the frame. Ends any BeginMode2D. Does nothing before a window exists.
void EndDrawing();
// Draws in world space through the camera until EndMode2D or EndDrawing; a second
// BeginMode2D replaces the camera.
void BeginMode2D(Camera2D camera);
// Back to screen space.
void EndMode2D();

// Fills the rectangle (in the current space, so through the camera inside BeginMode2D),
// blending the colour over what is drawn. A width or height of 0 or less draws nothing.
void DrawRectangle(int x, int y, int width, int height, Color color);

// Textures

// Loads a PNG file. On failure (no window yet, a missing, unreadable or damaged file, or
// one that is no PNG) it logs a warning and gives the empty texture, id 0.
Texture2D LoadTexture(const char *file_name);
// Releases the texture; drawing it afterwards draws nothing. The empty texture, or one
// released already, is ignored.
void UnloadTexture(Texture2D texture);
// Draws the source rectangle of the texture (a negative width or height flips it) with its
// top-left corner at position, its pixels multiplied by the tint. The empty texture, a
// released one, or drawing before a window exists, draws nothing.
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint);

// Images

// Decodes an image file held in memory; file_type is ".png" (the only type this layer reads).
// On failure (another type, damaged data) it logs a warning and gives an image without data.
// Headless: the PNG is checked as LoadTexture checks a file and not decoded: its pixels are
// all 0. Web: decoded by the browser and read back exactly through the window's WebGL
// context, so only once the window is open.
Image LoadImageFromMemory(const char *file_type, const unsigned char *file_data, int data_size);
// Releases the image's pixels; an image without data is ignored.
void UnloadImage(Image image);

// Text

// Draws the text with its top-left corner at (x, y), font_size pixels high (below 10: 10);
// '\n' starts a new line. A null text, or drawing before a window exists, draws nothing.
void DrawText(const char *text, int x, int y, int font_size, Color color);
// Draws GetFPS as "%2i FPS" at size 20, always lime (0, 158, 47) (raylib turns it orange
// below 30 and red below 15; this layer keeps one colour on purpose).
void DrawFPS(int x, int y);
// Frames per second, averaged over about half a second of frames; until the first half
// second is complete, from the last frame alone; 0 before the first frame ends.
int GetFPS();

// Input and timing

// True while the key is held, and in the frame after a press even if it was released
// again before that frame's poll.
bool IsKeyDown(int key);
// True in the frame after the key went down; the keyboard's auto-repeat is no press.
bool IsKeyPressed(int key);
// The mouse wheel's turn in the frame, in notches (touchpads give parts of one): the larger
// of its two directions, vertical positive away from the user, horizontal positive to the
// right. Only while the pointer is over the window.
float GetMouseWheelMove();

// Whether gamepad number `gamepad` is plugged in.
bool IsGamepadAvailable(int gamepad);
// True in the frame after the button went down.
bool IsGamepadButtonPressed(int gamepad, int button);
// True while the button is held, and in the frame after a press.
bool IsGamepadButtonDown(int gamepad, int button);
// Where the axis stands; a stick or trigger that moved less than 0.1 from the middle counts
// as 0 (a worn stick drifts). 0 for a gamepad that is not plugged in, or an unknown axis.
float GetGamepadAxisMovement(int gamepad, int axis);

// The length of the last frame in seconds, wait included; 0 before the first frame ends.
// SDL and web: measured in whole microseconds. Headless: the frame time set_input gave, 0
// before the first set_input.
float GetFrameTime();

// The page's pointer (this layer's own; raylib has none)

// Whether the window takes taps and swipes on what the game shows (web: the page's mouse and
// touch), beside the keys; the desktop's window takes gamepads instead.
bool TakesPointer();
// Where the game shows a panel that scrolls, in screen pixels, from this frame on: where the
// window takes a pointer, a swipe over `area` turns the mouse wheel (three lines a notch of
// the game's 20 pixels) and a tap on `close_mark` presses Escape. An empty `area`: no panel.
void SetScrollPanel(Rectangle area, Rectangle close_mark);

// Before the game reads or writes its world's files: where the files live elsewhere than on
// a disk (web: the browser's storage), waits until the page has put the world `name`'s files
// into the file system and holds the world for this game alone (another tab may have it
// first; the page's events run meanwhile). Elsewhere it returns at once.
void OpenWorldStorage(const std::string &name);

// Recording and replaying input (this layer's own; raylib has none)
//
// A frame's input record holds everything above that a frame reads about input: the keys
// held and pressed, the window's size, its resize and close request, the frame time. Given
// the same records the game does the same again: the first record is the one InitWindow
// leaves, then one comes from each EndDrawing. These functions keep the records in the
// layer's own compact form (about a byte for a frame in which only the frame time changed)
// and give them back to a later run.

// The version of that form; records of another version cannot be replayed.
int GetInputRecordingVersion();
// While `out` is set, every frame's input record is appended to *out once the frame is done
// with it: at EndDrawing, before the poll, and the one in use when recording stops (the next
// RecordInput). The first is the record of the frame in progress, or the one InitWindow
// leaves. `count`, when given, counts every record appended. The caller may take the bytes
// out of *out, and set *count back, between frames (each record is whole). nullptr stops
// recording.
void RecordInput(std::string *out, size_t *count = nullptr);
// Checks recorded input without using it. Returns "" and the number of records in `count`,
// or why the bytes cannot be replayed (none, cut short, damaged, a key the layer does not
// know).
std::string CheckRecordedInput(std::string_view records, size_t &count);
// From now on (with a window open) or from InitWindow, each frame's input record is the next
// of `records` (which CheckRecordedInput has passed) instead of the window's: the game sees
// exactly the recorded keys, sizes, resizes and frame times. The window's own close button,
// and a signal, still end the game early. Once every record has been used, the next
// EndDrawing repeats the last with the close request, so WindowShouldClose answers true. What
// the backend keeps of the window itself (its real size, IsWindowState) stays its own: a
// ToggleBorderlessWindowed reaches the game only through the records' resizes. An empty
// string ends replaying.
void ReplayInput(std::string records);
// Whether the input being replayed has reached its last record (and it is in use).
bool IsReplayFinished();

} // namespace rl
