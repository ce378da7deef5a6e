// The platform contract (platform.h) as the headless backend keeps it, on which every
// frame-driven test of the game relies: nothing before a window, events that last one
// frame, the keys the layer knows, recorded drawing with its camera, the frame counter,
// and textures from whole PNG files only.
#include "platform/headless.h"

#include <gtest/gtest.h>
#include <png.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using rl::headless::DrawCall;
using rl::headless::DrawKind;

// Base of the fixtures in this file. The backend's state is global, so each test begins and ends
// with a reset. A derived fixture calls this SetUp before its own work and this TearDown after it,
// or the reset would undo what it prepared.
class HeadlessBackend : public testing::Test {
  protected:
    void SetUp() override { rl::headless::reset(); }
    void TearDown() override { rl::headless::reset(); }
};

TEST_F(HeadlessBackend, PressedKeysAreAlsoDownAndHeldKeysAreNotPressed) {
    // No window is open here: the keyboard and the clock answer without one once set_input has
    // been called.
    rl::headless::set_input({rl::KEY_D}, {rl::KEY_UP}, 0.02f);
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_D));
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_UP));
    EXPECT_TRUE(rl::IsKeyPressed(rl::KEY_UP));
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_A));
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_A));
    EXPECT_FLOAT_EQ(rl::GetFrameTime(), 0.02f);

    // The next call replaces the whole keyboard, it does not add to it.
    std::vector<int> held = {rl::KEY_W};
    rl::headless::set_input(held, {});
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_UP));
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_W));
    // Without a third argument set_input uses a frame of 1/60 s; the 0.02 s from the earlier call
    // is not kept.
    EXPECT_FLOAT_EQ(rl::GetFrameTime(), 1.0f / 60.0f);
}

TEST_F(HeadlessBackend, ResizeIsReportedOnceWithTheNewSize) {
    rl::InitWindow(1280, 720, "Vandrel game");
    EXPECT_TRUE(rl::IsWindowReady());
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_EQ(rl::GetScreenWidth(), 1280);
    EXPECT_EQ(rl::GetScreenHeight(), 720);

    rl::headless::resize_window(800, 600);
    // The new size is visible at once, in the same frame as the resize flag, without waiting for a
    // poll.
    EXPECT_EQ(rl::GetScreenWidth(), 800);
    EXPECT_EQ(rl::GetScreenHeight(), 600);
    EXPECT_TRUE(rl::IsWindowResized());
    rl::EndDrawing(); // the next poll
    EXPECT_FALSE(rl::IsWindowResized());
}

TEST_F(HeadlessBackend, CloseComesFromTheCloseButtonOrEscape) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::headless::set_input({rl::KEY_D}, {});
    EXPECT_FALSE(rl::WindowShouldClose());
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    EXPECT_TRUE(rl::WindowShouldClose());
    // An empty poll ends the press of Escape, so the next true can only come from the close
    // button.
    rl::headless::set_input({}, {});
    EXPECT_FALSE(rl::WindowShouldClose());
    rl::headless::request_close();
    EXPECT_TRUE(rl::WindowShouldClose());
}

TEST_F(HeadlessBackend, ResetForgetsWindowInputDrawingAndFrames) {
    rl::InitWindow(640, 480, "x");
    rl::BeginDrawing();
    rl::DrawText("hello", 1, 2, 10, {1, 2, 3, 4});
    rl::EndDrawing();
    // After the frame's poll, so that only the reset can forget them.
    rl::headless::set_input({rl::KEY_D}, {rl::KEY_ONE});
    rl::headless::request_close();

    rl::headless::reset();
    EXPECT_FALSE(rl::IsWindowReady());
    // Without a window WindowShouldClose answers true; a window of the display's size
    // opens only if the old one is gone.
    rl::InitWindow(0, 0, "x");
    EXPECT_FALSE(rl::WindowShouldClose());
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_ONE));
    EXPECT_TRUE(rl::headless::draw_calls().empty());
    EXPECT_EQ(rl::headless::frames_presented(), 0);
    // Had the reset kept the old window, InitWindow(0, 0) would have been ignored and the width
    // would still be 640.
    EXPECT_EQ(rl::GetScreenWidth(), 1280);
    EXPECT_EQ(rl::GetScreenHeight(), 720);
}

// A whole PNG file of this size, every pixel opaque white.
std::string write_png(const std::string &dir, int width, int height) {
    // The simplified interface of libpng wants the structure zeroed and its version set before
    // use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // RGBA takes four bytes a pixel, so 416 x 48 needs 79872 bytes. The factors are widened before
    // they are multiplied, so that the product is not formed in int.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255);
    // The name is fixed, so a second call in the same directory replaces the first file, and
    // HeadlessTextures::TearDown knows what to delete.
    std::string path = dir + "/sheet.png";
    // The row stride of 0 makes libpng work it out from the width and format. The function returns
    // zero on failure.
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
    return path;
}

