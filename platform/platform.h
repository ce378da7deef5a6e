// The window, input, textures and text the game may use: a small raylib-shaped
// surface (names, records and semantics of raylib 5.0) over SDL2, or over a headless
// backend for tests. Nothing of SDL appears here; game code includes only this header.
#pragma once

#include "platform/platform_types.h"

namespace rl {

// raylib's key codes; each stands for a physical key (its US-layout position).
enum KeyboardKey {
    KEY_NULL = 0,
    KEY_SPACE = 32,
    KEY_ZERO = 48,
    KEY_ONE = 49,
    KEY_TWO = 50,
    KEY_THREE = 51,
    KEY_A = 65,
    KEY_D = 68,
    KEY_S = 83,
    KEY_W = 87,
    KEY_ESCAPE = 256,
    KEY_RIGHT = 262,
    KEY_LEFT = 263,
    KEY_DOWN = 264,
    KEY_UP = 265,
};

// Window configuration flags (SetConfigFlags).
constexpr unsigned int FLAG_VSYNC_HINT = 0x00000040;

// Window
void InitWindow(int width, int height, const char *title);
bool IsWindowReady();
void SetConfigFlags(unsigned int flags);
void SetTargetFPS(int fps);
bool WindowShouldClose();
int GetScreenWidth();
int GetScreenHeight();
bool IsWindowResized();

// Frame
void BeginDrawing();
void ClearBackground(Color color);
void EndDrawing();
void BeginMode2D(Camera2D camera);
void EndMode2D();

// Textures
Texture2D LoadTexture(const char *file_name);
void UnloadTexture(Texture2D texture);
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint);

// Text
void DrawText(const char *text, int x, int y, int font_size, Color color);
void DrawFPS(int x, int y);
int GetFPS();

// Input and timing
bool IsKeyDown(int key);
bool IsKeyPressed(int key);
float GetFrameTime();

} // namespace rl
