// The headless platform backend's contract, on which every frame-driven test of the game
// relies: input as set per frame, one-shot resize, recorded drawing with its camera, and
// textures read from real PNG headers.
#include "platform/headless.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using rl::headless::DrawCall;
using rl::headless::DrawKind;

// Exercises the headless backend through its public calls: a test sets input or window state, runs
// the same rl functions a frame would, then reads back the results or the recorded draw calls.
// That state is shared by the whole process, so both fixtures reset it before and after each test
// and no test depends on another's leftovers. The texture fixture adds a scratch directory, where
// small files are written for the loader to read. Draw records stay readable during a frame and
// after it ends, until a new frame, a clear or a reset drops them.
class HeadlessBackend : public testing::Test {
  protected:
    void SetUp() override { rl::headless::reset(); }
    void TearDown() override { rl::headless::reset(); }
};

TEST_F(HeadlessBackend, PressedKeysAreAlsoDownAndHeldKeysAreNotPressed) {
    // The first list holds keys kept down, the second keys that went down this frame. KEY_UP is
    // given only as pressed, yet must also read as down.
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
    // With no third argument the frame time is 1/60 s again; the 0.02 from the earlier call does
    // not carry over.
    rl::headless::set_input(held, {});
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_UP));
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_W));
    EXPECT_FLOAT_EQ(rl::GetFrameTime(), 1.0f / 60.0f);
}

TEST_F(HeadlessBackend, ResizeIsReportedOnceWithTheNewSize) {
    rl::InitWindow(1280, 720, "Vandrel game");
    EXPECT_TRUE(rl::IsWindowReady());
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_EQ(rl::GetScreenWidth(), 1280);
    EXPECT_EQ(rl::GetScreenHeight(), 720);

    rl::headless::resize_window(800, 600);
    EXPECT_EQ(rl::GetScreenWidth(), 800);
    EXPECT_EQ(rl::GetScreenHeight(), 600);
    // Asking consumes the resize flag, so the second query is already false. Code that needs the
    // answer twice in a frame must keep it in a variable.
    EXPECT_TRUE(rl::IsWindowResized());
    EXPECT_FALSE(rl::IsWindowResized());
}

TEST_F(HeadlessBackend, CloseComesFromTheCloseButtonOrEscape) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::headless::set_input({rl::KEY_D}, {});
    EXPECT_FALSE(rl::WindowShouldClose());
    // Escape counts through the pressed list, and the next empty input withdraws it. The close
    // request further down works with no key set at all.
    rl::headless::set_input({}, {rl::KEY_ESCAPE});
    EXPECT_TRUE(rl::WindowShouldClose());
    rl::headless::set_input({}, {});
    EXPECT_FALSE(rl::WindowShouldClose());
    rl::headless::request_close();
    EXPECT_TRUE(rl::WindowShouldClose());
}

TEST_F(HeadlessBackend, ResetForgetsWindowInputDrawingAndFrames) {
    rl::InitWindow(640, 480, "x");
    rl::headless::set_input({rl::KEY_D}, {rl::KEY_ONE});
    rl::headless::request_close();
    rl::BeginDrawing();
    rl::DrawText("hello", 1, 2, 10, {1, 2, 3, 4});
    rl::EndDrawing();

    rl::headless::reset();
    EXPECT_FALSE(rl::IsWindowReady());
    EXPECT_FALSE(rl::WindowShouldClose());
    EXPECT_FALSE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_ONE));
    EXPECT_TRUE(rl::headless::draw_calls().empty());
    EXPECT_EQ(rl::headless::frames_presented(), 0);
    // The size falls back to the 1280 by 720 default, not the 640 by 480 this test opened, even
    // though no window is ready.
    EXPECT_EQ(rl::GetScreenWidth(), 1280);
    EXPECT_EQ(rl::GetScreenHeight(), 720);
}

// A PNG that holds nothing but its signature and header: the backend reads no more.
std::string write_png_header(const std::string &dir, int width, int height) {
    // The array is 33 bytes: 8 of signature, 4 of chunk length, 4 of chunk type, 13 of header data
    // and 4 of checksum. The checksum is left at zero, so these tests rely on the loader not
    // verifying it. Each cast keeps the low 8 bits, which makes the size big-endian: a width of
    // 416 becomes 0, 0, 1, 160.
    const unsigned char header[] = {0x89,
                                    'P',
                                    'N',
                                    'G',
                                    '\r',
                                    '\n',
                                    0x1a,
                                    '\n',
                                    0,
                                    0,
                                    0,
                                    13,
                                    'I',
                                    'H',
                                    'D',
                                    'R',
                                    static_cast<unsigned char>(width >> 24),
                                    static_cast<unsigned char>(width >> 16),
                                    static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(width),
                                    static_cast<unsigned char>(height >> 24),
                                    static_cast<unsigned char>(height >> 16),
                                    static_cast<unsigned char>(height >> 8),
                                    static_cast<unsigned char>(height),
                                    8,
                                    6,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
    std::string path = dir + "/sheet.png";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the caller gets the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(header), sizeof header);
    return path;
}