// Reads in binary mode, so that no byte is translated. A missing file gives an empty string, which
// the caller has to notice.
std::string read_bytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Adds an open window and a temporary directory of the test's own, because textures load only with
// a window and from a file.
class HeadlessTextures : public HeadlessBackend {
  protected:
    void SetUp() override {
        HeadlessBackend::SetUp();
        // A writable array and not a pointer to a literal, since mkdtemp replaces the X characters
        // in place with the name it created.
        char pattern[] = "/tmp/vandrel-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Opened after the base class reset, which would otherwise close it again.
        rl::InitWindow(1280, 720, "Vandrel game");
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the files go first. Both names are tried
        // whether or not the test wrote them; a test that writes another name must add it here or
        // the directory stays behind.
        std::remove((dir_ + "/sheet.png").c_str());
        std::remove((dir_ + "/not.png").c_str());
        rmdir(dir_.c_str());
        HeadlessBackend::TearDown();
    }
    std::string dir_;
};

TEST_F(HeadlessTextures, PngSizeComesFromItsHeader) {
    // The temporary path lives until the end of the whole statement, so the pointer from c_str()
    // is valid during the call.
    rl::Texture2D texture = rl::LoadTexture(write_png(dir_, 416, 48).c_str());
    EXPECT_NE(texture.id, 0u);
    EXPECT_EQ(texture.width, 416);
    EXPECT_EQ(texture.height, 48);
}

TEST_F(HeadlessTextures, MissingOrNonPngFileGivesTheEmptyTextureAndAWarning) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded below.
    std::ofstream(dir_ + "/not.png") << "GIF89a, not a PNG at all";
    // Three ways to fail: nothing at the path, a file of another kind, and a directory, which may
    // open but cannot be read as a file.
    for (const std::string &path : {dir_ + "/missing.png", dir_ + "/not.png", dir_}) {
        // Captured anew for each path, so that a warning for one file cannot satisfy the check for
        // the next.
        testing::internal::CaptureStdout();
        rl::Texture2D texture = rl::LoadTexture(path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(texture.id, 0u) << path;
        EXPECT_NE(out.find("WARNING"), std::string::npos) << path;
    }
}

TEST_F(HeadlessTextures, EmptyTextureDrawsNothing) {
    rl::Texture2D sheet = rl::LoadTexture(write_png(dir_, 416, 48).c_str());
    ASSERT_NE(sheet.id, 0u);
    rl::BeginDrawing();
    rl::DrawTextureRec(rl::Texture2D{}, {0, 0, 16, 16}, {0, 0}, {255, 255, 255, 255});
    EXPECT_TRUE(rl::headless::draw_calls().empty());
    // The real texture follows the empty one, which shows that drawing does work here and only the
    // empty texture was skipped.
    rl::DrawTextureRec(sheet, {16, 0, 16, 16}, {32, 48}, {5, 10, 70, 255});
    ASSERT_EQ(rl::headless::draw_calls().size(), 1u);
    EXPECT_EQ(rl::headless::draw_calls()[0].texture_id, sheet.id);
}

