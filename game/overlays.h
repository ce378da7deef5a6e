// What the window shows over the world beside the status line, for a player who has no
// terminal: the keys (F1, or Back on a gamepad), the Space reports in a panel that scrolls and
// closes, and each felled tree's line for a few seconds. None of it changes the game, and
// the game goes on underneath; it is drawn last, the keys at the top under the status line,
// the rest at the bottom of the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace game {

// How long a felled tree's line stays on screen, in seconds of frame time.
constexpr float SHOWN_LINE_SECONDS = 4.0f;
// The newest lines shown at once; an older one makes way for a newer.
constexpr size_t SHOWN_LINES_MAX = 4;

struct ShownLine {
    std::string text;
    float seconds_left = 0.0f;
};

struct ReportsPanel {
    bool open = false;
    std::vector<std::string> lines; // the last reports, as printed, a line each
    float first_line = 0.0f;        // the top line shown; a touchpad's wheel scrolls by parts
};

struct Overlays {
    bool keys_shown = false;
    ReportsPanel reports;
    std::vector<ShownLine> shown_lines; // oldest first
};

// The frame's overlay controls, before the game's update: F1 shows or hides the keys; Back
// shows them, or closes whatever shows; Escape closes whatever shows (with nothing showing it
// ends the game instead, see is_overlay_open); PageUp, PageDown, the wheel and the right
// stick scroll the open reports. Ages the shown lines by the frame time.
void update_overlays(Overlays &overlays);
// Whether the keys or the reports show: then Escape closes them, and ends the game only once
// nothing shows.
bool is_overlay_open(const Overlays &overlays);

// Space's two reports for the seed, printed on standard output exactly as ever, and the same
// text opened in the panel from its first line.
void run_terrain_reports(int64_t seed, Overlays &overlays);
// A line at the bottom of the window for SHOWN_LINE_SECONDS.
void show_line(Overlays &overlays, std::string text);

// The keys, the reports and the shown lines in screen space, for the window's current size;
// the keys `status_lines_below` lines lower, under a status line of that many more lines.
// Tells the platform where the reports' panel and its close mark are (SetScrollPanel).
void draw_overlays(const Overlays &overlays, int status_lines_below = 0);

} // namespace game
