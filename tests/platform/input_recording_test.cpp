// Recorded input: every record comes back bit for bit, a still frame costs a byte and a run of
// equal frames a byte for up to 64, damaged bytes are refused with a reason, and a replay
// hands the game exactly the recorded records, whatever the window does meanwhile.
#include "platform/headless.h"
#include "platform/input_recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using rl::FrameInput;
using rl::recording::decode_frame_input;
using rl::recording::encode_frame_input;
using rl::recording::InputDecoder;
using rl::recording::InputEncoder;

uint32_t bits_of(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool same_bits(const FrameInput &a, const FrameInput &b) {
    return a.keys_held == b.keys_held && a.keys_pressed == b.keys_pressed && a.screen_width == b.screen_width &&
           a.screen_height == b.screen_height && a.resized == b.resized && a.close_requested == b.close_requested &&
           bits_of(a.frame_time) == bits_of(b.frame_time);
}

FrameInput make_input(std::vector<int> held, std::vector<int> pressed, float frame_time, int width = 1280,
                      int height = 720) {
    FrameInput input;
    for (int key : held) input.keys_held[key] = true;
    for (int key : pressed) input.keys_pressed[key] = true;
    input.frame_time = frame_time;
    input.screen_width = width;
    input.screen_height = height;
    return input;
}

std::string encode_all(const std::vector<FrameInput> &inputs) {
    InputEncoder encoder;
    std::string out;
    for (const FrameInput &input : inputs) encode_frame_input(encoder, input, out);
    return out;
}

std::vector<FrameInput> decode_all(const std::string &records, std::string &problem) {
    InputDecoder decoder;
    std::vector<FrameInput> inputs;
    while (!rl::recording::decoded_all(decoder, records)) {
        FrameInput input;
        problem = decode_frame_input(decoder, records, input);
        if (!problem.empty()) break;
        inputs.push_back(input);
    }
    return inputs;
}

TEST(InputRecording, EveryRecordComesBackBitForBit) {
    FrameInput resized = make_input({rl::KEY_D}, {}, rl::frame_time_from_microseconds(16702), 1001, 600);
    resized.resized = true;
    FrameInput closing = make_input({}, {rl::KEY_ESCAPE}, 0.1f);
    closing.close_requested = true;
    const std::vector<FrameInput> inputs = {
        make_input({}, {}, 0.0f),
        make_input({rl::KEY_D}, {rl::KEY_D}, rl::frame_time_from_microseconds(16667)),
        make_input({rl::KEY_D}, {}, rl::frame_time_from_microseconds(16650)), // a still frame
        make_input({rl::KEY_D}, {}, rl::frame_time_from_microseconds(16650)), // and again
        resized,
        make_input({rl::KEY_D, rl::KEY_W, rl::KEY_LEFT_ALT}, {rl::KEY_UP, rl::KEY_F11, rl::KEY_SPACE}, 1.0f / 60.0f,
                   1001, 600), // not whole microseconds: its own four bytes
        make_input({}, {}, -0.0f + 2.5f, 0, 0),
        make_input({rl::KEY_RIGHT_ALT}, {rl::KEY_ENTER}, rl::frame_time_from_microseconds(3600000000ll)),
        closing,
    };
    std::string problem;
    const std::vector<FrameInput> decoded = decode_all(encode_all(inputs), problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(decoded.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(same_bits(decoded[i], inputs[i])) << "record " << i;
}

TEST(InputRecording, AStillFrameCostsAByteAndARunOfEqualFramesOneByteForSixtyFour) {
    const FrameInput walking = make_input({rl::KEY_D}, {}, rl::frame_time_from_microseconds(16667));
    InputEncoder encoder;
    std::string out;
    encode_frame_input(encoder, walking, out);
    const size_t first = out.size();
    // Frame times within 64 microseconds of 1/60 s: one byte each.
    for (int jitter : {-64, -3, 0, 5, 63}) {
        encode_frame_input(encoder, make_input({rl::KEY_D}, {}, rl::frame_time_from_microseconds(16667 + jitter)), out);
    }
    EXPECT_EQ(out.size(), first + 5);

    // The same record 64 times more: one byte; the 65th starts another.
    const size_t before_run = out.size();
    for (int i = 0; i < 64; ++i) encode_frame_input(encoder, encoder.previous, out);
    EXPECT_EQ(out.size(), before_run + 1);
    encode_frame_input(encoder, encoder.previous, out);
    EXPECT_EQ(out.size(), before_run + 2);

    // Bytes taken out between records: the next run starts in the new bytes.
    std::string taken;
    taken.swap(out);
    encode_frame_input(encoder, encoder.previous, out);
    EXPECT_EQ(out.size(), 1u);
    std::string problem;
    EXPECT_EQ(decode_all(taken + out, problem).size(), 1u + 5u + 65u + 1u);
    EXPECT_EQ(problem, "");
}

struct DamagedCase {
    const char *name;
    std::string bytes;
    const char *reason;
};

TEST(InputRecording, DamagedRecordsAreRefusedWithAReason) {
    const std::string own = "\xC0";
    const DamagedCase cases[] = {
        {"no record", "", "no input records"},
        {"unknown kind", "\xC1", "unknown kind of record"},
        {"mask cut short", own + "\x80", "cut short"},
        {"a field that is not there", own + std::string("\x80\x01", 2), "fields that a record does not have"},
        {"nothing changed", own + std::string("\x00", 1), "changes nothing"},
        {"key count cut short", own + "\x01", "cut short"},
        {"more keys than there are", own + "\x01\x81\x04", "more keys change"},
        {"key code beyond the last", own + "\x01\x01\x80\x04", "beyond the last"},
        {"a key the layer does not know", own + std::string("\x01\x01\x01", 3), "key code 1 is no key"},
        {"a window too wide", own + "\x04\x80\x80\x08", "window of 65536 x 0"},
        {"a negative size", own + "\x08\x01", "window of 0 x -1"},
        {"a negative frame time", own + std::string("\x40\x01\x00\x00\x80\xBF", 6), "frame time of -1"},
        {"a frame time that is no number", own + std::string("\x40\x01\x00\x00\xC0\x7F", 6), "frame time of nan"},
        {"a float cut short", own + std::string("\x40\x01\x00\x00", 4), "cut short"},
        {"an unknown kind of float", own + "\x40\x03", "unknown kind of number"},
        {"a varint of more than 64 bits", own + "\x04\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02", "cut short"},
    };
    for (const DamagedCase &c : cases) {
        size_t count = 99;
        const std::string problem = rl::CheckRecordedInput(c.bytes, count);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
        EXPECT_EQ(count, 0u) << c.name;
    }
    size_t count = 0;
    EXPECT_EQ(rl::CheckRecordedInput(encode_all({make_input({}, {}, 0.5f)}) + "\xC1", count),
              "input record 1: an unknown kind of record (byte 193)");
}

class InputReplay : public testing::Test {
  protected:
    void SetUp() override { rl::headless::reset(); }
    void TearDown() override { rl::headless::reset(); }
};

struct Seen {
    bool d_down = false;
    bool up_pressed = false;
    bool resized = false;
    int width = 0;
    float frame_time = 0.0f;
    bool should_close = false;
};

Seen look() {
    return {rl::IsKeyDown(rl::KEY_D), rl::IsKeyPressed(rl::KEY_UP), rl::IsWindowResized(),
            rl::GetScreenWidth(),     rl::GetFrameTime(),           rl::WindowShouldClose()};
}

bool operator==(const Seen &a, const Seen &b) {
    return a.d_down == b.d_down && a.up_pressed == b.up_pressed && a.resized == b.resized && a.width == b.width &&
           bits_of(a.frame_time) == bits_of(b.frame_time) && a.should_close == b.should_close;
}

TEST_F(InputReplay, TheGameSeesExactlyWhatWasRecorded) {
    std::string records;
    rl::RecordInput(&records);
    rl::InitWindow(1280, 720, "x");
    std::vector<Seen> recorded;
    recorded.push_back(look());
    const auto frame = [&](auto poll) {
        rl::EndDrawing();
        poll();
        recorded.push_back(look());
    };
    frame([] { rl::headless::set_input({rl::KEY_D}, {rl::KEY_D}, 0.02f); });
    frame([] { rl::headless::set_input({rl::KEY_D}, {rl::KEY_UP}, 1.0f / 60.0f); });
    frame([] { rl::headless::resize_window(1001, 600); });
    frame([] {});
    frame([] {
        rl::headless::set_input({}, {}, 0.25f);
        rl::headless::request_close();
    });
    rl::RecordInput(nullptr);
    size_t count = 0;
    ASSERT_EQ(rl::CheckRecordedInput(records, count), "");
    EXPECT_EQ(count, recorded.size());

    rl::headless::reset();
    rl::ReplayInput(records);
    rl::InitWindow(640, 480, "x");
    std::vector<Seen> replayed;
    replayed.push_back(look());
    for (size_t i = 1; i < recorded.size(); ++i) {
        rl::EndDrawing();
        // The window's own input changes nothing the game sees.
        rl::headless::set_input({rl::KEY_A}, {rl::KEY_SPACE}, 0.5f);
        replayed.push_back(look());
    }
    EXPECT_TRUE(rl::IsReplayFinished());
    ASSERT_EQ(replayed.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) EXPECT_TRUE(replayed[i] == recorded[i]) << "frame " << i;
}

TEST_F(InputReplay, TheWindowsResizeComesOnlyAsRecordedAndItsCloseButtonStillEndsTheGame) {
    std::string records;
    rl::RecordInput(&records);
    rl::InitWindow(1280, 720, "x");
    for (int i = 0; i < 10; ++i) rl::EndDrawing();
    rl::RecordInput(nullptr);

    rl::headless::reset();
    rl::ReplayInput(records);
    rl::InitWindow(1280, 720, "x");
    rl::EndDrawing();
    rl::ToggleBorderlessWindowed();
    EXPECT_TRUE(rl::IsWindowState(rl::FLAG_BORDERLESS_WINDOWED_MODE));
    EXPECT_FALSE(rl::IsWindowResized());
    rl::EndDrawing();
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_FALSE(rl::WindowShouldClose());
    // The close button: for the frame in progress, as ever.
    rl::headless::request_close();
    EXPECT_TRUE(rl::WindowShouldClose());
    rl::EndDrawing();
    EXPECT_FALSE(rl::WindowShouldClose());
    EXPECT_FALSE(rl::IsReplayFinished());
}

TEST_F(InputReplay, AfterTheLastRecordTheGameIsAskedToClose) {
    std::string records;
    rl::RecordInput(&records);
    rl::InitWindow(1280, 720, "x");
    rl::headless::set_input({rl::KEY_D}, {rl::KEY_UP}, 0.02f);
    rl::EndDrawing();
    rl::headless::set_input({rl::KEY_D}, {}, 0.02f);
    rl::RecordInput(nullptr);

    rl::headless::reset();
    rl::ReplayInput(records);
    rl::InitWindow(1280, 720, "x");
    EXPECT_FALSE(rl::WindowShouldClose());
    rl::EndDrawing();
    EXPECT_TRUE(rl::IsReplayFinished());
    EXPECT_FALSE(rl::WindowShouldClose());
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
    rl::EndDrawing();
    EXPECT_TRUE(rl::WindowShouldClose());
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_UP));
}

} // namespace