TEST_F(HeadlessBackend, DrawingIsRecordedInOrderWithTheActiveCamera) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::headless::set_input({}, {}); // frames of 1/60 s
    rl::Texture2D sheet = rl::LoadTexture(VANDREL_SOURCE_DIR "/assets/tiles.png");
    ASSERT_NE(sheet.id, 0u);
    // The target is the middle of the 16 x 16 tile drawn below at 160, 160, and the offset is the
    // middle of the 1280 x 720 window, so the camera centres that tile.
    rl::Camera2D camera{.offset = {640, 360}, .target = {168, 168}, .rotation = 0, .zoom = 4};

    // Something left over from outside a frame is dropped when the frame begins.
    rl::DrawText("stale", 0, 0, 10, {});
    rl::BeginDrawing();
    rl::ClearBackground({0, 0, 0, 255});
    rl::BeginMode2D(camera);
    rl::DrawTextureRec(sheet, {400, 0, 16, 16}, {160, 160}, {30, 100, 120, 255});
    rl::EndMode2D();
    rl::DrawTextureRec(sheet, {0, 16, 16, 16}, {1, 2}, {255, 255, 255, 255});
    rl::DrawFPS(5, 5);
    rl::DrawText("POS", 5, 25, 20, {230, 41, 55, 255});
    rl::DrawRectangle(0, 500, 1280, 0, {1, 2, 3, 255}); // no height: nothing
    rl::DrawRectangle(0, 500, 1280, 220, {20, 24, 32, 255});
    rl::EndDrawing();

    // The list is read after EndDrawing: the end of a frame keeps its calls and only the next
    // BeginDrawing drops them.
    const std::vector<DrawCall> &calls = rl::headless::draw_calls();
    // Eight calls remain. The stale text and the rectangle without height are missing, while the
    // camera's begin and end have entries of their own.
    const DrawKind expected[] = {DrawKind::CLEAR,       DrawKind::BEGIN_MODE_2D, DrawKind::TEXTURE_REC,
                                 DrawKind::END_MODE_2D, DrawKind::TEXTURE_REC,   DrawKind::FPS,
                                 DrawKind::TEXT,        DrawKind::RECTANGLE};
    // Stops the test on a wrong count, because the indexes used from here on would run past the
    // list or name other calls.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].kind, expected[i]) << "call " << i;

    const DrawCall &player = calls[2];
    EXPECT_TRUE(player.in_mode_2d);
    EXPECT_EQ(player.camera.target.x, 168);
    EXPECT_EQ(player.camera.offset.y, 360);
    EXPECT_EQ(player.camera.zoom, 4);
    // Positions are kept as the game passed them, in world coordinates. On the screen this x would
    // be (160 - 168) * 4 + 640 = 608; the camera stored beside it allows a test to work that out.
    EXPECT_EQ(player.position.x, 160);
    EXPECT_EQ(player.source.x, 400);
    EXPECT_EQ(player.color.g, 100);

    const DrawCall &screen_sprite = calls[4];
    // This sprite came after EndMode2D, so its position is already in screen pixels.
    EXPECT_FALSE(screen_sprite.in_mode_2d);
    EXPECT_EQ(screen_sprite.position.y, 2);

    // The counter is recorded with its finished text, built from the 1/60 s frame set at the
    // start, and with the colour and size the backend chose, as DrawFPS takes neither.
    EXPECT_EQ(calls[5].text, "60 FPS");
    EXPECT_EQ(calls[5].color.g, 158);
    EXPECT_EQ(calls[5].font_size, 20);
    EXPECT_EQ(calls[6].text, "POS");
    EXPECT_EQ(calls[6].position.y, 25);
    EXPECT_EQ(calls[7].rectangle.y, 500);
    EXPECT_EQ(calls[7].rectangle.height, 220);
    EXPECT_EQ(calls[7].color.b, 32);
    EXPECT_EQ(rl::headless::frames_presented(), 1);
}

TEST_F(HeadlessBackend, DrawingOutsideAFrameIsRecordedToo) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::DrawText("direct", 3, 4, 20, {1, 1, 1, 255});
    ASSERT_EQ(rl::headless::draw_calls().size(), 1u);
    EXPECT_EQ(rl::headless::draw_calls()[0].text, "direct");
    // Calls made outside a frame stay until they are cleared or a frame begins, so a test that
    // never calls BeginDrawing clears them itself.
    rl::headless::clear_draw_calls();
    EXPECT_TRUE(rl::headless::draw_calls().empty());
}

// Everything that needs the window answers as the SDL backend does when it has none.
TEST_F(HeadlessBackend, BeforeAWindowNothingIsShownAndTheGameIsToldToClose) {
    EXPECT_FALSE(rl::IsWindowReady());
    EXPECT_TRUE(rl::WindowShouldClose());
    EXPECT_EQ(rl::GetScreenWidth(), 0);
    EXPECT_EQ(rl::GetScreenHeight(), 0);
    EXPECT_EQ(rl::GetFrameTime(), 0.0f);
    EXPECT_EQ(rl::GetFPS(), 0);

    // A resize without a window is dropped: neither the flag nor the size appears.
    rl::headless::resize_window(800, 600);
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_EQ(rl::GetScreenWidth(), 0);

    testing::internal::CaptureStdout();
    // The same file loads in the drawing test above, so what fails here is the missing window and
    // not the file.
    rl::Texture2D texture = rl::LoadTexture(VANDREL_SOURCE_DIR "/assets/tiles.png");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    EXPECT_EQ(texture.id, 0u);

    rl::BeginDrawing();
    rl::ClearBackground({0, 0, 0, 255});
    rl::BeginMode2D(rl::Camera2D{});
    rl::EndMode2D();
    rl::DrawText("text", 5, 25, 20, {230, 41, 55, 255});
    rl::DrawFPS(5, 5);
    rl::EndDrawing();
    EXPECT_TRUE(rl::headless::draw_calls().empty());
    // Even a full pair of BeginDrawing and EndDrawing does not count as a presented frame without
    // a window.
    EXPECT_EQ(rl::headless::frames_presented(), 0);
}

