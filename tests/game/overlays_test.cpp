// What the window shows over the world, frame by frame through the shell: the keys on F1
// while the game goes on, Space's reports printed as ever and shown in a panel at the bottom
// that scrolls and that Escape closes before it ends the game, and a felled tree's line for
// a few seconds.
#include "game/game.h"
#include "platform/headless.h"
#include "terrain/terrain_reports.h"
#include "tests/support/shell_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace game {
namespace {

using rl::headless::DrawCall;
using rl::headless::DrawKind;

// The bottom of the player's cell on screen in the 1280 x 720 window, 360 + 8 * 4, and of
// the cells below it.
constexpr float PLAYER_BOTTOM = 392.0f;
constexpr float NEIGHBOURS_BOTTOM = PLAYER_BOTTOM + 64.0f;

class OverlayFrames : public test_support::ShellFrames {
  protected:
    // One frame as the loop runs it; what it printed.
    static std::string frame(std::vector<int> held, std::vector<int> pressed, float frame_time = 1.0f / 60.0f) {
        rl::headless::set_input(held, pressed, frame_time);
        testing::internal::CaptureStdout();
        run_frame();
        return testing::internal::GetCapturedStdout();
    }
    static std::string frame(const rl::FrameInput &input) { return run_frame_printing(input); }

    // The drawing calls after the status line, which the overlays come after.
    static std::vector<DrawCall> after_status_line() {
        const std::vector<DrawCall> &calls = rl::headless::draw_calls();
        auto status = std::find_if(calls.begin(), calls.end(), [](const DrawCall &call) {
            return call.kind == DrawKind::TEXT && call.position.x == 5 && call.position.y == 25;
        });
        EXPECT_NE(status, calls.end()) << "no status line";
        return status == calls.end() ? std::vector<DrawCall>{} : std::vector<DrawCall>(status + 1, calls.end());
    }
    static const DrawCall *text_starting(const std::vector<DrawCall> &calls, const std::string &start) {
        for (const DrawCall &call : calls)
            if (call.kind == DrawKind::TEXT && call.text.rfind(start, 0) == 0) return &call;
        return nullptr;
    }
    static const DrawCall *rectangle(const std::vector<DrawCall> &calls) {
        for (const DrawCall &call : calls)
            if (call.kind == DrawKind::RECTANGLE) return &call;
        return nullptr;
    }
};

TEST_F(OverlayFrames, F1ShowsTheKeysOverTheWorldAndHidesThemAgain) {
    frame({}, {});
    EXPECT_TRUE(after_status_line().empty()) << "nothing over the world before F1";

    frame({}, {rl::KEY_F1});
    std::vector<DrawCall> shown = after_status_line();
    const DrawCall *panel = rectangle(shown);
    ASSERT_NE(panel, nullptr);
    // Under the status line and the unsaved warning (y 25 to 70), above the player.
    EXPECT_GE(panel->rectangle.y, 70.0f);
    EXPECT_LE(panel->rectangle.y + panel->rectangle.height, PLAYER_BOTTOM - 64.0f);
    const DrawCall *keys = text_starting(shown, "Keys:\n");
    ASSERT_NE(keys, nullptr);
    for (const char *key : {"W A S D", "arrow keys", "1 / 2 / 3", "Space", "PageUp", "F1", "F11", "Escape"})
        EXPECT_NE(keys->text.find(key), std::string::npos) << key;
    EXPECT_NE(text_starting(shown, "Gamepad:\n"), nullptr);

    // They stay, and the game goes on underneath: D still walks.
    const float x = game::player.position.x;
    set_tile(game::world, grass_tile, {11, 10});
    frame({rl::KEY_D}, {});
    EXPECT_EQ(game::player.position.x, x + 16.0f);
    EXPECT_NE(text_starting(after_status_line(), "Keys:\n"), nullptr);

    frame({}, {rl::KEY_F1});
    EXPECT_TRUE(after_status_line().empty()) << "F1 again hides them";
}

TEST_F(OverlayFrames, SpacePrintsItsReportsAsEverAndShowsThemInAPanelAtTheBottom) {
    testing::internal::CaptureStdout();
    find_desert(WORLD_SEED);
    generate_biome_map(WORLD_SEED, 100, 100);
    const std::string printed_alone = testing::internal::GetCapturedStdout();

    const std::string printed = frame({}, {rl::KEY_SPACE});
    EXPECT_EQ(printed, printed_alone) << "standard output differs from the reports' own";
    const ReportsPanel &reports = game::overlays.reports;
    ASSERT_TRUE(reports.open);
    ASSERT_GT(reports.lines.size(), 1000u);
    std::string joined;
    for (const std::string &line : reports.lines) joined += line + "\n";
    EXPECT_EQ(joined, printed_alone) << "the panel holds other lines than were printed";

    const std::vector<DrawCall> drawn = after_status_line();
    const DrawCall *panel = rectangle(drawn);
    ASSERT_NE(panel, nullptr);
    EXPECT_GE(panel->rectangle.y, NEIGHBOURS_BOTTOM) << "the panel covers the cells around the player";
    EXPECT_EQ(panel->rectangle.y + panel->rectangle.height, 720.0f);
    const DrawCall *first = text_starting(drawn, "Searching for deserts with seed: 23462547245\n");
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->position.y, panel->rectangle.y);
    EXPECT_NE(text_starting(drawn, "Terrain reports, lines 1-"), nullptr);
}

