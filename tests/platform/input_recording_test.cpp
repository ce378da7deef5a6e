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

// The bits are copied out because == on floats would not do here: 0.0f equals -0.0f although their
// bits differ, and a NaN does not even equal itself.
uint32_t bits_of(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The loop bound comes from a.axes, and b's axes are indexed with it. All the axes are compared by
// bits, so a decoder that lost the sign of a zero would be noticed.
bool same_bits(const rl::GamepadInput &a, const rl::GamepadInput &b) {
    bool axes = true;
    for (size_t i = 0; i < a.axes.size(); ++i) axes = axes && bits_of(a.axes[i]) == bits_of(b.axes[i]);
    return a.available == b.available && a.buttons_held == b.buttons_held && a.buttons_pressed == b.buttons_pressed &&
           axes;
}

// This decides what "comes back" means in the round-trip test. A field added to FrameInput needs a
// term here as well, or a codec that drops it would still pass.
bool same_bits(const FrameInput &a, const FrameInput &b) {
    bool gamepads = true;
    for (size_t i = 0; i < a.gamepads.size(); ++i) gamepads = gamepads && same_bits(a.gamepads[i], b.gamepads[i]);
    return a.keys_held == b.keys_held && a.keys_pressed == b.keys_pressed &&
           bits_of(a.mouse_wheel.x) == bits_of(b.mouse_wheel.x) &&
           bits_of(a.mouse_wheel.y) == bits_of(b.mouse_wheel.y) && gamepads && a.screen_width == b.screen_width &&
           a.screen_height == b.screen_height && a.resized == b.resized && a.close_requested == b.close_requested &&
           bits_of(a.frame_time) == bits_of(b.frame_time);
}

// Key codes index the key arrays directly. Held and pressed are set independently, so a key in
// only one list makes a record with just that half, such as the Escape press further down that is
// never held. Everything not passed in keeps its default; resized, close_requested, the wheel and
// the gamepads have to be set by the caller.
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

// One encoder has to serve the whole sequence, since a record is written as its difference from
// the one before. A fresh encoder for each input would lose that and could never form a run.
std::string encode_all(const std::vector<FrameInput> &inputs) {
    InputEncoder encoder;
    std::string out;
    for (const FrameInput &input : inputs) encode_frame_input(encoder, input, out);
    return out;
}

// Gives back the records decoded before the first problem, and leaves the reason in `problem`.
// With no records at all the loop never runs and `problem` stays as the caller passed it. The full
// string is handed over on every call because the decoder keeps its own place in it.
std::vector<FrameInput> decode_all(const std::string &records, std::string &problem) {
    InputDecoder decoder;
    std::vector<FrameInput> inputs;
    // The end is asked of the decoder and not judged by the bytes used up, because one byte can
    // stand for up to 64 equal records and some of them may still be owed after it was read.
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
    // A gamepad with a button, a stick a little off and a trigger pressed, and a wheel turned.
    FrameInput with_gamepad = make_input({}, {}, rl::frame_time_from_microseconds(16670));
    with_gamepad.gamepads[1].available = true;
    with_gamepad.gamepads[1].buttons_held[rl::GAMEPAD_BUTTON_RIGHT_FACE_DOWN] = true;
    with_gamepad.gamepads[1].buttons_pressed[rl::GAMEPAD_BUTTON_RIGHT_FACE_DOWN] = true;
    with_gamepad.gamepads[1].axes[rl::GAMEPAD_AXIS_LEFT_X] = -0.25f;
    with_gamepad.gamepads[1].axes[rl::GAMEPAD_AXIS_RIGHT_TRIGGER] = 0.731f;
    with_gamepad.mouse_wheel = {0.0f, -2.0f};
    FrameInput closing = make_input({}, {rl::KEY_ESCAPE}, 0.1f);
    closing.close_requested = true;
    // The order matters, as each record is coded against its neighbour above. The list therefore
    // also takes changes back: D is released, the size falls to 0 x 0 and returns to 1280 x 720,
    // and between the last gamepad record and `closing` the button, both axes and the wheel go
    // back to their defaults.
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
        with_gamepad,
        with_gamepad, // again: a run
        closing,
    };
    std::string problem;
    const std::vector<FrameInput> decoded = decode_all(encode_all(inputs), problem);
    // Asserted before the sizes, so that a refused record shows its reason instead of a bare count
    // mismatch; the size check in turn keeps the loop below within both vectors.
    ASSERT_EQ(problem, "");
    ASSERT_EQ(decoded.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(same_bits(decoded[i], inputs[i])) << "record " << i;
}

// Counts bytes by the growth of `out`, then decodes everything to show that the short forms lose
// no records.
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
    // encoder.previous is the record just written, so passing it back gives an exact repeat. The
    // call hands the encoder a reference to its own member, which therefore has to stay usable as
    // the input while the encoder is updated. The byte count stays put after the first repeat, so
    // the later ones are counted in the byte already at the end of `out`.
    for (int i = 0; i < 64; ++i) encode_frame_input(encoder, encoder.previous, out);
    EXPECT_EQ(out.size(), before_run + 1);
    encode_frame_input(encoder, encoder.previous, out);
    EXPECT_EQ(out.size(), before_run + 2);

    // Bytes taken out between records: the next run starts in the new bytes.
    std::string taken;
    // At this point the last byte holds a run of one and has room for more. Once the bytes are
    // swapped away that byte can no longer be extended, so the encoder must open a new one in the
    // empty string.
    taken.swap(out);
    encode_frame_input(encoder, encoder.previous, out);
    EXPECT_EQ(out.size(), 1u);
    std::string problem;
    // The sum is the first record, the five still frames, the 65 repeats (64 in one byte and one
    // in the next) and the repeat written after the swap: 72 records. Joining the two pieces must
    // decode as if they had never been parted.
    EXPECT_EQ(decode_all(taken + out, problem).size(), 1u + 5u + 65u + 1u);
    EXPECT_EQ(problem, "");
}

