// Frames run the way the game loop runs them: through the shell's globals (world, player,
// overlays) on a fresh world in a directory of its own, with the headless platform reset to
// a 1280 x 720 window. Everything is put back after each test.
#pragma once

#include "platform/frame_input.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace test_support {

class ShellFrames : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // One frame as the loop runs it with this input; what it printed on standard output,
    // kept off the test's own output.
    static std::string run_frame_printing(const rl::FrameInput &input);

    TempDir dir_;
};

} // namespace test_support
