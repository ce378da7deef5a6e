// The window controls of the shell on the headless backend: F11 and Alt+Enter toggle
// borderless fullscreen and the world is drawn for the new size in that same frame, as
// after any resize; nothing else toggles it; and the window gets every icon size.
#include "game/game.h"
#include "game/window_icon.h"
#include "platform/headless.h"
#include "tests/support/shell_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace game {
namespace {

using rl::headless::DrawCall;
using rl::headless::DrawKind;

// The camera of the frame's world drawing.
Camera2D world_camera() {
    for (const DrawCall &call : rl::headless::draw_calls())
        if (call.kind == DrawKind::BEGIN_MODE_2D) return call.camera;
    ADD_FAILURE() << "the frame drew no world";
    return {};
}

// A running game in a window the player has made 800 x 600, so that the desktop's size
// (the headless display's 1280 x 720) differs from it.
class WindowControls : public test_support::ShellFrames {
  protected:
    void SetUp() override {
        ShellFrames::SetUp();
        rl::headless::resize_window(800, 600);
        run_frame();
        rl::headless::set_input({}, {});
    }
    // One frame with these keys; then the size, the state and the camera it drew with.
    void press(std::vector<int> held, std::vector<int> pressed) {
        rl::headless::set_input(held, pressed);
        run_frame();
    }
    void expect_window(int width, int height, bool borderless) {
        EXPECT_EQ(rl::GetScreenWidth(), width);
        EXPECT_EQ(rl::GetScreenHeight(), height);
        EXPECT_EQ(rl::IsWindowState(rl::FLAG_BORDERLESS_WINDOWED_MODE), borderless);
        const Camera2D camera = world_camera();
        EXPECT_EQ(camera.offset.x, static_cast<float>(width) / 2.0f) << "the world is not drawn for the new size";
        EXPECT_EQ(camera.offset.y, static_cast<float>(height) / 2.0f);
    }
};

struct KeyCase {
    const char *name;
    std::vector<int> held;
    std::vector<int> pressed;
    bool toggles;
};

class FullscreenKeys : public WindowControls, public testing::WithParamInterface<KeyCase> {};

TEST_P(FullscreenKeys, ToggleBorderlessFullscreenOnlyWhenMeant) {
    const KeyCase &c = GetParam();
    press(c.held, c.pressed);
    if (c.toggles) {
        expect_window(1280, 720, true);
    } else {
        expect_window(800, 600, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, FullscreenKeys,
                         testing::Values(KeyCase{"F11", {}, {rl::KEY_F11}, true},
                                         KeyCase{"LeftAltEnter", {rl::KEY_LEFT_ALT}, {rl::KEY_ENTER}, true},
                                         KeyCase{"RightAltEnter", {rl::KEY_RIGHT_ALT}, {rl::KEY_ENTER}, true},
                                         KeyCase{"AltPressedWithEnter", {}, {rl::KEY_LEFT_ALT, rl::KEY_ENTER}, true},
                                         KeyCase{"EnterAlone", {}, {rl::KEY_ENTER}, false},
                                         KeyCase{"AltAlone", {rl::KEY_LEFT_ALT, rl::KEY_RIGHT_ALT}, {}, false},
                                         KeyCase{"F11HeldFromAnEarlierFrame", {rl::KEY_F11}, {}, false},
                                         KeyCase{"AltWithAnotherKey", {rl::KEY_LEFT_ALT}, {rl::KEY_TAB}, false}),
                         [](const testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST_F(WindowControls, TogglingBackRestoresTheWindowedSizeAndItsCamera) {
    const std::pair<int, int> keys[] = {{0, rl::KEY_F11}, {rl::KEY_LEFT_ALT, rl::KEY_ENTER}};
    for (const auto &[held, key] : keys) {
        SCOPED_TRACE(key);
        std::vector<int> held_keys;
        if (held != 0) held_keys.push_back(held);
        press(held_keys, {key});
        expect_window(1280, 720, true);
        press({}, {});
        expect_window(1280, 720, true);
        press(held_keys, {key});
        expect_window(800, 600, false);
    }
}

TEST_F(WindowControls, AToggleChangesNoGameState) {
    const Vector2 before = game::player.position;
    const size_t resident = game::world.chunks.size();
    press({}, {rl::KEY_F11});
    EXPECT_EQ(game::player.position.x, before.x);
    EXPECT_EQ(game::player.position.y, before.y);
    EXPECT_EQ(game::player.mode, InteractMode::INTERACT);
    EXPECT_EQ(game::world.chunks.size(), resident);
}

// The built-in icon files are the four installed sizes, each a PNG the layer can read.
TEST_F(WindowControls, TheWindowGetsEveryIconSize) {
    set_window_icons();
    const std::vector<std::pair<int, int>> expected = {{48, 48}, {64, 64}, {128, 128}, {256, 256}};
    EXPECT_EQ(rl::headless::window_icon_sizes(), expected);
}

} // namespace
} // namespace game
