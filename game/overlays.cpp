// The overlays: the keys, the reports panel and the shown lines, their controls and their
// drawing over the bottom and the top of the window.
#include "game/overlays.h"

#include "base/format.h"
#include "game/controls.h"
#include "platform/platform.h"
#include "terrain/terrain_reports.h"

#include <algorithm>
#include <string_view>

namespace game {
namespace {

constexpr int FONT_SIZE = 20;
constexpr int LINE_HEIGHT = FONT_SIZE; // DrawText's step for a new line
constexpr int PADDING = 8;             // pixels between a panel's edge and its text
constexpr int TEXT_LEFT = 15;
// Under the unsaved-changes warning, which ends at y = 70.
constexpr int KEYS_TOP = 75;
// Side by side, the keys' columns need this much of the window (65 and 52 characters of
// the monospace font at 20 pixels, DejaVu Sans Mono's 10 each, and a gap); a narrower window
// shows the gamepad's under the keyboard's.
constexpr int KEYBOARD_COLUMN_WIDTH = 660;
constexpr int GAMEPAD_COLUMN_WIDTH = 530;
// The reports panel reaches no higher than the cells around the player, whose cell is at the
// window's centre: one and a half cells of 64 pixels below it, and a gap.
constexpr int REPORTS_BELOW_CENTRE = 96 + 8;
constexpr float WHEEL_LINES = 3.0f;             // lines a notch of the wheel scrolls
constexpr float STICK_LINES_PER_SECOND = 40.0f; // the right stick leant all the way
constexpr int SHOWN_LINES_GAP = 8;              // pixels above the bottom, or the panel

// A finger's width, at the panel's top right corner.
constexpr int CLOSE_MARK_SIZE = 48;

constexpr Color PANEL_COLOR{16, 20, 28, 255};
constexpr Color CLOSE_MARK_COLOR{90, 40, 40, 255};
constexpr Color PANEL_TEXT_COLOR{225, 225, 225, 255};
constexpr Color HEADING_COLOR{250, 200, 80, 255};
constexpr Color SHOWN_LINE_COLOR{255, 255, 255, 255};
constexpr Color SHADOW_COLOR{0, 0, 0, 255};

struct ReportsLayout {
    int top = 0;
    int height = 0;
    int visible_lines = 1;
};

// A heading line and as many report lines as fit under the player's surroundings, one at
// least: 11 in the 1280 x 720 window.
ReportsLayout layout_reports(int screen_height) {
    ReportsLayout layout;
    const int room = screen_height - (screen_height / 2 + REPORTS_BELOW_CENTRE);
    layout.visible_lines = std::max(1, (room - 2 * PADDING - LINE_HEIGHT) / LINE_HEIGHT);
    layout.height = 2 * PADDING + LINE_HEIGHT * (layout.visible_lines + 1);
    layout.top = screen_height - layout.height;
    return layout;
}

float last_first_line(const ReportsPanel &reports, int visible_lines) {
    return static_cast<float>(std::max<int64_t>(0, static_cast<int64_t>(reports.lines.size()) - visible_lines));
}

void close_overlays(Overlays &overlays) {
    overlays.keys_shown = false;
    overlays.reports.open = false;
}

void scroll_reports(ReportsPanel &reports) {
    const int visible = layout_reports(rl::GetScreenHeight()).visible_lines;
    float lines = 0.0f;
    if (rl::IsKeyPressed(rl::KEY_PAGE_UP)) lines -= static_cast<float>(visible);
    if (rl::IsKeyPressed(rl::KEY_PAGE_DOWN)) lines += static_cast<float>(visible);
    // The wheel turned away from the player moves towards the first line.
    lines -= rl::GetMouseWheelMove() * WHEEL_LINES;
    float stick = 0.0f;
    for (int gamepad = 0; gamepad < rl::MAX_GAMEPADS; ++gamepad)
        stick += rl::GetGamepadAxisMovement(gamepad, rl::GAMEPAD_AXIS_RIGHT_Y);
    lines += stick * STICK_LINES_PER_SECOND * rl::GetFrameTime();
    reports.first_line = std::clamp(reports.first_line + lines, 0.0f, last_first_line(reports, visible));
}

void write_and_keep(void *context, std::string_view text) {
    write_stdout(text);
    static_cast<std::string *>(context)->append(text);
}

// Every line, the last one too when the text does not end in a newline.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void draw_keys(int screen_width, int top) {
    const std::string keyboard = make_keyboard_text();
    const std::string gamepad = make_gamepad_text();
    const int keyboard_lines = static_cast<int>(std::count(keyboard.begin(), keyboard.end(), '\n'));
    const int gamepad_lines = static_cast<int>(std::count(gamepad.begin(), gamepad.end(), '\n'));
    const bool side_by_side = screen_width >= TEXT_LEFT + KEYBOARD_COLUMN_WIDTH + GAMEPAD_COLUMN_WIDTH;
    const int lines = side_by_side ? std::max(keyboard_lines, gamepad_lines) : keyboard_lines + gamepad_lines;
    rl::DrawRectangle(0, top, screen_width, 2 * PADDING + lines * LINE_HEIGHT, PANEL_COLOR);
    const int text_top = top + PADDING;
    rl::DrawText(keyboard.c_str(), TEXT_LEFT, text_top, FONT_SIZE, PANEL_TEXT_COLOR);
    if (side_by_side) {
        rl::DrawText(gamepad.c_str(), TEXT_LEFT + KEYBOARD_COLUMN_WIDTH, text_top, FONT_SIZE, PANEL_TEXT_COLOR);
    } else {
        rl::DrawText(gamepad.c_str(), TEXT_LEFT, text_top + keyboard_lines * LINE_HEIGHT, FONT_SIZE, PANEL_TEXT_COLOR);
    }
}

// The close mark at the heading's right end, where the window takes a pointer.
Rectangle close_mark_of(int screen_width, const ReportsLayout &layout) {
    return Rectangle{static_cast<float>(screen_width - CLOSE_MARK_SIZE), static_cast<float>(layout.top),
                     static_cast<float>(CLOSE_MARK_SIZE), static_cast<float>(CLOSE_MARK_SIZE)};
}

void draw_reports(const ReportsPanel &reports, int screen_width, const ReportsLayout &layout) {
    rl::DrawRectangle(0, layout.top, screen_width, layout.height, PANEL_COLOR);
    const size_t total = reports.lines.size();
    const size_t first = std::min(total, static_cast<size_t>(reports.first_line));
    const size_t last = std::min(total, first + static_cast<size_t>(layout.visible_lines));
    // Only what scrolls and closes the panel here: a page has no gamepad, a desktop no finger.
    const std::string heading =
        format_text(rl::TakesPointer() ? "Terrain reports, lines %v-%v of %v: PageUp, PageDown, the wheel or a finger "
                                         "scroll; Escape or X closes"
                                       : "Terrain reports, lines %v-%v of %v: PageUp, PageDown, the wheel or the "
                                         "right stick scroll; Escape or Back closes",
                    first + 1, last, total);
    rl::DrawText(heading.c_str(), TEXT_LEFT, layout.top + PADDING, FONT_SIZE, HEADING_COLOR);
    if (rl::TakesPointer()) {
        const Rectangle mark = close_mark_of(screen_width, layout);
        rl::DrawRectangle(static_cast<int>(mark.x), static_cast<int>(mark.y), CLOSE_MARK_SIZE, CLOSE_MARK_SIZE,
                          CLOSE_MARK_COLOR);
        rl::DrawText("X", static_cast<int>(mark.x) + (CLOSE_MARK_SIZE - FONT_SIZE / 2) / 2,
                     static_cast<int>(mark.y) + (CLOSE_MARK_SIZE - FONT_SIZE) / 2, FONT_SIZE, PANEL_TEXT_COLOR);
    }
    std::string text;
    for (size_t i = first; i < last; ++i) text += reports.lines[i] + "\n";
    rl::DrawText(text.c_str(), TEXT_LEFT, layout.top + PADDING + LINE_HEIGHT, FONT_SIZE, PANEL_TEXT_COLOR);
}

// Over the world, with a shadow that keeps the text readable on any ground.
void draw_shown_lines(const std::vector<ShownLine> &shown_lines, int bottom) {
    int top = bottom - SHOWN_LINES_GAP - static_cast<int>(shown_lines.size()) * LINE_HEIGHT;
    for (const ShownLine &line : shown_lines) {
        rl::DrawText(line.text.c_str(), TEXT_LEFT + 1, top + 1, FONT_SIZE, SHADOW_COLOR);
        rl::DrawText(line.text.c_str(), TEXT_LEFT, top, FONT_SIZE, SHOWN_LINE_COLOR);
        top += LINE_HEIGHT;
    }
}

} // namespace

