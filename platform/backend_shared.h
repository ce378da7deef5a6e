// What the two backends compute alike, kept in one place so that they cannot drift apart:
// the keys the layer knows, and the frame counter's average, text and colour. Included by
// the backends only.
#pragma once

#include "platform/platform.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace rl::backend {

constexpr int FPS_FONT_SIZE = 20;
// The frame counter shows the average over at least this many seconds.
constexpr double FPS_AVERAGE_SECONDS = 0.5;

// The codes of KeyboardKey other than KEY_NULL.
constexpr bool is_known_key(int key) {
    return key == KEY_SPACE || (key >= KEY_ZERO && key <= KEY_NINE) || (key >= KEY_A && key <= KEY_Z) ||
           (key >= KEY_ESCAPE && key <= KEY_BACKSPACE) || (key >= KEY_RIGHT && key <= KEY_UP) || key == KEY_F11 ||
           key == KEY_LEFT_ALT || key == KEY_RIGHT_ALT;
}

struct FrameRate {
    double window_seconds = 0.0;
    int window_frames = 0;
    int average = 0; // 0 until the first window of frames is complete
};

inline void add_frame(FrameRate &rate, double seconds) {
    rate.window_seconds += seconds;
    ++rate.window_frames;
    if (rate.window_seconds >= FPS_AVERAGE_SECONDS) {
        rate.average = static_cast<int>(std::lround(rate.window_frames / rate.window_seconds));
        rate.window_seconds = 0.0;
        rate.window_frames = 0;
    }
}

inline int frames_per_second(const FrameRate &rate, float last_frame_seconds) {
    if (rate.average > 0) return rate.average;
    return last_frame_seconds > 0.0f ? static_cast<int>(std::lround(1.0f / last_frame_seconds)) : 0;
}

inline std::string fps_text(int fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%2i FPS", fps);
    return text;
}

// The warning for an image file type that LoadImageFromMemory does not read, or "" for PNG,
// the one type every backend reads.
inline std::string unsupported_image_type(const char *file_type) {
    const std::string type = file_type != nullptr ? file_type : "";
    return type == ".png" || type == ".PNG" ? "" : "IMAGE: Data format not supported: " + type;
}

// Always lime, whatever the rate: the counter is the game's one fixed landmark on screen
// (raylib itself turns it orange below 30 and red below 15).
inline Color fps_color(int) { return {0, 158, 47, 255}; }

} // namespace rl::backend