// The bytes are a std::string because several cases contain zero bytes, which need an explicit
// length to survive. `reason` is only a part of the expected message.
struct DamagedCase {
    const char *name;
    std::string bytes;
    const char *reason;
};

TEST(InputRecording, DamagedRecordsAreRefusedWithAReason) {
    // Starts the cases that are meant to get past the check of the record's kind, so that the
    // fault in the fields behind it is what gets reported.
    const std::string own = "\xC0";
    // The fields' bits in a record's mask: keys held 0x01, pressed 0x02, wheel 0x04, gamepads
    // 0x08, width 0x10, height 0x20, resized 0x40, close 0x80, frame time 0x100.
    const DamagedCase cases[] = {
        {"no record", "", "no input records"},
        {"unknown kind", "\xC1", "unknown kind of record"},
        {"mask cut short", own + "\x80", "cut short"},
        {"a field that is not there", own + std::string("\x80\x04", 2), "parts that a record does not have"},
        {"nothing changed", own + std::string("\x00", 1), "changes nothing"},
        {"a gamepad that changes nothing", own + std::string("\x08\x00", 2), "changes nothing"},
        {"a fifth gamepad", own + std::string("\x08\x10", 2), "parts that a record does not have"},
        {"key count cut short", own + "\x01", "cut short"},
        {"more keys than there are", own + "\x01\x81\x04", "more keys or buttons change"},
        {"key code beyond the last", own + "\x01\x01\x80\x04", "beyond the last"},
        {"a button beyond the last", own + "\x08\x01\x02\x01\x12", "beyond the last"},
        {"a key the layer does not know", own + std::string("\x01\x01\x01", 3), "key code 1 is no key"},
        {"a window too wide", own + "\x10\x80\x80\x08", "window of 65536 x 0"},
        {"a negative size", own + "\x20\x01", "window of 0 x -1"},
        {"a negative frame time", own + std::string("\x80\x02\x01\x00\x00\x80\xBF", 7), "frame time of -1"},
        {"a frame time that is no number", own + std::string("\x80\x02\x01\x00\x00\xC0\x7F", 7), "frame time of nan"},
        {"a wheel that is no number", own + std::string("\x04\x01\x01\x00\x00\xC0\x7F", 7), "mouse wheel"},
        {"an axis beyond its end", own + std::string("\x08\x01\x08\x01\x01\x00\x00\x00\x40", 9), "a gamepad axis at 2"},
        {"a float cut short", own + std::string("\x80\x02\x01\x00\x00", 5), "cut short"},
        {"an unknown kind of float", own + "\x80\x02\x03", "unknown kind of number"},
        {"a varint of more than 64 bits", own + "\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02", "cut short"},
    };
    for (const DamagedCase &c : cases) {
        // Starts at 99 so that the zero expected below proves the check wrote the count, even for
        // a refusal at the very first record.
        size_t count = 99;
        const std::string problem = rl::CheckRecordedInput(c.bytes, count);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
        EXPECT_EQ(count, 0u) << c.name;
    }
    size_t count = 0;
    // Records are numbered from 0 in the message: one good record comes first, so the bad byte,
    // 0xC1 or 193, belongs to record 1.
    EXPECT_EQ(rl::CheckRecordedInput(encode_all({make_input({}, {}, 0.5f)}) + "\xC1", count),
              "input record 1: an unknown kind of record (byte 193)");
}