TEST_F(HeadlessBackend, ASecondInitWindowKeepsTheOpenWindowAndZeroTakesTheDisplaySize) {
    // Zero and a negative number both ask for the display's size, which is 1280 x 720 in the
    // headless backend.
    rl::InitWindow(0, -5, "Vandrel game");
    EXPECT_EQ(rl::GetScreenWidth(), 1280);
    EXPECT_EQ(rl::GetScreenHeight(), 720);
    // The window stays as it is; another size needs resize_window, or a reset before a new
    // InitWindow.
    rl::InitWindow(640, 480, "again");
    EXPECT_EQ(rl::GetScreenWidth(), 1280);
    EXPECT_EQ(rl::GetScreenHeight(), 720);
}

// Which poll ends a frame: EndDrawing in the game's loop, set_input in tests that run only
// the update.
struct FramePoll {
    const char *name;
    // Called by the tests through GetParam().poll() at the point where their frame should end.
    std::function<void()> poll;
};

// Takes its parameter through WithParamInterface, because HeadlessBackend already derives from
// testing::Test and TestWithParam would bring in that base a second time.
class HeadlessFrameEvents : public HeadlessBackend, public testing::WithParamInterface<FramePoll> {
  protected:
    void SetUp() override {
        HeadlessBackend::SetUp();
        rl::InitWindow(1280, 720, "Vandrel game");
        // A poll after the window opens, so that both variants start from an ordinary frame with
        // no keys.
        rl::headless::set_input({}, {});
    }
};

TEST_P(HeadlessFrameEvents, AResizeIsReportedByEveryCallOfItsFrameOnly) {
    rl::headless::resize_window(1001, 600);
    // Asked three times, because a query that cleared the event would hide it from the second part
    // of the game that asks in the same frame.
    for (int call = 0; call < 3; ++call) EXPECT_TRUE(rl::IsWindowResized()) << "call " << call;
    GetParam().poll();
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_EQ(rl::GetScreenWidth(), 1001) << "the size stays";
    EXPECT_EQ(rl::GetScreenHeight(), 600);
}

// The same rule for the close button: asking does not use the request up, only the poll does.
TEST_P(HeadlessFrameEvents, ACloseRequestIsReportedByEveryCallOfItsFrameOnly) {
    rl::headless::request_close();
    for (int call = 0; call < 3; ++call) EXPECT_TRUE(rl::WindowShouldClose()) << "call " << call;
    GetParam().poll();
    EXPECT_FALSE(rl::WindowShouldClose());
}

TEST_P(HeadlessFrameEvents, EscapeClosesInTheFrameOfItsPressOnly) {
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    // Asked twice for the same reason, here with a key press as the source.
    EXPECT_TRUE(rl::WindowShouldClose());
    EXPECT_TRUE(rl::WindowShouldClose());
    GetParam().poll();
    EXPECT_FALSE(rl::WindowShouldClose());
}

// Runs each of the tests above once per kind of poll. The names become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Polls, HeadlessFrameEvents,
                         testing::Values(FramePoll{"EndDrawing", [] { rl::EndDrawing(); }},
                                         FramePoll{"SetInput", [] { rl::headless::set_input({}, {}); }}),
                         [](const testing::TestParamInfo<FramePoll> &info) { return std::string(info.param.name); });

TEST_F(HeadlessBackend, APressLastsOneFrameAndAHeldKeyStaysDown) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::headless::set_input({rl::KEY_D}, {rl::KEY_SPACE});
    EXPECT_TRUE(rl::IsKeyPressed(rl::KEY_SPACE));
    rl::EndDrawing();
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_SPACE));
    // Space was only in the pressed list, so after the poll it is up again; D was in the held list
    // and stays down.
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_SPACE));
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
}

// The exit key is the game's to choose: with none, Escape is a key like any other, and the
// close button still closes.
TEST_F(HeadlessBackend, TheExitKeyCanBeChangedOrSwitchedOff) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::SetExitKey(rl::KEY_NULL);
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    // Needs the exit key to be off: with Escape as exit key the same press closes the window.
    EXPECT_FALSE(rl::WindowShouldClose());
    EXPECT_TRUE(rl::IsKeyPressed(rl::KEY_ESCAPE));
    rl::headless::request_close();
    EXPECT_TRUE(rl::WindowShouldClose());
    rl::SetExitKey(rl::KEY_Q);
    // This poll also ends the close request made above, so the true below comes from Q alone.
    rl::headless::set_input({}, {rl::KEY_Q});
    EXPECT_TRUE(rl::WindowShouldClose());
    rl::SetExitKey(rl::KEY_ESCAPE);
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    EXPECT_TRUE(rl::WindowShouldClose());
}