// Escape closes whatever shows; it ends the game only once nothing does, as it always did.
TEST_F(OverlayFrames, EscapeClosesThePanelsBeforeItEndsTheGame) {
    frame({}, {rl::KEY_SPACE, rl::KEY_F1});
    ASSERT_TRUE(is_overlay_open(game::overlays));
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    EXPECT_FALSE(rl::WindowShouldClose());
    run_frame();
    EXPECT_FALSE(game::overlays.reports.open);
    EXPECT_FALSE(game::overlays.keys_shown);
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    EXPECT_TRUE(rl::WindowShouldClose());
}

struct ScrollCase {
    const char *name;
    std::vector<rl::FrameInput> frames; // after Space has opened the panel at its top
    float first_line;
};

rl::FrameInput pressing(int key) {
    rl::FrameInput input;
    input.keys_pressed[static_cast<size_t>(key)] = true;
    return input;
}
rl::FrameInput wheel(float notches) {
    rl::FrameInput input;
    input.mouse_wheel.y = notches;
    return input;
}
rl::FrameInput right_stick(float lean, float frame_time) {
    rl::FrameInput input;
    input.frame_time = frame_time;
    input.gamepads[0].available = true;
    input.gamepads[0].axes[rl::GAMEPAD_AXIS_RIGHT_Y] = lean;
    return input;
}

class ReportsScrolling : public OverlayFrames, public testing::WithParamInterface<ScrollCase> {};

// The 1280 x 720 window shows 11 lines of the reports at a time.
TEST_P(ReportsScrolling, StaysWithinTheReports) {
    frame({}, {rl::KEY_SPACE});
    for (const rl::FrameInput &input : GetParam().frames) frame(input);
    const float last = static_cast<float>(game::overlays.reports.lines.size() - 11);
    const float expected = GetParam().first_line < 0.0f ? last : GetParam().first_line;
    EXPECT_FLOAT_EQ(game::overlays.reports.first_line, expected);
}

const ScrollCase scroll_cases[] = {
    {"PageDown", {pressing(rl::KEY_PAGE_DOWN)}, 11.0f},
    {"PageDownTwiceThenUp",
     {pressing(rl::KEY_PAGE_DOWN), pressing(rl::KEY_PAGE_DOWN), pressing(rl::KEY_PAGE_UP)},
     11.0f},
    {"PageUpAtTheTop", {pressing(rl::KEY_PAGE_UP)}, 0.0f},
    {"WheelTowardsThePlayer", {wheel(-1.0f)}, 3.0f},
    {"WheelBackAway", {wheel(-2.0f), wheel(1.0f)}, 3.0f},
    {"TouchpadPartOfANotch", {wheel(-0.5f)}, 1.5f},
    {"RightStickDownForHalfASecond", {right_stick(1.0f, 0.5f)}, 20.0f},
    // -1: the last page, and no further.
    {"WheelFarPastTheEnd", {wheel(-10000.0f)}, -1.0f},
};

INSTANTIATE_TEST_SUITE_P(Overlays, ReportsScrolling, testing::ValuesIn(scroll_cases),
                         [](const testing::TestParamInfo<ScrollCase> &info) { return std::string(info.param.name); });

TEST_F(OverlayFrames, AFelledTreesLineShowsAtTheBottomForFourSeconds) {
    set_tile(game::world, tree_tile, {10, 9});
    const std::string line = "Collected Tree from Vec2i{x = 10, y = 9}";
    EXPECT_EQ(frame({}, {rl::KEY_UP}), line + "\n");
    const std::vector<DrawCall> drawn = after_status_line();
    const DrawCall *shown = text_starting(drawn, line);
    ASSERT_NE(shown, nullptr);
    EXPECT_GT(shown->position.y, PLAYER_BOTTOM);
    EXPECT_EQ(shown->text, line);

    // 3.875 s later it is still there, 4 s after the felling gone.
    for (int i = 0; i < 31; ++i) frame({}, {}, 0.125f);
    EXPECT_NE(text_starting(after_status_line(), line), nullptr);
    frame({}, {}, 0.125f);
    EXPECT_EQ(text_starting(after_status_line(), line), nullptr);
}

} // namespace
} // namespace game