// Recording, replay and the headless window are state shared by the whole process, so each test
// starts from a reset and leaves one behind for whatever runs next.
class InputReplay : public testing::Test {
  protected:
    void SetUp() override { rl::headless::reset(); }
    void TearDown() override { rl::headless::reset(); }
};

// One frame as the game can see it through the public calls. It samples one or two values of each
// kind of input, not the whole record.
struct Seen {
    bool d_down = false;
    bool up_pressed = false;
    bool resized = false;
    int width = 0;
    float frame_time = 0.0f;
    bool should_close = false;
    bool gamepad_button = false;
    float wheel = 0.0f;
};

// The values are matched to Seen's fields by position, so a field added or moved there must be
// added or moved here too. Gamepad 2 is the one the replay test presses a button on.
Seen look() {
    return {rl::IsKeyDown(rl::KEY_D),
            rl::IsKeyPressed(rl::KEY_UP),
            rl::IsWindowResized(),
            rl::GetScreenWidth(),
            rl::GetFrameTime(),
            rl::WindowShouldClose(),
            rl::IsGamepadButtonDown(2, rl::GAMEPAD_BUTTON_RIGHT_FACE_UP),
            rl::GetMouseWheelMove()};
}

bool operator==(const Seen &a, const Seen &b) {
    return a.d_down == b.d_down && a.up_pressed == b.up_pressed && a.resized == b.resized && a.width == b.width &&
           bits_of(a.frame_time) == bits_of(b.frame_time) && a.should_close == b.should_close &&
           a.gamepad_button == b.gamepad_button && bits_of(a.wheel) == bits_of(b.wheel);
}

TEST_F(InputReplay, TheGameSeesExactlyWhatWasRecorded) {
    std::string records;
    size_t counted = 0;
    // Recording starts before the window opens, so that the first frame, which no EndDrawing
    // precedes, gets a record as well.
    rl::RecordInput(&records, &counted);
    rl::InitWindow(1280, 720, "x");
    std::vector<Seen> recorded;
    recorded.push_back(look());
    // EndDrawing closes the old frame first; the input set by `poll` then belongs to the new
    // frame, and look() reads it before the next EndDrawing replaces it.
    const auto frame = [&](auto poll) {
        rl::EndDrawing();
        poll();
        recorded.push_back(look());
    };
    frame([] { rl::headless::set_input({rl::KEY_D}, {rl::KEY_D}, 0.02f); });
    frame([] { rl::headless::set_input({rl::KEY_D}, {rl::KEY_UP}, 1.0f / 60.0f); });
    frame([] { rl::headless::resize_window(1001, 600); });
    frame([] {
        rl::FrameInput input;
        input.gamepads[2].available = true;
        input.gamepads[2].buttons_held[rl::GAMEPAD_BUTTON_RIGHT_FACE_UP] = true;
        input.mouse_wheel = {0.0f, 1.0f};
        input.frame_time = 0.015f;
        rl::headless::set_input(input);
    });
    // A frame in which nothing is set still has to get its record, or later frames would be
    // replayed one too early.
    frame([] {});
    frame([] {
        rl::headless::set_input({}, {}, 0.25f);
        rl::headless::request_close();
    });
    // Stops the recording while `records` and `counted` are still alive, and before they are read.
    // The frame in progress must be included: InitWindow and six calls of frame() make seven
    // looks, and seven records are expected.
    rl::RecordInput(nullptr);
    size_t count = 0;
    ASSERT_EQ(rl::CheckRecordedInput(records, count), "");
    EXPECT_EQ(count, recorded.size());
    EXPECT_EQ(counted, recorded.size()) << "the records counted as they were appended";

    rl::headless::reset();
    rl::ReplayInput(records);
    // Opened at 640 x 480 on purpose: the recording began at 1280, so the first width matches only
    // if it is taken from the record and not from the window.
    rl::InitWindow(640, 480, "x");
    std::vector<Seen> replayed;
    replayed.push_back(look());
    // Starts at 1 because InitWindow has already put record 0 in force; each EndDrawing moves on
    // by one.
    for (size_t i = 1; i < recorded.size(); ++i) {
        rl::EndDrawing();
        // The window's own input changes nothing the game sees.
        rl::headless::set_input({rl::KEY_A}, {rl::KEY_SPACE}, 0.5f);
        replayed.push_back(look());
    }
    // Finished means that the last record is in use, not that the game has gone past it.
    EXPECT_TRUE(rl::IsReplayFinished());
    ASSERT_EQ(replayed.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) EXPECT_TRUE(replayed[i] == recorded[i]) << "frame " << i;
}