// A gamepad's record as a poll leaves it: Start pressed this frame, the d-pad held from an
// earlier one, the left stick pushed right, the right stick drifting, triggers let go.
rl::FrameInput input_with_a_gamepad(int number) {
    rl::FrameInput input;
    // A reference into input, so the lines below fill the record that is returned. The number must
    // be below MAX_GAMEPADS and not negative, as it is used as an index unchecked.
    rl::GamepadInput &gamepad = input.gamepads[static_cast<size_t>(number)];
    gamepad.available = true;
    // Set in the pressed table only. That the button also reads as down is worked out by the
    // query, as with keys.
    gamepad.buttons_pressed[rl::GAMEPAD_BUTTON_MIDDLE_RIGHT] = true;
    gamepad.buttons_held[rl::GAMEPAD_BUTTON_LEFT_FACE_UP] = true;
    gamepad.axes[rl::GAMEPAD_AXIS_LEFT_X] = 0.75f;
    gamepad.axes[rl::GAMEPAD_AXIS_RIGHT_Y] = -0.08f;
    return input;
}

TEST_F(HeadlessBackend, AGamepadAnswersFromItsRecordAsTheKeysDo) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::headless::set_input(input_with_a_gamepad(1));
    EXPECT_FALSE(rl::IsGamepadAvailable(0));
    EXPECT_TRUE(rl::IsGamepadAvailable(1));
    EXPECT_TRUE(rl::IsGamepadButtonPressed(1, rl::GAMEPAD_BUTTON_MIDDLE_RIGHT));
    EXPECT_TRUE(rl::IsGamepadButtonDown(1, rl::GAMEPAD_BUTTON_MIDDLE_RIGHT)) << "a press is also down";
    EXPECT_TRUE(rl::IsGamepadButtonDown(1, rl::GAMEPAD_BUTTON_LEFT_FACE_UP));
    EXPECT_FALSE(rl::IsGamepadButtonPressed(1, rl::GAMEPAD_BUTTON_LEFT_FACE_UP)) << "held is no press";
    // A deflection well away from the middle comes through unscaled, 0.75 in and 0.75 out, whereas
    // the small -0.08 of the right stick reads as exactly 0.
    EXPECT_FLOAT_EQ(rl::GetGamepadAxisMovement(1, rl::GAMEPAD_AXIS_LEFT_X), 0.75f);
    EXPECT_EQ(rl::GetGamepadAxisMovement(1, rl::GAMEPAD_AXIS_RIGHT_Y), 0.0f) << "drift counts as the middle";
    // A released trigger reads -1 and not 0; input_with_a_gamepad leaves it at the record's
    // default.
    EXPECT_FLOAT_EQ(rl::GetGamepadAxisMovement(1, rl::GAMEPAD_AXIS_LEFT_TRIGGER), -1.0f);
    // The same questions about no gamepad, or with codes that are none, answer nothing.
    for (int number : {-1, 0, 2, rl::MAX_GAMEPADS}) {
        EXPECT_FALSE(rl::IsGamepadButtonDown(number, rl::GAMEPAD_BUTTON_LEFT_FACE_UP)) << number;
        EXPECT_EQ(rl::GetGamepadAxisMovement(number, rl::GAMEPAD_AXIS_LEFT_X), 0.0f) << number;
    }
    // One below and one above the valid codes, and 0, are tried on a connected gamepad, so the
    // false comes from the code itself.
    for (int button : {-1, 0, rl::GAMEPAD_BUTTON_RIGHT_THUMB + 1}) EXPECT_FALSE(rl::IsGamepadButtonDown(1, button));
    for (int axis : {-1, rl::GAMEPAD_AXIS_RIGHT_TRIGGER + 1}) EXPECT_EQ(rl::GetGamepadAxisMovement(1, axis), 0.0f);

    // The next poll ends the press; what is held and where the sticks stand stay.
    rl::EndDrawing();
    EXPECT_FALSE(rl::IsGamepadButtonPressed(1, rl::GAMEPAD_BUTTON_MIDDLE_RIGHT));
    // The button was pressed without being held, so with the press it also stops being down.
    EXPECT_FALSE(rl::IsGamepadButtonDown(1, rl::GAMEPAD_BUTTON_MIDDLE_RIGHT));
    EXPECT_TRUE(rl::IsGamepadButtonDown(1, rl::GAMEPAD_BUTTON_LEFT_FACE_UP));
    EXPECT_FLOAT_EQ(rl::GetGamepadAxisMovement(1, rl::GAMEPAD_AXIS_LEFT_X), 0.75f);

    // Unplugged, it answers nothing, whatever its record still holds.
    rl::FrameInput unplugged = input_with_a_gamepad(1);
    // Only the available flag changes; the press and the stick stay in the record, so the answers
    // below prove that the flag is looked at first.
    unplugged.gamepads[1].available = false;
    rl::headless::set_input(unplugged);
    EXPECT_FALSE(rl::IsGamepadAvailable(1));
    EXPECT_FALSE(rl::IsGamepadButtonPressed(1, rl::GAMEPAD_BUTTON_MIDDLE_RIGHT));
    EXPECT_EQ(rl::GetGamepadAxisMovement(1, rl::GAMEPAD_AXIS_LEFT_X), 0.0f);
}

