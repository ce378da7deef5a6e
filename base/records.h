// The plain records the platform layer's API speaks in (vectors, colours, rectangles, the 2D
// camera, the texture handle and the image), with raylib's names and fields. They sit in the
// base, apart from the window API, so that code which only computes with them (terrain
// above all) needs no window, no input and no drawing.
#pragma once

namespace rl {

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct Color {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    unsigned char a = 0;
};

struct Rectangle {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// screen = (world - target) * zoom + offset, rotated by `rotation` degrees about offset.
struct Camera2D {
    Vector2 offset;
    Vector2 target;
    float rotation = 0.0f;
    float zoom = 1.0f;
};

// id 0 is the empty texture: drawing it draws nothing.
struct Texture2D {
    unsigned int id = 0;
    int width = 0;
    int height = 0;
    int mipmaps = 0;
    int format = 0;
};

// Pixels in main memory, 8-bit RGBA row after row (format 7, raylib's
// PIXELFORMAT_UNCOMPRESSED_R8G8B8A8); data null: no image.
struct Image {
    void *data = nullptr;
    int width = 0;
    int height = 0;
    int mipmaps = 0;
    int format = 0;
};

} // namespace rl
