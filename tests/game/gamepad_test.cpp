// The gamepad plays as the keys do, frame by frame through the shell: the d-pad and the left
// stick walk, the face buttons act on the cell on their side, the shoulders step the mode,
// Start runs the reports and Back shows the keys or closes what shows; any plugged-in gamepad
// counts, alongside the keyboard.
#include "game/game.h"
#include "platform/headless.h"
#include "tests/support/shell_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace game {
namespace {

constexpr Vec2i START{10, 10};
constexpr Vec2i NEIGHBOURS[] = {{10, 9}, {10, 11}, {9, 10}, {11, 10}};

// One frame of one gamepad: buttons pressed in it, buttons held from before, axes leant.
struct PadFrame {
    std::vector<int> pressed;
    std::vector<int> held;
    std::vector<std::pair<int, float>> axes;
    int gamepad = 0;
    bool plugged_in = true;
};

rl::FrameInput frame_input(const PadFrame &pad, std::vector<int> keys_held = {}) {
    rl::FrameInput input;
    input.frame_time = 1.0f / 60.0f;
    rl::GamepadInput &gamepad = input.gamepads[static_cast<size_t>(pad.gamepad)];
    gamepad.available = pad.plugged_in;
    for (int button : pad.pressed) gamepad.buttons_pressed[static_cast<size_t>(button)] = true;
    for (int button : pad.held) gamepad.buttons_held[static_cast<size_t>(button)] = true;
    for (auto [axis, value] : pad.axes) gamepad.axes[static_cast<size_t>(axis)] = value;
    for (int key : keys_held) input.keys_held[static_cast<size_t>(key)] = true;
    return input;
}

// The shell's globals on a fresh world, the player on its start cell with grass around it,
// or trees on its four neighbours.
class GamepadFrames : public test_support::ShellFrames {
  protected:
    void SetUp() override {
        ShellFrames::SetUp();
        for (int64_t x = START.x - 1; x <= START.x + 1; ++x)
            for (int64_t y = START.y - 1; y <= START.y + 1; ++y) set_tile(game::world, grass_tile, {x, y});
    }
    void plant_trees() {
        for (Vec2i cell : NEIGHBOURS) set_tile(game::world, tree_tile, cell);
    }
    // The frame as the loop runs it, its reports (if any) kept off the test's output.
    std::string run(const rl::FrameInput &input) { return run_frame_printing(input); }
    static Vec2i player_cell() { return vec2_to_vec2i(get_player_grid_position(game::player)); }
    static std::vector<Vec2i> felled() {
        std::vector<Vec2i> cells;
        for (Vec2i cell : NEIGHBOURS)
            if (get_world_tile(game::world, cell).type == TileType::NOTHING) cells.push_back(cell);
        return cells;
    }
};

struct MappingCase {
    const char *name;
    PadFrame pad;
    bool trees = false;
    InteractMode mode_before = InteractMode::INTERACT;
    // What the frame leaves:
    Vec2i cell = START;
    InteractMode mode = InteractMode::INTERACT;
    std::vector<Vec2i> felled = {};
    bool keys_shown = false;
    bool reports_open = false;
};

class GamepadMapping : public GamepadFrames, public testing::WithParamInterface<MappingCase> {};

TEST_P(GamepadMapping, EachControlDoesWhatItsKeyDoes) {
    const MappingCase &c = GetParam();
    if (c.trees) plant_trees();
    game::player.mode = c.mode_before;
    run(frame_input(c.pad));
    EXPECT_EQ(player_cell(), c.cell);
    EXPECT_EQ(game::player.mode, c.mode);
    EXPECT_EQ(felled(), c.felled);
    EXPECT_EQ(game::overlays.keys_shown, c.keys_shown);
    EXPECT_EQ(game::overlays.reports.open, c.reports_open);
}

using B = rl::GamepadButton;
using A = rl::GamepadAxis;

const MappingCase mapping_cases[] = {
    // The d-pad is held as W A S D are.
    {"DpadRight", {.held = {B::GAMEPAD_BUTTON_LEFT_FACE_RIGHT}}, false, InteractMode::INTERACT, {11, 10}},
    {"DpadLeft", {.held = {B::GAMEPAD_BUTTON_LEFT_FACE_LEFT}}, false, InteractMode::INTERACT, {9, 10}},
    {"DpadUp", {.held = {B::GAMEPAD_BUTTON_LEFT_FACE_UP}}, false, InteractMode::INTERACT, {10, 9}},
    {"DpadDownInItsFirstFrame",
     {.pressed = {B::GAMEPAD_BUTTON_LEFT_FACE_DOWN}},
     false,
     InteractMode::INTERACT,
     {10, 11}},
    // The left stick, leant past half its way; less is no step.
    {"StickRight", {.axes = {{A::GAMEPAD_AXIS_LEFT_X, 0.8f}}}, false, InteractMode::INTERACT, {11, 10}},
    {"StickLeft", {.axes = {{A::GAMEPAD_AXIS_LEFT_X, -1.0f}}}, false, InteractMode::INTERACT, {9, 10}},
    {"StickUp", {.axes = {{A::GAMEPAD_AXIS_LEFT_Y, -0.6f}}}, false, InteractMode::INTERACT, {10, 9}},
    {"StickDown", {.axes = {{A::GAMEPAD_AXIS_LEFT_Y, 0.9f}}}, false, InteractMode::INTERACT, {10, 11}},
    {"StickDiagonal",
     {.axes = {{A::GAMEPAD_AXIS_LEFT_X, 0.7f}, {A::GAMEPAD_AXIS_LEFT_Y, -0.7f}}},
     false,
     InteractMode::INTERACT,
     {11, 9}},
    {"StickLeantLittle", {.axes = {{A::GAMEPAD_AXIS_LEFT_X, 0.4f}}}},
    {"RightStickDoesNotWalk", {.axes = {{A::GAMEPAD_AXIS_RIGHT_X, 1.0f}}}},
    // The face buttons by their place act as the arrows: once, on their press.
    {"TopFaceButton",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_UP}},
     true,
     InteractMode::INTERACT,
     START,
     InteractMode::INTERACT,
     {{10, 9}}},
    {"BottomFaceButton",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_DOWN}},
     true,
     InteractMode::INTERACT,
     START,
     InteractMode::INTERACT,
     {{10, 11}}},
    {"LeftFaceButton",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_LEFT}},
     true,
     InteractMode::INTERACT,
     START,
     InteractMode::INTERACT,
     {{9, 10}}},
    {"RightFaceButton",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT}},
     true,
     InteractMode::INTERACT,
     START,
     InteractMode::INTERACT,
     {{11, 10}}},
    {"FaceButtonHeldFromBefore", {.held = {B::GAMEPAD_BUTTON_RIGHT_FACE_UP}}, true},
    {"FaceButtonInAttackMode",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_UP}},
     true,
     InteractMode::ATTACK,
     START,
     InteractMode::ATTACK},
    // The shoulders step through INTERACT, ATTACK, STEAL and round.
    {"RightShoulder",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_TRIGGER_1}},
     false,
     InteractMode::INTERACT,
     START,
     InteractMode::ATTACK},
    {"RightShoulderFromSteal",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_TRIGGER_1}},
     false,
     InteractMode::STEAL,
     START,
     InteractMode::INTERACT},
    {"LeftShoulderFromInteract",
     {.pressed = {B::GAMEPAD_BUTTON_LEFT_TRIGGER_1}},
     false,
     InteractMode::INTERACT,
     START,
     InteractMode::STEAL},
    {"LeftShoulderFromAttack",
     {.pressed = {B::GAMEPAD_BUTTON_LEFT_TRIGGER_1}},
     false,
     InteractMode::ATTACK,
     START,
     InteractMode::INTERACT},
    {"BothShoulders",
     {.pressed = {B::GAMEPAD_BUTTON_LEFT_TRIGGER_1, B::GAMEPAD_BUTTON_RIGHT_TRIGGER_1}},
     false,
     InteractMode::ATTACK,
     START,
     InteractMode::ATTACK},
    {"ShoulderHeldFromBefore", {.held = {B::GAMEPAD_BUTTON_RIGHT_TRIGGER_1}}},
    // The arrow acts with the mode from before the frame's mode change, as with the keys.
    {"FaceButtonAndShoulder",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_LEFT, B::GAMEPAD_BUTTON_RIGHT_TRIGGER_1}},
     true,
     InteractMode::INTERACT,
     START,
     InteractMode::ATTACK,
     {{9, 10}}},
    // Start is Space, Back shows the keys.
    {"Start",
     {.pressed = {B::GAMEPAD_BUTTON_MIDDLE_RIGHT}},
     false,
     InteractMode::INTERACT,
     START,
     InteractMode::INTERACT,
     {},
     false,
     true},
    {"Back",
     {.pressed = {B::GAMEPAD_BUTTON_MIDDLE_LEFT}},
     false,
     InteractMode::INTERACT,
     START,
     InteractMode::INTERACT,
     {},
     true},
    // Any gamepad number plays; one that is not plugged in does nothing.
    {"FourthGamepad",
     {.held = {B::GAMEPAD_BUTTON_LEFT_FACE_RIGHT}, .gamepad = 3},
     false,
     InteractMode::INTERACT,
     {11, 10}},
    {"UnpluggedGamepad",
     {.pressed = {B::GAMEPAD_BUTTON_RIGHT_FACE_UP, B::GAMEPAD_BUTTON_MIDDLE_RIGHT},
      .held = {B::GAMEPAD_BUTTON_LEFT_FACE_RIGHT},
      .plugged_in = false},
     true},
};