TEST_F(HeadlessBackend, TheWheelTurnsForOneFrameAndItsLargerDirectionCounts) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::FrameInput input;
    input.mouse_wheel = {0.5f, -2.0f};
    rl::headless::set_input(input);
    // The larger amount is chosen without regard to sign, but the sign is kept: 2.0 beats 0.5, and
    // the answer is -2.0.
    EXPECT_FLOAT_EQ(rl::GetMouseWheelMove(), -2.0f);
    input.mouse_wheel = {1.5f, -1.0f};
    rl::headless::set_input(input);
    // Now the first component wins, 1.5 against 1.0, so the choice is not fixed to one direction.
    EXPECT_FLOAT_EQ(rl::GetMouseWheelMove(), 1.5f);
    rl::EndDrawing();
    // The wheel is a movement and not a position, so a poll without a new turn gives exactly 0.
    EXPECT_EQ(rl::GetMouseWheelMove(), 0.0f);
}

// The whole-record poll takes the keys and the clock as the key lists do, and leaves the
// window's size and events to the window.
TEST_F(HeadlessBackend, AWholeRecordPollLeavesTheWindowItsSize) {
    rl::InitWindow(1280, 720, "Vandrel game");
    // Sets a size and an event that differ from the record's, so that each answer below shows
    // which of the two was used.
    rl::headless::resize_window(800, 600);
    rl::FrameInput input;
    input.keys_held[rl::KEY_D] = true;
    input.keys_pressed[rl::KEY_F1] = true;
    input.screen_width = 10;
    input.resized = true;
    input.close_requested = true;
    input.frame_time = 0.25f;
    // As a poll this ends the resize event from above, and the resized flag in the record does not
    // bring it back.
    rl::headless::set_input(input);
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_TRUE(rl::IsKeyPressed(rl::KEY_F1));
    EXPECT_FLOAT_EQ(rl::GetFrameTime(), 0.25f);
    EXPECT_EQ(rl::GetScreenWidth(), 800);
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_FALSE(rl::WindowShouldClose());
    // The key lists unplug every gamepad.
    rl::headless::set_input(input_with_a_gamepad(0));
    rl::headless::set_input({}, {});
    EXPECT_FALSE(rl::IsGamepadAvailable(0));
}

// A key code and whether the layer is expected to know it.
struct KeyCase {
    int key;
    bool known;
};

class HeadlessKeys : public HeadlessBackend, public testing::WithParamInterface<KeyCase> {};

// The codes of KeyboardKey are the keys there are; any other code is never down.
TEST_P(HeadlessKeys, OnlyTheLayersKeysAreEverDownOrPressed) {
    const KeyCase c = GetParam();
    // The code goes into both lists. For codes such as -1 and 1000 the backend has to check the
    // range before it uses them as an index.
    rl::headless::set_input({c.key}, {c.key});
    EXPECT_EQ(rl::IsKeyDown(c.key), c.known);
    EXPECT_EQ(rl::IsKeyPressed(c.key), c.known);
}

// Relies on the letters and the digits being numbered without gaps, so that each range can be
// walked from its first to its last code.
std::vector<KeyCase> key_cases() {
    std::vector<KeyCase> cases;
    for (int key = rl::KEY_A; key <= rl::KEY_Z; ++key) cases.push_back({key, true});
    for (int key = rl::KEY_ZERO; key <= rl::KEY_NINE; ++key) cases.push_back({key, true});
    for (int key : std::initializer_list<int>{rl::KEY_SPACE, rl::KEY_ESCAPE, rl::KEY_ENTER, rl::KEY_TAB,
                                              rl::KEY_BACKSPACE, rl::KEY_RIGHT, rl::KEY_LEFT, rl::KEY_DOWN, rl::KEY_UP,
                                              rl::KEY_PAGE_UP, rl::KEY_PAGE_DOWN, rl::KEY_F1})
        cases.push_back({key, true});
    // Next to the known ranges, and codes that are no key at all.
    for (int key : {static_cast<int>(rl::KEY_NULL), -1, 31, 47, 58, 64, 91, 97, 255, 260, 261, 268, 289, 291, 1000})
        cases.push_back({key, false});
    // 26 letters, 10 digits, 12 other known keys and 15 unknown codes make 63 cases. The unknown
    // ones sit close to the edges, for example 58 just after KEY_NINE at 57 and 91 just after
    // KEY_Z at 90.
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Codes, HeadlessKeys, testing::ValuesIn(key_cases()),
                         [](const testing::TestParamInfo<KeyCase> &info) {
                             // Test names cannot contain a minus sign, so -1 becomes minus_1 and
                             // stays distinct from a code_1.
                             return (info.param.key < 0 ? "minus_" : "code_") +
                                    std::to_string(std::abs(info.param.key));
                         });

