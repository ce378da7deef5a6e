// The fixture that gives each shell test a fresh world in the game's globals.
#include "tests/support/shell_frames.h"

#include "game/game.h"
#include "platform/headless.h"
#include "tests/support/chunk_store.h"

namespace test_support {

void ShellFrames::SetUp() {
    rl::headless::reset();
    rl::InitWindow(1280, 720, "Vandrel game");
    game::world = make_world_in(dir_.path);
    game::player = game::Player{};
    game::overlays = game::Overlays{};
}

void ShellFrames::TearDown() {
    game::world = game::World{};
    game::player = game::Player{};
    game::overlays = game::Overlays{};
    rl::headless::reset();
}

std::string ShellFrames::run_frame_printing(const rl::FrameInput &input) {
    rl::headless::set_input(input);
    ::testing::internal::CaptureStdout();
    game::run_frame();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace test_support