INSTANTIATE_TEST_SUITE_P(Gamepad, GamepadMapping, testing::ValuesIn(mapping_cases),
                         [](const testing::TestParamInfo<MappingCase> &info) { return std::string(info.param.name); });

// Start prints exactly what Space prints.
TEST_F(GamepadFrames, StartPrintsTheReportsAsSpaceDoes) {
    const std::string start = run(frame_input({.pressed = {rl::GAMEPAD_BUTTON_MIDDLE_RIGHT}}));
    rl::headless::set_input({}, {rl::KEY_SPACE});
    testing::internal::CaptureStdout();
    run_frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), start);
    EXPECT_NE(start.find("Generating biome distribution map 100 x 100\n"), std::string::npos);
}

// Back again hides the keys; with the reports open it closes them and the keys alike, and with
// the reports alone it closes them without showing the keys.
TEST_F(GamepadFrames, BackClosesWhatShows) {
    const rl::FrameInput back = frame_input({.pressed = {rl::GAMEPAD_BUTTON_MIDDLE_LEFT}});
    run(back);
    ASSERT_TRUE(game::overlays.keys_shown);
    run(back);
    EXPECT_FALSE(game::overlays.keys_shown);
    run(frame_input({.pressed = {rl::GAMEPAD_BUTTON_MIDDLE_RIGHT, rl::GAMEPAD_BUTTON_MIDDLE_LEFT}}));
    ASSERT_TRUE(game::overlays.reports.open) << "Start in the same frame opens the reports after Back";
    ASSERT_TRUE(game::overlays.keys_shown);
    run(back);
    EXPECT_FALSE(game::overlays.reports.open);
    EXPECT_FALSE(game::overlays.keys_shown);
    run(frame_input({.pressed = {rl::GAMEPAD_BUTTON_MIDDLE_RIGHT}}));
    ASSERT_TRUE(game::overlays.reports.open);
    ASSERT_FALSE(game::overlays.keys_shown);
    run(back);
    EXPECT_FALSE(game::overlays.reports.open);
    EXPECT_FALSE(game::overlays.keys_shown);
}

// The keyboard plays alongside: a key and the gamepad's same direction take one step, not two,
// and different ones each take theirs in the keys' order.
TEST_F(GamepadFrames, KeysAndTheGamepadTogether) {
    run(frame_input({.held = {rl::GAMEPAD_BUTTON_LEFT_FACE_RIGHT}}, {rl::KEY_D}));
    EXPECT_EQ(player_cell(), (Vec2i{11, 10}));
    run(frame_input({.axes = {{rl::GAMEPAD_AXIS_LEFT_Y, 1.0f}}}, {rl::KEY_A}));
    EXPECT_EQ(player_cell(), (Vec2i{10, 11}));
}

} // namespace
} // namespace game