// The numbers are written out, so that renumbering the enum fails here. Tests that use only the
// names would not notice.
TEST(KeyCodes, AreRaylibsCodes) {
    EXPECT_EQ(rl::KEY_ENTER, 257);
    EXPECT_EQ(rl::KEY_TAB, 258);
    EXPECT_EQ(rl::KEY_BACKSPACE, 259);
    EXPECT_EQ(rl::KEY_NINE, 57);
    EXPECT_EQ(rl::KEY_Z, 90);
    EXPECT_EQ(rl::KEY_PAGE_UP, 266);
    EXPECT_EQ(rl::KEY_PAGE_DOWN, 267);
    EXPECT_EQ(rl::KEY_F1, 290);
}

// A frame time with the text and colour the counter must show for it.
struct FpsCase {
    float frame_time;
    const char *text;
    rl::Color color;
};

class HeadlessFrameCounter : public HeadlessBackend, public testing::WithParamInterface<FpsCase> {};

// The counter: two columns at least, lime at every rate.
TEST_P(HeadlessFrameCounter, ShowsTheRateInLime) {
    const FpsCase c = GetParam();
    rl::InitWindow(1280, 720, "Vandrel game");
    // A single frame after the window opens, so the average the counter shows is this frame's own
    // rate.
    rl::headless::set_input({}, {}, c.frame_time);
    rl::BeginDrawing();
    rl::DrawFPS(5, 5);
    ASSERT_EQ(rl::headless::draw_calls().size(), 1u);
    const DrawCall &call = rl::headless::draw_calls()[0];
    // The rate is padded to two columns: 0.2 s gives " 5 FPS", while 1/200 s gives "200 FPS"
    // uncut. A frame time of 0 must show " 0 FPS" and not divide by zero.
    EXPECT_EQ(call.text, c.text);
    EXPECT_EQ(call.color.r, c.color.r);
    EXPECT_EQ(call.color.g, c.color.g);
    EXPECT_EQ(call.color.b, c.color.b);
    EXPECT_EQ(call.font_size, 20);
}

INSTANTIATE_TEST_SUITE_P(Rates, HeadlessFrameCounter,
                         testing::Values(FpsCase{1.0f / 60.0f, "60 FPS", {0, 158, 47, 255}},
                                         FpsCase{1.0f / 30.0f, "30 FPS", {0, 158, 47, 255}},
                                         FpsCase{1.0f / 29.0f, "29 FPS", {0, 158, 47, 255}},
                                         FpsCase{1.0f / 15.0f, "15 FPS", {0, 158, 47, 255}},
                                         FpsCase{1.0f / 14.0f, "14 FPS", {0, 158, 47, 255}},
                                         FpsCase{0.2f, " 5 FPS", {0, 158, 47, 255}},
                                         FpsCase{0.0f, " 0 FPS", {0, 158, 47, 255}},
                                         FpsCase{1.0f / 200.0f, "200 FPS", {0, 158, 47, 255}}),
                         [](const testing::TestParamInfo<FpsCase> &info) {
                             std::string name = "Shows";
                             for (char c : std::string(info.param.text)) {
                                 // Spaces are not allowed in test names, so " 5 FPS" becomes
                                 // Shows5FPS.
                                 if (c != ' ') name += c;
                             }
                             return name;
                         });

TEST_F(HeadlessBackend, TheCounterAveragesHalfASecondOfFrames) {
    rl::InitWindow(1280, 720, "Vandrel game");
    // Runs whole frames, with the frame time set before each one. EndDrawing is included so that
    // the frames pass as in the game's loop.
    auto run_frames = [](int count, float frame_time) {
        for (int frame = 0; frame < count; ++frame) {
            rl::headless::set_input({}, {}, frame_time);
            rl::BeginDrawing();
            rl::EndDrawing();
        }
    };
    // 30 frames of 1/60 s are exactly half a second, enough to fill the span that is averaged.
    run_frames(30, 1.0f / 60.0f);
    // One slow frame that has only just begun. The rate of this frame alone would be 20.
    rl::headless::set_input({}, {}, 1.0f / 20.0f);
    EXPECT_EQ(rl::GetFPS(), 60) << "the average of the last half second, not the last frame";
    // Ten frames of 1/20 s fill another half second, so none of the fast frames count any longer.
    run_frames(10, 1.0f / 20.0f);
    EXPECT_EQ(rl::GetFPS(), 20);
}