void update_overlays(Overlays &overlays) {
    const float dt = rl::GetFrameTime();
    for (ShownLine &line : overlays.shown_lines) line.seconds_left -= dt;
    std::erase_if(overlays.shown_lines, [](const ShownLine &line) { return line.seconds_left <= 0.0f; });

    const bool back = is_gamepad_button_pressed(rl::GAMEPAD_BUTTON_MIDDLE_LEFT);
    if (rl::IsKeyPressed(rl::KEY_ESCAPE) || (back && is_overlay_open(overlays))) {
        close_overlays(overlays);
    } else if (back) {
        overlays.keys_shown = true;
    }
    if (rl::IsKeyPressed(rl::KEY_F1)) overlays.keys_shown = !overlays.keys_shown;
    if (overlays.reports.open) scroll_reports(overlays.reports);
}

bool is_overlay_open(const Overlays &overlays) { return overlays.keys_shown || overlays.reports.open; }

void run_terrain_reports(int64_t seed, Overlays &overlays) {
    // Each piece goes to standard output as it is printed, flushed, as without the panel.
    std::string text;
    TerrainReportHooks hooks;
    hooks.write = write_and_keep;
    hooks.context = &text;
    find_desert(seed, hooks);
    generate_biome_map(seed, 100, 100, hooks);
    overlays.reports.lines = split_lines(text);
    overlays.reports.first_line = 0.0f;
    overlays.reports.open = true;
}

void show_line(Overlays &overlays, std::string text) {
    overlays.shown_lines.push_back({std::move(text), SHOWN_LINE_SECONDS});
    if (overlays.shown_lines.size() > SHOWN_LINES_MAX) overlays.shown_lines.erase(overlays.shown_lines.begin());
}

void draw_overlays(const Overlays &overlays, int status_lines_below) {
    const int width = rl::GetScreenWidth();
    const int height = rl::GetScreenHeight();
    if (overlays.keys_shown) draw_keys(width, KEYS_TOP + status_lines_below * LINE_HEIGHT);
    const ReportsLayout layout = layout_reports(height);
    if (overlays.reports.open) {
        draw_reports(overlays.reports, width, layout);
        rl::SetScrollPanel(Rectangle{0.0f, static_cast<float>(layout.top), static_cast<float>(width),
                                     static_cast<float>(layout.height)},
                           close_mark_of(width, layout));
    } else {
        rl::SetScrollPanel(Rectangle{}, Rectangle{});
    }
    draw_shown_lines(overlays.shown_lines, overlays.reports.open ? layout.top : height);
}

} // namespace game