TEST_F(InputReplay, TheWindowsResizeComesOnlyAsRecordedAndItsCloseButtonStillEndsTheGame) {
    std::string records;
    rl::RecordInput(&records);
    rl::InitWindow(1280, 720, "x");
    // Eleven records with the opening frame, more than the replay below uses up, so it cannot end
    // by running out.
    for (int i = 0; i < 10; ++i) rl::EndDrawing();
    rl::RecordInput(nullptr);

    rl::headless::reset();
    rl::ReplayInput(records);
    rl::InitWindow(1280, 720, "x");
    rl::EndDrawing();
    rl::ToggleBorderlessWindowed();
    EXPECT_TRUE(rl::IsWindowState(rl::FLAG_BORDERLESS_WINDOWED_MODE));
    // Checked in the frame of the toggle and again after the next EndDrawing, since a resize could
    // be reported in either.
    EXPECT_FALSE(rl::IsWindowResized());
    rl::EndDrawing();
    EXPECT_FALSE(rl::IsWindowResized());
    EXPECT_FALSE(rl::WindowShouldClose());
    // The close button: for the frame in progress, as ever.
    rl::headless::request_close();
    EXPECT_TRUE(rl::WindowShouldClose());
    rl::EndDrawing();
    EXPECT_FALSE(rl::WindowShouldClose());
    // The opening frame and three EndDrawing calls have used four of the eleven records, so the
    // close seen above came from the button alone.
    EXPECT_FALSE(rl::IsReplayFinished());
}

TEST_F(InputReplay, AfterTheLastRecordTheGameIsAskedToClose) {
    std::string records;
    rl::RecordInput(&records);
    rl::InitWindow(1280, 720, "x");
    rl::headless::set_input({rl::KEY_D}, {rl::KEY_UP}, 0.02f);
    rl::EndDrawing();
    rl::headless::set_input({rl::KEY_D}, {}, 0.02f);
    // The second frame is never ended with EndDrawing; stopping must still keep it, which gives
    // the two records the replay relies on.
    rl::RecordInput(nullptr);

    rl::headless::reset();
    rl::ReplayInput(records);
    rl::InitWindow(1280, 720, "x");
    EXPECT_FALSE(rl::WindowShouldClose());
    rl::EndDrawing();
    // The second and last record is now in force, and the game still gets to play this frame
    // before it is asked to close.
    EXPECT_TRUE(rl::IsReplayFinished());
    EXPECT_FALSE(rl::WindowShouldClose());
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
    rl::EndDrawing();
    EXPECT_TRUE(rl::WindowShouldClose());
    // Past the end the keys held in the last record stay down, so the game sees no release that
    // was never recorded.
    EXPECT_TRUE(rl::IsKeyDown(rl::KEY_D));
    EXPECT_FALSE(rl::IsKeyPressed(rl::KEY_UP));
}

} // namespace