TEST_F(HeadlessBackend, BeginDrawingEndsACameraLeftOpen) {
    rl::InitWindow(1280, 720, "Vandrel game");
    // Opened outside a frame and deliberately never closed with EndMode2D.
    rl::BeginMode2D(rl::Camera2D{.offset = {640, 360}, .target = {0, 0}, .rotation = 0, .zoom = 4});
    rl::BeginDrawing();
    rl::DrawText("screen", 5, 25, 20, {230, 41, 55, 255});
    // Only the text is left: BeginDrawing drops the entry of the camera and adds none for ending
    // it.
    ASSERT_EQ(rl::headless::draw_calls().size(), 1u);
    EXPECT_FALSE(rl::headless::draw_calls()[0].in_mode_2d);
}

TEST_F(HeadlessBackend, ANullTextDrawsNothing) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::BeginDrawing();
    rl::DrawText(nullptr, 5, 25, 20, {230, 41, 55, 255});
    // A null text must neither be read nor leave an entry with an empty text.
    EXPECT_TRUE(rl::headless::draw_calls().empty());
}

TEST_F(HeadlessTextures, AReleasedTextureDrawsNothingAndItsIdIsNotReused) {
    const std::string path = write_png(dir_, 416, 48);
    rl::Texture2D first = rl::LoadTexture(path.c_str());
    ASSERT_NE(first.id, 0u);
    // Texture2D is passed by value, so first keeps its id and size after the release. Only the
    // backend knows that the id is dead.
    rl::UnloadTexture(first);
    rl::UnloadTexture(first); // twice is harmless
    rl::Texture2D second = rl::LoadTexture(path.c_str());
    EXPECT_NE(second.id, 0u);
    // The same file gets a new id. If ids were reused, an old copy such as first would draw the
    // new texture without anyone noticing.
    EXPECT_NE(second.id, first.id);

    rl::BeginDrawing();
    rl::DrawTextureRec(first, {0, 0, 16, 16}, {0, 0}, {255, 255, 255, 255});
    // The size is plausible and only the id was never handed out, so the id has to be looked up;
    // checking for a nonzero one is not enough.
    rl::DrawTextureRec(rl::Texture2D{.id = 99, .width = 416, .height = 48}, {0, 0, 16, 16}, {0, 0}, {});
    EXPECT_TRUE(rl::headless::draw_calls().empty()) << "a released or never loaded texture";
    rl::DrawTextureRec(second, {0, 0, 16, 16}, {0, 0}, {255, 255, 255, 255});
    EXPECT_EQ(rl::headless::draw_calls().size(), 1u);
}

// A named change to the bytes of a good PNG file. apply edits the string in place.
struct Damage {
    const char *name;
    std::function<void(std::string &)> apply;
};

class HeadlessDamagedPng : public HeadlessTextures, public testing::WithParamInterface<Damage> {};

// What SDL_image refuses to decode must not load here either, though no pixel is read.
TEST_P(HeadlessDamagedPng, GivesTheEmptyTextureAndAWarning) {
    std::string bytes = read_bytes(write_png(dir_, 416, 48));
    // The damages cut at 33 bytes, index up to 17 and count back 20 from the end, so the file must
    // be long enough for these to be different places.
    ASSERT_GT(bytes.size(), 60u);
    GetParam().apply(bytes);
    // Written under a name that TearDown removes, and closed at the end of the statement before
    // the load.
    std::ofstream(dir_ + "/not.png", std::ios::binary) << bytes;
    testing::internal::CaptureStdout();
    rl::Texture2D texture = rl::LoadTexture((dir_ + "/not.png").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(texture.id, 0u);
    EXPECT_NE(out.find("WARNING"), std::string::npos);
    EXPECT_NE(out.find("not.png"), std::string::npos) << "the warning names the file: " << out;
}

// The PNG format explains the numbers. The signature takes 8 bytes and the header chunk 25, so 33
// keeps just these two. The end chunk is the last 12 bytes, so cutting 12 removes only it, and 20
// from the end lies in the chunk before. Byte 17 belongs to the width: flipping its lowest bit
// makes 416 into 65952, and the chunk's checksum no longer matches.
INSTANTIATE_TEST_SUITE_P(Damages, HeadlessDamagedPng,
                         testing::Values(Damage{"Empty", [](std::string &b) { b.clear(); }},
                                         Damage{"SignatureOnly", [](std::string &b) { b.resize(8); }},
                                         Damage{"HeaderOnly", [](std::string &b) { b.resize(33); }},
                                         Damage{"CutInTheImageData", [](std::string &b) { b.resize(b.size() - 20); }},
                                         Damage{"NoEnd", [](std::string &b) { b.resize(b.size() - 12); }},
                                         Damage{"ImageDataByteChanged",
                                                [](std::string &b) { b[b.size() - 20] ^= 0x40; }},
                                         Damage{"HeaderByteChanged", [](std::string &b) { b[17] ^= 0x01; }},
                                         Damage{"NoPngSignature", [](std::string &b) { b[1] = 'X'; }}),
                         [](const testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

} // namespace