class HeadlessTextures : public HeadlessBackend {
  protected:
    void SetUp() override {
        HeadlessBackend::SetUp();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vandrel-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // rmdir only removes an empty directory, so the files go first. Removing one that a test
        // never made just fails quietly; a test that writes another name must add it here.
        std::remove((dir_ + "/sheet.png").c_str());
        std::remove((dir_ + "/not.png").c_str());
        rmdir(dir_.c_str());
        HeadlessBackend::TearDown();
    }
    std::string dir_;
};

TEST_F(HeadlessTextures, PngSizeComesFromItsHeader) {
    rl::Texture2D texture = rl::LoadTexture(write_png_header(dir_, 416, 48).c_str());
    EXPECT_NE(texture.id, 0u);
    EXPECT_EQ(texture.width, 416);
    EXPECT_EQ(texture.height, 48);
}

TEST_F(HeadlessTextures, MissingOrNonPngFileGivesTheEmptyTextureAndAWarning) {
    std::ofstream(dir_ + "/not.png") << "GIF89a, not a PNG at all";
    // Three ways to fail: no such file, a file with the wrong signature, and a directory in place
    // of a file.
    for (const std::string &path : {dir_ + "/missing.png", dir_ + "/not.png", dir_}) {
        testing::internal::CaptureStdout();
        rl::Texture2D texture = rl::LoadTexture(path.c_str());
        // Capture ends before the checks, so their failure messages are not swallowed, and
        // restarting it for each path means each must give its own warning.
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(texture.id, 0u) << path;
        EXPECT_NE(out.find("WARNING"), std::string::npos) << path;
    }
}

TEST_F(HeadlessTextures, EmptyTextureDrawsNothing) {
    rl::Texture2D sheet = rl::LoadTexture(write_png_header(dir_, 416, 48).c_str());
    // Without a real id the second draw below would be skipped as well, and the test could not
    // tell the two cases apart.
    ASSERT_NE(sheet.id, 0u);
    rl::BeginDrawing();
    rl::DrawTextureRec(rl::Texture2D{}, {0, 0, 16, 16}, {0, 0}, {255, 255, 255, 255});
    EXPECT_TRUE(rl::headless::draw_calls().empty());
    rl::DrawTextureRec(sheet, {16, 0, 16, 16}, {32, 48}, {5, 10, 70, 255});
    ASSERT_EQ(rl::headless::draw_calls().size(), 1u);
    EXPECT_EQ(rl::headless::draw_calls()[0].texture_id, sheet.id);
}

TEST_F(HeadlessBackend, DrawingIsRecordedInOrderWithTheActiveCamera) {
    rl::InitWindow(1280, 720, "Vandrel game");
    rl::Texture2D sheet{.id = 7, .width = 416, .height = 48};
    // The offset is the middle of the 1280 by 720 window, and the target is the middle of the
    // 16-pixel sprite drawn at 160: 160 + 8 = 168.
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
    rl::EndDrawing();

    const std::vector<DrawCall> &calls = rl::headless::draw_calls();
    const DrawKind expected[] = {DrawKind::CLEAR,       DrawKind::BEGIN_MODE_2D, DrawKind::TEXTURE_REC,
                                 DrawKind::END_MODE_2D, DrawKind::TEXTURE_REC,   DrawKind::FPS,
                                 DrawKind::TEXT};
    // Stops the test on a wrong count, which keeps the fixed indexes below in range.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].kind, expected[i]) << "call " << i;

    const DrawCall &player = calls[2];
    EXPECT_TRUE(player.in_mode_2d);
    EXPECT_EQ(player.camera.target.x, 168);
    EXPECT_EQ(player.camera.offset.y, 360);
    EXPECT_EQ(player.camera.zoom, 4);
    // Positions are recorded as passed, without the camera applied; on screen this x would be (160
    // - 168) * 4 + 640 = 608.
    EXPECT_EQ(player.position.x, 160);
    EXPECT_EQ(player.source.x, 400);
    EXPECT_EQ(player.color.g, 100);

    const DrawCall &screen_sprite = calls[4];
    EXPECT_FALSE(screen_sprite.in_mode_2d);
    EXPECT_EQ(screen_sprite.position.y, 2);

    // DrawFPS was given only a position; the text, colour and size come from the backend, and the
    // fixed text keeps the record repeatable.
    EXPECT_EQ(calls[5].text, "60 FPS");
    EXPECT_EQ(calls[5].color.g, 158);
    EXPECT_EQ(calls[5].font_size, 20);
    EXPECT_EQ(calls[6].text, "POS");
    EXPECT_EQ(calls[6].position.y, 25);
    EXPECT_EQ(rl::headless::frames_presented(), 1);
}

TEST_F(HeadlessBackend, DrawingOutsideAFrameIsRecordedToo) {
    rl::DrawText("direct", 3, 4, 20, {1, 1, 1, 255});
    ASSERT_EQ(rl::headless::draw_calls().size(), 1u);
    EXPECT_EQ(rl::headless::draw_calls()[0].text, "direct");
    rl::headless::clear_draw_calls();
    EXPECT_TRUE(rl::headless::draw_calls().empty());
}

} // namespace
