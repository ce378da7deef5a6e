// STUB: replaced by the SDL backend.
#include "platform/platform.h"
namespace rl {
void InitWindow(int, int, const char *) {}
bool IsWindowReady() { return true; }
void SetConfigFlags(unsigned int) {}
void SetTargetFPS(int) {}
bool WindowShouldClose() { return true; }
int GetScreenWidth() { return 1280; }
int GetScreenHeight() { return 720; }
bool IsWindowResized() { return false; }
void BeginDrawing() {}
void ClearBackground(Color) {}
void EndDrawing() {}
void BeginMode2D(Camera2D) {}
void EndMode2D() {}
Texture2D LoadTexture(const char *) { return {}; }
void UnloadTexture(Texture2D) {}
void DrawTextureRec(Texture2D, Rectangle, Vector2, Color) {}
void DrawText(const char *, int, int, int, Color) {}
void DrawFPS(int, int) {}
int GetFPS() { return 60; }
bool IsKeyDown(int) { return false; }
bool IsKeyPressed(int) { return false; }
float GetFrameTime() { return 1.0f / 60.0f; }
}
