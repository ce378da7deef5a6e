// Recorded games: a game played (here on scripted input) records itself beside its world and
// into --record's file, and its replay, in a scratch directory without the original world,
// does exactly what it did; a replay that does otherwise says where; a damaged or hostile
// recording is refused with its reason.
#include "base/byte_code.h"
#include "base/format.h"
#include "game/game.h"
#include "game/recording.h"
#include "game/replay.h"
#include "platform/headless.h"
#include "platform/input_recording.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace game {
namespace {

using rl::FrameInput;
using test_support::InTempDir;
using test_support::read_file_bytes;
using test_support::write_file_bytes;

// The input of a scripted game, one record a frame, as a window would have polled it.
struct Script {
    // Holds at least the idle frame that the constructor puts in, which encode() relies on when it
    // copies the last record.
    std::vector<FrameInput> records;

    Script() { records.push_back(make({}, {})); }

    // One frame of a 1280 x 720 window lasting 16667 microseconds, so 60 records make about a
    // second of play. The flags for held and pressed are independent: a key listed in held alone
    // is down without a new press.
    static FrameInput make(std::vector<int> held, std::vector<int> pressed) {
        FrameInput input;
        for (int key : held) input.keys_held[key] = true;
        for (int key : pressed) input.keys_pressed[key] = true;
        input.screen_width = 1280;
        input.screen_height = 720;
        input.frame_time = rl::frame_time_from_microseconds(16667);
        return input;
    }
    // The key counts as pressed in the first of the frames and merely as held in the rest. No
    // release frame is added: the key is let go because the next record does not list it. From the
    // start cell (10, 10), five frames of KEY_D on free ground end at (15, 10).
    Script &hold(int key, int frames) {
        for (int i = 0; i < frames; ++i)
            records.push_back(make({key}, i == 0 ? std::vector<int>{key} : std::vector<int>{}));
        return *this;
    }
    // Takes two records: the key goes down in the first and is up again in the second, so pressing
    // the same key twice in a row gives two separate presses.
    Script &press(int key) {
        records.push_back(make({key}, {key}));
        records.push_back(make({}, {}));
        return *this;
    }
    // This record alone carries the new size and the resized flag. Records added later come from
    // make() again, with 1280 x 720 and no flag.
    Script &resize(int width, int height) {
        FrameInput input = make({}, {});
        input.screen_width = width;
        input.screen_height = height;
        input.resized = true;
        records.push_back(input);
        return *this;
    }
    // One encoder takes the records in order, and each call starts with a new one, so encoding the
    // same script again begins from the same state. The result holds one record more than the
    // script: Script{} has 1 record and encodes to 2.
    std::string encode() const {
        rl::recording::InputEncoder encoder;
        std::string out;
        for (const FrameInput &input : records) encode_frame_input(encoder, input, out);
        // The game ends as the close button ends it, keeping whatever size it had.
        FrameInput closing = records.back();
        // The closing record is a copy of the last one, so a press or a resize left in it would
        // happen a second time.
        closing.keys_pressed.reset();
        closing.resized = false;
        closing.close_requested = true;
        encode_frame_input(encoder, closing, out);
        return out;
    }
};

// A walk across the chunk borders in every direction, with fellings, mode changes, the
// reports and a fullscreen size.
Script make_walk() {
    // The script comes to 165 records: the idle one, 145 of held keys (30 + 20 + 50 + 45), 18 for
    // the nine presses and 1 for the resize. That is 2.75 seconds of play, enough for a recording
    // with several blocks, which the test that cuts a recording needs.
    Script script;
    script.hold(rl::KEY_D, 30).press(rl::KEY_UP).press(rl::KEY_TWO).press(rl::KEY_RIGHT).press(rl::KEY_THREE);
    script.hold(rl::KEY_W, 20).press(rl::KEY_ONE).press(rl::KEY_LEFT).press(rl::KEY_SPACE);
    script.press(rl::KEY_F11).resize(1920, 1080).hold(rl::KEY_A, 50).hold(rl::KEY_S, 45).press(rl::KEY_DOWN);
    return script;
}

// Plays a game on the script's input, as `vandrel` with these options would.
int play_scripted(const Script &script, const GameOptions &options) {
    // The headless platform is reset before and after, since the games and replays of a test run
    // one after another in the same process.
    rl::headless::reset();
    rl::ReplayInput(script.encode());
    const int status = game::main(options);
    // The process would end here, and the world's lock with it.
    unlock_world(game::world);
    rl::headless::reset();
    return status;
}

// What a replay gave back: its status and all it printed to standard output.
struct Replayed {
    int status = 0;
    std::string line;
};

// Only standard output is captured here. A refusal gives its reason on standard error, so a test
// that wants to read it must capture that around this call.
Replayed replay(const std::string &path) {
    rl::headless::reset();
    testing::internal::CaptureStdout();
    const int status = replay_recording(path, true);
    Replayed replayed{status, testing::internal::GetCapturedStdout()};
    rl::headless::reset();
    return replayed;
}

// A recording that cannot be read fails the test but does not stop it, and the caller goes on with
// whatever was filled in. The file's bytes are gone when this returns, so a Recording must not
// refer to the buffer it was read from: callers look into its chunk files and events afterwards.
Recording read(const std::string &path) {
    const std::string bytes = read_file_bytes(path);
    Recording recording;
    EXPECT_EQ(read_recording({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, recording), "");
    return recording;
}

class RecordedGame : public ::testing::Test {
  protected:
    // The test runs inside this directory, which is why plain relative names such as "walk.vrec"
    // and "data/worlds" serve throughout. Every test gets a fixture of its own and so begins
    // without a world.
    InTempDir dir;
};

// Plays the walk once with a record path, compares the two recordings that came of it, then
// deletes the world and replays. The replay has to reach the recorded frame count, cell and digest
// from the recording alone.
TEST_F(RecordedGame, ItsHeadlessReplayDoesWhatTheGameDid) {
    GameOptions options;
    options.record_path = "walk.vrec";
    testing::internal::CaptureStdout();
    ASSERT_EQ(play_scripted(make_walk(), options), 0);
    const std::string printed = testing::internal::GetCapturedStdout();

    // The flight recorder kept the same game beside the world.
    const std::string recorded = read_file_bytes("walk.vrec");
    EXPECT_EQ(read_file_bytes("data/worlds/test_world/last-game.vrec"), recorded);
    const Recording recording = read("walk.vrec");
    EXPECT_TRUE(recording.finished);
    EXPECT_EQ(recording.world_name, "test_world");
    EXPECT_EQ(recording.seed, WORLD_SEED);
    // The closing record ends the game without counting as a frame: the walk has 165 script
    // records, 166 encoded ones, and an end of 165 frames.
    EXPECT_EQ(recording.end.frames + 1, make_walk().records.size() + 1);
    EXPECT_NE(printed.find("Searching for deserts"), std::string::npos);

    // The world is gone: the replay needs nothing but the recording.
    std::filesystem::remove_all("data");
    const Replayed replayed = replay("walk.vrec");
    EXPECT_EQ(replayed.status, 0) << replayed.line;
    // The expected line is put together from the recording's own end, so a replay that stops at
    // another frame or cell, or gets another digest, prints something else and fails here.
    EXPECT_EQ(replayed.line,
              make_replay_line("walk.vrec", ReplayOutcome{recording.end.frames, recording.end.cell,
                                                          recording.end.digest, true, true, "as recorded"}));
    EXPECT_FALSE(std::filesystem::exists("data"));
}

// Prepares a world by hand, plays on in it, and checks which of its chunk files the recording took
// along and in what form. The replay then has to find the planted tree again without the world.
TEST_F(RecordedGame, ItCarriesTheChangedChunkFilesItFound) {
    // A felled tree from an earlier game, a tree planted above the start cell, and the chunk
    // to the right as that game generated it.
    std::filesystem::create_directories("data/worlds");
    World earlier = create_world(WORLD_NAME, WORLD_SEED);
    // The lock stands for the earlier game being open. It has to be released before the scripted
    // game starts, as a world that is locked elsewhere is refused as already open.
    ASSERT_EQ(lock_world(earlier), "");
    // Cells (12, 12) and (10, 9) both lie in chunk (0, 0), so exactly one chunk differs from what
    // the seed generates, and exactly one has to be carried whole.
    set_tile(earlier, nothing_tile, {12, 12});
    set_tile(earlier, tree_tile, {10, 9});
    get_chunk(earlier, {1, 0});
    unlock_world(earlier);

    Script script;
    script.press(rl::KEY_UP).hold(rl::KEY_D, 40);
    testing::internal::CaptureStdout();
    ASSERT_EQ(play_scripted(script, GameOptions{}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Collected Tree from Vec2i{x = 10, y = 9}"),
              std::string::npos);
    // Moved out of the world's directory, because data is deleted before the replay.
    std::filesystem::rename("data/worlds/test_world/last-game.vrec", "game.vrec");

    const Recording recording = read("game.vrec");
    ASSERT_EQ(count_chunk_files(recording), 2u);
    const RecordedChunkFile changed = get_chunk_file(recording, 0);
    EXPECT_EQ(changed.position, (Vec2i{0, 0}));
    EXPECT_EQ(changed.held, ChunkFileHeld::WHOLE);
    // A file as generated is carried by its name alone; the chunks that came in beyond it were
    // generated by this game, and are not carried at all.
    RecordedChunkFile as_generated;
    ASSERT_TRUE(find_chunk_file(recording, {1, 0}, as_generated));
    EXPECT_EQ(as_generated.held, ChunkFileHeld::GENERATED);
    EXPECT_TRUE(as_generated.bytes.empty());
    // A whole chunk file takes 23572 bytes, so a limit of 2000 bytes beyond one of them leaves no
    // room for the contents of a second.
    EXPECT_LT(std::filesystem::file_size("game.vrec"), CHUNK_FILE_SIZE + 2000);

    std::filesystem::remove_all("data");
    const Replayed replayed = replay("game.vrec");
    EXPECT_EQ(replayed.status, 0) << replayed.line;
    EXPECT_NE(replayed.line.find("as recorded"), std::string::npos) << replayed.line;
}

// Walks right in the first game and left in the second, so that the two recordings cannot be
// equal. The second ends at (5, 10), five cells left of the start cell and not of (15, 10), where
// the first game stopped.
TEST_F(RecordedGame, TheGameBeforeIsKeptAsThePreviousGame) {
    Script first;
    first.hold(rl::KEY_D, 5);
    Script second;
    second.hold(rl::KEY_A, 5);
    ASSERT_EQ(play_scripted(first, GameOptions{}), 0);
    // Has to be read before the second game, which puts its own recording at this name.
    const std::string first_game = read_file_bytes("data/worlds/test_world/last-game.vrec");
    ASSERT_EQ(play_scripted(second, GameOptions{}), 0);
    EXPECT_EQ(read_file_bytes("data/worlds/test_world/previous-game.vrec"), first_game);
    EXPECT_NE(read_file_bytes("data/worlds/test_world/last-game.vrec"), first_game);
    EXPECT_EQ(read("data/worlds/test_world/last-game.vrec").end.cell, (Vec2i{5, 10}));
}

// TMPDIR is pointed at the world's chunks directory, so that the replay's scratch directory would
// be made among the chunk files. The replay has to refuse, stay in the directory it was called
// from, and leave nothing there but chunk files.
TEST_F(RecordedGame, AReplayInsideAWorldIsRefused) {
    ASSERT_EQ(play_scripted(Script{}, GameOptions{}), 0);
    const std::string world = std::filesystem::absolute("data/worlds/test_world");
    const std::string before = std::filesystem::absolute(".");
    const char *tmpdir = std::getenv("TMPDIR");
    // Copied before setenv, which may overwrite or free the text that getenv returned. Afterwards
    // the pointer serves only to tell whether the variable was set at all.
    const std::string saved = tmpdir != nullptr ? tmpdir : "";
    setenv("TMPDIR", (world + "/chunks").c_str(), 1);
    testing::internal::CaptureStderr();
    const Replayed replayed = replay("data/worlds/test_world/last-game.vrec");
    const std::string said = testing::internal::GetCapturedStderr();
    // The environment is put back before anything is checked, so that a failing check cannot leave
    // later tests with this TMPDIR. A variable that was not set is removed rather than set to
    // nothing.
    if (tmpdir != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(replayed.status, REPLAY_FAILED);
    EXPECT_NE(said.find("never in a world's"), std::string::npos) << said;
    EXPECT_EQ(std::filesystem::absolute("."), before);
    for (const auto &entry : std::filesystem::directory_iterator(world + "/chunks"))
        EXPECT_EQ(entry.path().extension(), ".chunk") << entry.path();
}

// A directory with something in it stands at the recording's name. The game still plays and
// returns 0. It says that it keeps no recording there, and neither deletes the directory nor moves
// it to previous-game.vrec.
TEST_F(RecordedGame, NamesBesideTheWorldThatAreNotTheGamesAreLeftAlone) {
    std::filesystem::create_directories("data/worlds/test_world/last-game.vrec/inside");
    testing::internal::CaptureStderr();
    ASSERT_EQ(play_scripted(Script{}, GameOptions{}), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("last-game.vrec is not a file of the game's: this game is not recorded beside the world"),
              std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_directory("data/worlds/test_world/last-game.vrec/inside"));
    EXPECT_FALSE(std::filesystem::exists("data/worlds/test_world/previous-game.vrec"));
}

// Each case plants something at a name, asks whether the name may be recorded into, then opens it
// for recording. Whatever the answer, what stands at the name has to read the same before and
// after.
TEST_F(RecordedGame, RecordWritesOnlyANewFileOrAnEarlierRecordingOutsideWorlds) {
    struct Case {
        const char *name;
        std::function<void()> plant;
        const char *problem; // "" when the name may be recorded into
    };
    // A proper recording start followed by text that is no block still passes as an earlier
    // recording: the beginning of the file decides, not whether the rest could be replayed.
    const std::string recording = encode_recording_start() + "whatever follows";
    // Makes the world that the last cases name paths in, with its lock file and its chunks
    // directory.
    ASSERT_EQ(play_scripted(Script{}, GameOptions{}), 0);
    const Case cases[] = {
        {"new.vrec", [] {}, ""},
        {"earlier.vrec", [&] { write_file_bytes("earlier.vrec", recording); }, ""},
        {"notes.txt", [] { write_file_bytes("notes.txt", "my notes\n"); }, "is not a Vandrel recording"},
        {"empty.vrec", [] { write_file_bytes("empty.vrec", ""); }, "is not a Vandrel recording"},
        {"dir", [] { std::filesystem::create_directory("dir"); }, "it is a directory"},
        {"link.vrec",
         [&] {
             write_file_bytes("target.vrec", recording);
             std::filesystem::create_symlink("target.vrec", "link.vrec");
         },
         "it is a symbolic link"},
        {"fifo.vrec", [] { mkfifo("fifo.vrec", 0644); }, "it is not a regular file"},
        {"data/worlds/test_world/world.lock", [] {}, "is not a Vandrel recording"},
        {"data/worlds/test_world/chunks/5_5.chunk", [] {}, "inside the world directory"},
        {"data/worlds/test_world/other.vrec", [] {}, "inside the world directory"},
        {"data/worlds/test_world/last-game.vrec", [] {}, "inside the world directory"},
    };
    for (const Case &c : cases) {
        c.plant();
        // Directories and the FIFO count as empty. The FIFO in particular must not be opened for
        // reading, as that would wait for a writer. A symbolic link is followed, so for link.vrec
        // these are the target's bytes.
        const auto contents = [&] { return std::filesystem::is_regular_file(c.name) ? read_file_bytes(c.name) : ""; };
        const std::string before = contents();
        bool refused = false;
        EXPECT_NE(check_record_path(c.name, refused).find(c.problem), std::string::npos) << c.name;
        RecordingOutput output;
        const std::string problem = open_record_output(c.name, output, refused);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.name;
            // Nothing is written at the name until the recording is whole.
            EXPECT_EQ(contents(), before) << c.name;
            // Gives the recording up unfinished. The temporary is removed by way of the
            // directory's descriptor, so that descriptor is closed last.
            close(output.fd);
            remove_temporary(output.dir_fd, output.temporary);
            close(output.dir_fd);
        } else {
            EXPECT_TRUE(refused) << c.name;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
        EXPECT_EQ(contents(), before) << c.name;
    }
    EXPECT_EQ(read_file_bytes("target.vrec"), recording);
    EXPECT_FALSE(std::filesystem::exists("new.vrec"));
    EXPECT_FALSE(std::filesystem::exists("data/worlds/test_world/chunks/5_5.chunk"));
}

// Three things have to come together before a leftover is removed: its name belongs to the file
// being recorded, it is not fresh, and no one holds a lock on it. Each of the other regular files
// misses exactly one of them, and the link is left alone as well.
TEST_F(RecordedGame, RecordRemovesOnlyTheTemporariesKilledGamesLeft) {
    // Beside bug.vrec: what a killed game left a minute ago, what a game left a moment ago,
    // one a running game holds, and another file's; the same name as a link.
    const char *killed = ".bug.vrec.tmp-00000001aaaaaaaa";
    const char *fresh = ".bug.vrec.tmp-00000002bbbbbbbb";
    const char *held = ".bug.vrec.tmp-00000003cccccccc";
    const char *other = ".other.vrec.tmp-00000004dddddddd";
    const char *linked = ".bug.vrec.tmp-00000005eeeeeeee";
    for (const char *name : {killed, fresh, held, other}) ASSERT_TRUE(write_file_bytes(name, "VREC"));
    ASSERT_EQ(symlink("bug.vrec", linked), 0);
    const timespec a_minute_ago[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    // Sets access and modification time a minute back. The fresh file is left out and keeps the
    // time of its writing just now, which is what protects it.
    for (const char *name : {killed, held, other}) ASSERT_EQ(utimensat(AT_FDCWD, name, a_minute_ago, 0), 0);
    // A flock lock belongs to the open file, not to the process, so this descriptor keeps out a
    // second open of the same file even from here. That lets the test play the running game
    // itself. It is closed only after the checks.
    const int holding = open(held, O_RDONLY);
    ASSERT_EQ(flock(holding, LOCK_EX), 0);

    RecordingOutput output;
    bool refused = false;
    ASSERT_EQ(open_record_output("bug.vrec", output, refused), "");
    EXPECT_FALSE(std::filesystem::exists(killed));
    for (const char *name : {fresh, held, other}) EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_TRUE(std::filesystem::exists(output.temporary.name));
    close(holding);
    close(output.fd);
    remove_temporary(output.dir_fd, output.temporary);
    close(output.dir_fd);
}

// A refused game must not cost the player the recording that its option names. The first game
// leaves one that ends at (15, 10), the refused one has to leave it byte for byte, and a third,
// allowed to play, replaces it with one that ends at (5, 10).
TEST_F(RecordedGame, AGameThatDoesNotPlayLeavesAnEarlierRecordingAsItWas) {
    GameOptions options;
    options.record_path = "bug.vrec";
    ASSERT_EQ(play_scripted(Script{}.hold(rl::KEY_D, 5), options), 0);
    const std::string earlier = read_file_bytes("bug.vrec");
    ASSERT_EQ(read("bug.vrec").end.cell, (Vec2i{15, 10}));

    // Another game has the world: this one is refused, with its recording unmade.
    World other = create_world(WORLD_NAME, WORLD_SEED);
    ASSERT_EQ(lock_world(other), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(play_scripted(Script{}.hold(rl::KEY_A, 5), options), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("already open"), std::string::npos);
    unlock_world(other);
    EXPECT_EQ(read_file_bytes("bug.vrec"), earlier);
    // The full listing also shows that the refused game took its temporary file away again.
    EXPECT_EQ(test_support::list_dir("."), (std::vector<std::string>{"bug.vrec", "data"}));

    ASSERT_EQ(play_scripted(Script{}.hold(rl::KEY_A, 5), options), 0);
    EXPECT_EQ(read("bug.vrec").end.cell, (Vec2i{5, 10}));
}

// The seed file exists but holds words instead of a number. The game has to stop with status 1 and
// name the option that helps, without writing a seed of its own over the file. Had it played, the
// 40 steps would have brought chunks into the empty directory.
TEST_F(RecordedGame, AWorldWhoseSeedFileIsDamagedIsLeftAsItIs) {
    std::filesystem::create_directories("data/worlds/mine/chunks");
    ASSERT_TRUE(write_file_bytes("data/worlds/mine/seed", "forty-two\n"));
    GameOptions options;
    options.world_name = "mine";
    Script script;
    script.hold(rl::KEY_D, 40);
    testing::internal::CaptureStderr();
    EXPECT_EQ(play_scripted(script, options), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The seed file data/worlds/mine/seed cannot be used: it holds no seed"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Start it with --world=mine --seed=N"), std::string::npos) << said;
    EXPECT_EQ(read_file_bytes("data/worlds/mine/seed"), "forty-two\n");
    EXPECT_TRUE(test_support::list_dir("data/worlds/mine/chunks").empty());
}

// A world that is created but cannot remember its seed would come back different the next time, so
// the game has to stop before the first chunk is written.
TEST_F(RecordedGame, ANewWorldWhoseSeedCannotBeWrittenIsNotPlayed) {
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    // The file size limit holds for a whole process, so the game runs in a child, and the test
    // process can go on writing files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every file of more than 0 bytes fails to be written, the seed file first; what the
        // game says goes to the pipe, which no file size limit stops.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // process. That is the "File too large" expected below.
        const rlimit none{0, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &none);
        dup2(said[1], 2);
        GameOptions options;
        options.world_name = "mine";
        options.seed_given = true;
        options.seed = 42;
        Script script;
        script.hold(rl::KEY_D, 40);
        // _exit skips destructors, exit handlers and the flushing of copied output buffers. An
        // ordinary return would carry the child on through the rest of the test and the removal of
        // the directory that it shares with the parent.
        _exit(play_scripted(script, options));
    }
    // The reading loop ends when no write end of the pipe is open any more, so the parent has to
    // close its own.
    close(said[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string text;
    char buffer[4096];
    // The leading :: is needed, as the read() of this namespace, which takes a path, hides the
    // system call.
    for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
    close(said[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find("the seed file data/worlds/mine/seed cannot be written (File too large): the world would "
                        "forget its seed, so it is not played"),
              std::string::npos)
        << text;
    EXPECT_TRUE(test_support::list_dir("data/worlds/mine/chunks").empty());
}

// ---- what a replay says when it does otherwise ----

RecordedEvent written(uint64_t frame, Vec2i chunk, uint64_t digest) {
    return {frame, EventKind::CHUNK_WRITTEN, chunk, digest, ""};
}
// A printed line belongs to no chunk or cell, so its position stays at the default.
RecordedEvent printed(uint64_t frame, const std::string &text, uint64_t digest) {
    return {frame, EventKind::LINE_OUT, {}, digest, text};
}
RecordedEvent stepped(uint64_t frame, Vec2i step) {
    // The nine steps have consecutive kinds, counted by x and then by y, from (-1, -1) at
    // MOVED_FIRST + 0 to (1, 1) at + 8. A step right, (1, 0), is 3 * 2 + 1 = 7, and a step up, (0,
    // -1), is 3 * 1 + 0 = 3. Both parts must lie between -1 and 1, or the sum names some other
    // kind.
    return {frame, static_cast<EventKind>(static_cast<int>(EventKind::MOVED_FIRST) + 3 * (step.x + 1) + (step.y + 1)),
            step, 0, ""};
}

// The events as a recording holds them: through the writer, as the recorder keeps them.
void set_events(Recording &recording, const std::vector<RecordedEvent> &events) {
    // The count has to match the payload, so both are taken from the same list.
    recording.event_payloads = encode_events_block(events, 0);
    recording.event_count = events.size();
}

struct DifferenceCase {
    const char *name;
    std::vector<RecordedEvent> replayed;
    uint64_t frames;
    Vec2i cell;
    EndedEarly ended_early;
    // A piece of the verdict to look for. Its beginning also decides what the test expects of same
    // and whole, so a new case must begin this text as the verdict itself is worded.
    const char *verdict;
};

// The recorded game has 100 frames and 101 input records, the last being the closing one. Each
// case hands compare_replay a list of events and an end, and names the first difference it should
// report.
TEST(ReplayVerdict, SaysWhereTheReplayFirstDiffers) {
    Recording recording;
    recording.finished = true;
    recording.input_count = 101;
    const std::vector<RecordedEvent> recorded = {written(1, {0, 0}, 7), stepped(2, {1, 0}),
                                                 printed(5, "Collected Tree from here\n", 9), written(5, {0, 0}, 8),
                                                 stepped(70, {0, -1})};
    set_events(recording, recorded);
    uint64_t digest = 0;
    // Folded over the events in their order, as the end of a recording holds it, so that a replay
    // with the same events arrives at the same value.
    for (const RecordedEvent &event : recorded) digest = add_to_digest(digest, event);
    recording.end = {100, {11, 9}, digest};
    // The first four events, up to frame 5. The one left out is the step in frame 70, which a
    // replay that ends after frame 60 cannot have reached.
    const std::vector<RecordedEvent> by_frame_60(recorded.begin(), recorded.begin() + 4);

    // Where the two sides differ, the earlier frame is named: with the step missing, the recording
    // goes on in frame 2 and the replay in frame 5, so the verdict says frame 2. An event one past
    // the last frame, 101 after 100 frames, belongs to the shutdown.
    const DifferenceCase cases[] = {
        {"the same", recorded, 100, {11, 9}, EndedEarly::NO, "as recorded"},
        {"other bytes",
         {written(1, {0, 0}, 7), stepped(2, {1, 0}), printed(5, "Collected Tree from here\n", 9),
          written(5, {0, 0}, 6)},
         100,
         {11, 9},
         EndedEarly::NO,
         "first in frame 5: chunk file 0_0.chunk was written with other contents than recorded"},
        {"a step not taken",
         {written(1, {0, 0}, 7), printed(5, "Collected Tree from here\n", 9), written(5, {0, 0}, 8)},
         100,
         {10, 9},
         EndedEarly::NO,
         "first in frame 2: the recording has the player stepped right in frame 2, the replay the game printed "
         "\"Collected Tree from here\" in frame 5"},
        {"nothing more",
         {written(1, {0, 0}, 7), stepped(2, {1, 0})},
         100,
         {11, 10},
         EndedEarly::NO,
         "first in frame 5: the recording has the game printed \"Collected Tree from here\", the replay nothing more"},
        {"one more at shutdown",
         {written(1, {0, 0}, 7), stepped(2, {1, 0}), printed(5, "Collected Tree from here\n", 9), written(5, {0, 0}, 8),
          stepped(70, {0, -1}), written(101, {1, 0}, 3)},
         100,
         {11, 9},
         EndedEarly::NO,
         "first at shutdown: the replay has chunk file 1_0.chunk was written, the recording nothing more"},
        // Closed before frame 70: neither the step the recording has there nor what the
        // replay's own shutdown wrote counts against it.
        {"closed early",
         by_frame_60,
         60,
         {11, 10},
         EndedEarly::WINDOW_CLOSED,
         "ended early, after frame 60 of 100: the window was closed"},
        {"closed early at shutdown",
         {written(1, {0, 0}, 7), stepped(2, {1, 0}), printed(5, "Collected Tree from here\n", 9), written(5, {0, 0}, 8),
          written(61, {1, 0}, 3)},
         60,
         {11, 10},
         EndedEarly::WINDOW_CLOSED,
         "ended early, after frame 60 of 100: the window was closed"},
        {"stopped by a signal",
         by_frame_60,
         60,
         {11, 10},
         EndedEarly::SIGNALLED,
         "ended early, after frame 60 of 100: it was stopped by a signal"},
        {"closed by its own input",
         by_frame_60,
         60,
         {11, 10},
         EndedEarly::INPUT_CLOSED,
         "ended after frame 60 of 100: the recorded input closes the game there"},
        {"closed early, otherwise first",
         {written(1, {0, 0}, 7), stepped(2, {0, 1})},
         60,
         {10, 11},
         EndedEarly::WINDOW_CLOSED,
         "first in frame 2: the recording has the player stepped right"},
    };
    for (const DifferenceCase &c : cases) {
        const ReplayOutcome outcome = compare_replay(recording, c.replayed, c.frames, c.cell, c.ended_early);
        // Ending early is no difference. "ended after frame 60" does not start with "ended early"
        // and so counts as one, because there the replay's input closed the game before the
        // recorded end.
        const bool differs =
            !std::string(c.verdict).starts_with("as recorded") && !std::string(c.verdict).starts_with("ended early");
        EXPECT_EQ(outcome.same, !differs) << c.name;
        // A replay is not whole only when it ended early without differing. "closed early" expects
        // same but not whole, while "closed early, otherwise first" had already strayed in frame 2
        // and expects whole but not same.
        EXPECT_EQ(outcome.whole, c.ended_early == EndedEarly::NO || differs) << c.name;
        EXPECT_NE(outcome.verdict.find(c.verdict), std::string::npos) << c.name << ": " << outcome.verdict;
    }
}

TEST(ReplayVerdict, AGameThatWasKilledIsComparedAsFarAsItGoes) {
    // Two seconds of input; what the second one's frames did may have been lost with the end.
    Recording recording;
    // Of 120 records the last block holds 60, so events can be relied on up to frame 120 - 60 =
    // 60. The replay's step in frame 90 and its write in frame 121 come later and are not held
    // against it.
    recording.input_count = 120;
    recording.last_input_count = 60;
    set_events(recording, {written(1, {0, 0}, 7), stepped(30, {0, 1})});
    const std::vector<RecordedEvent> replayed = {written(1, {0, 0}, 7), stepped(30, {0, 1}), stepped(90, {1, 0}),
                                                 written(121, {0, 0}, 9)};
    const ReplayOutcome outcome = compare_replay(recording, replayed, 120, {11, 11}, EndedEarly::NO);
    EXPECT_TRUE(outcome.same);
    EXPECT_NE(outcome.verdict.find("as far as the recording goes"), std::string::npos) << outcome.verdict;

    // A step up instead of down in frame 30 lies within the first 60 frames, so it does count.
    const std::vector<RecordedEvent> strayed = {written(1, {0, 0}, 7), stepped(30, {0, -1})};
    EXPECT_FALSE(compare_replay(recording, strayed, 120, {10, 9}, EndedEarly::NO).same);
}

// ---- hostile recordings ----

// A small recording made by the writer, to damage.
std::string make_recording(const std::string &world_name = "test_world") {
    // Writes one block of each kind, in the order in which a reader accepts them, with GAME first
    // and END last. The world's name is left open so that a test can put in one that must be
    // refused.
    std::string out = encode_recording_start();
    append_block(out, BlockKind::GAME, encode_game_block("0.1.0", world_name, 42, rl::GetInputRecordingVersion()));
    RecordedChunkFile file;
    file.position = {0, -1};
    file.held = ChunkFileHeld::WHOLE;
    file.bytes.assign(CHUNK_FILE_SIZE, 0);
    append_block(out, BlockKind::CHUNK_FILE, encode_chunk_file_block(file));
    Script script;
    script.hold(rl::KEY_D, 3);
    // The script has 4 records and encodes to 5 with the closing one, while END below states 4
    // frames. These counts have to fit together, or the undamaged recording would be refused too.
    append_block(out, BlockKind::INPUT, encode_input_block(script.records.size() + 1, script.encode()));
    const std::vector<RecordedEvent> events = {written(1, {0, 0}, 7), printed(2, "hello\n", 9)};
    append_block(out, BlockKind::EVENTS, encode_events_block(events, 0));
    append_block(out, BlockKind::END, encode_end_block({script.records.size(), {13, 10}, 5}));
    return out;
}

std::string with_block(BlockKind kind, const std::string &payload) {
    // A start, a valid GAME block and the one block under test. append_block frames the payload
    // properly, so a refusal is about what the payload says. That END is missing is no reason to
    // refuse, as a game that was killed leaves none either.
    std::string out = encode_recording_start();
    append_block(out, BlockKind::GAME, encode_game_block("0.1.0", "w", 42, rl::GetInputRecordingVersion()));
    append_block(out, kind, payload);
    return out;
}

struct HostileCase {
    const char *name;
    std::string bytes;
    const char *reason;
};

TEST(RecordingFile, AHostileRecordingIsRefusedWithItsReason) {
    const std::string good = make_recording();
    std::string other_version = good;
    // The first 8 bytes are the magic and the next 4 the version, lowest byte first, so this makes
    // it version 9.
    other_version[8] = 9;
    std::string damaged = good;
    // The zeros of the chunk file make up nearly the whole recording, so its middle lies in their
    // block, and one flipped bit there can be noticed by the checksum alone.
    damaged[good.size() / 2] ^= 0x40;
    std::string oversized = encode_recording_start();
    // A block of kind 2 whose length is written in groups of seven bits, lowest first: 1 * 128 *
    // 128 * 128 = 2097152 bytes. None of them follow, so the length itself has to be refused
    // before anything is read or reserved for it.
    oversized += std::string("\x02\x80\x80\x80\x01", 5);
    RecordedChunkFile short_chunk;
    short_chunk.held = ChunkFileHeld::SHORT;
    short_chunk.bytes.assign(CHUNK_FILE_SIZE, 1);
    // The payload starts with one byte each for x, y and the kind, which puts the length at offset
    // 3. The three bytes spell 20 + 56 * 128 + 1 * 16384 = 23572, the size of a whole chunk file,
    // and a short one has to stay below it.
    const std::string chunk_too_long =
        with_block(BlockKind::CHUNK_FILE, encode_chunk_file_block(short_chunk).replace(3, 3, "\x94\xB8\x01"));
    // A whole chunk file is written without a length, so one encoded without contents is just its
    // head, and the 23571 bytes added here leave it one short.
    std::string whole_too_short = encode_chunk_file_block(RecordedChunkFile{{1, 1}, ChunkFileHeld::WHOLE, {}});
    whole_too_short += std::string(CHUNK_FILE_SIZE - 1, '\0');
    std::string twice =
        with_block(BlockKind::CHUNK_FILE, encode_chunk_file_block({{0, -1}, ChunkFileHeld::GENERATED, {}}));
    append_block(twice, BlockKind::CHUNK_FILE, encode_chunk_file_block({{0, -1}, ChunkFileHeld::GENERATED, {}}));
    Script script;
    script.hold(rl::KEY_D, 3);
    // Five input records allow 4 frames and the closing record, but END claims 99.
    std::string frames_and_records = with_block(BlockKind::INPUT, encode_input_block(5, script.encode()));
    append_block(frames_and_records, BlockKind::END, encode_end_block({99, {13, 10}, 5}));
    // Runs of 64 equal frames a byte: far more frames than a game records in those bytes.
    const std::string runs = with_block(BlockKind::INPUT, encode_input_block(64 * 1000, std::string(1000, '\xBF')));
    // As dense as the runs above, but 64 * 90000 = 5760000 records: at 60 frames a second 96000
    // seconds, where a day has 86400.
    const std::string days = with_block(BlockKind::INPUT, encode_input_block(64 * 90000, std::string(90000, '\xBF')));
    // Payloads given as raw bytes carry an explicit length, since a zero byte would otherwise end
    // the string. In those with a false count, FF FF 03 reads as 127 + 127 * 128 + 3 * 16384 =
    // 65535 entries, followed by no more than two bytes.
    const HostileCase cases[] = {
        {"no recording", "PK\x03\x04 a zip file", "not a Vandrel recording"},
        {"another version", other_version, "of version 9; this game reads version 1"},
        {"a damaged byte", damaged, "damaged (its checksum)"},
        {"an oversized block", oversized, "is oversized"},
        {"no GAME first", encode_recording_start() + good.substr(good.find('\x03', 12)), "does not start with GAME"},
        {"a world's name with a path", make_recording("../../home"), "cannot start with '.'"},
        {"a world's name with a slash", make_recording("a/b"), "without '/'"},
        {"a chunk of the wrong size", with_block(BlockKind::CHUNK_FILE, whole_too_short),
         "holds 23571 bytes, not 23572"},
        {"a short chunk as long as a whole one", chunk_too_long, "not fewer than 23572"},
        {"a chunk file twice", twice, "is given twice"},
        {"an unknown kind of chunk file", with_block(BlockKind::CHUNK_FILE, std::string("\x00\x00\x09", 3)),
         "unknown kind (9)"},
        {"an unknown block", with_block(static_cast<BlockKind>(77), "x"), "unknown kind (77)"},
        {"records an INPUT block cannot hold", with_block(BlockKind::INPUT, std::string("\xFF\xFF\x03\x80", 4)),
         "counts records it cannot hold"},
        {"events an EVENTS block cannot hold", with_block(BlockKind::EVENTS, std::string("\xFF\xFF\x03\x01\x02", 5)),
         "counts events it cannot hold"},
        {"an unknown event", with_block(BlockKind::EVENTS, std::string("\x01\x01\x63", 3)), "unknown kind (99)"},
        {"a line too long",
         with_block(BlockKind::EVENTS, std::string("\x01\x01\x02", 3) + std::string(8, 'd') + "\x7f"),
         "oversized line"},
        {"input the platform refuses", with_block(BlockKind::INPUT, std::string("\x01\xC1", 2)),
         "unknown kind of record"},
        {"more after the end", good + good.substr(12, 40), "more after the END block"},
        {"more frames than records", frames_and_records, "ends after 99 frames but holds 5 input records"},
        {"frames in too few bytes", runs, "holds 63999 frames in 1000 bytes of input records"},
        {"more than a day", days, "more than a day of play"},
    };
    for (const HostileCase &c : cases) {
        Recording recording;
        const std::string problem =
            read_recording({reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()}, recording);
        EXPECT_FALSE(problem.empty()) << c.name;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    }

    // The recording that the damaged ones were made from is accepted, so the refusals above come
    // from the damage. Its two events are read in order, and the cursor then reports the end.
    Recording recording;
    ASSERT_EQ(read_recording({reinterpret_cast<const uint8_t *>(good.data()), good.size()}, recording), "");
    EXPECT_EQ(recording.world_name, "test_world");
    EXPECT_EQ(recording.seed, 42);
    ASSERT_EQ(count_chunk_files(recording), 1u);
    EXPECT_EQ(get_chunk_file(recording, 0).bytes, std::vector<uint8_t>(CHUNK_FILE_SIZE, 0));
    EventCursor cursor;
    RecordedEvent event;
    ASSERT_TRUE(next_event(recording, cursor, event));
    ASSERT_TRUE(next_event(recording, cursor, event));
    EXPECT_EQ(event.text, "hello\n");
    EXPECT_FALSE(next_event(recording, cursor, event));
    EXPECT_EQ(recording.end.cell, (Vec2i{13, 10}));
}

// Where each block of a recording begins, and where the last one ends.
std::vector<size_t> block_starts(const std::string &bytes) {
    std::vector<size_t> starts;
    // Starts behind the magic and the version. A block is its kind, its length, the payload and 4
    // bytes of checksum, so a payload of 3 bytes takes 1 + 1 + 3 + 4 = 9. Block i runs from
    // starts[i] to starts[i + 1], which is why the end of the bytes is added as a last entry.
    ByteReader in{{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, encode_recording_start().size()};
    while (in.left() > 0) {
        starts.push_back(in.at);
        uint8_t kind = 0;
        uint64_t length = 0;
        std::span<const uint8_t> rest;
        if (!in.byte(kind) || !in.varint(length) || !in.take(length + 4, rest)) break;
    }
    starts.push_back(bytes.size());
    return starts;
}

// Cuts one real recording at every kind of place a dying game or file system could leave it, and
// replays each piece. No cut may be refused or strayed from: what remains before it has to replay
// as recorded.
TEST_F(RecordedGame, ARecordingCutAnywhereReplaysEveryWholeBlockBeforeTheCut) {
    GameOptions options;
    options.record_path = "walk.vrec";
    testing::internal::CaptureStdout();
    ASSERT_EQ(play_scripted(make_walk(), options), 0);
    testing::internal::GetCapturedStdout();
    const std::string whole = read_file_bytes("walk.vrec");
    const std::vector<size_t> starts = block_starts(whole);
    ASSERT_GT(starts.size(), 6u) << "a game of some seconds has blocks of each second";

    struct Cut {
        std::string name;
        std::string bytes;
    };
    std::vector<Cut> cuts = {
        {"empty", ""}, {"in the magic", whole.substr(0, 5)}, {"in the version", whole.substr(0, 10)}};
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        const size_t start = starts[i];
        const size_t end = starts[i + 1];
        cuts.push_back({"before block " + std::to_string(i), whole.substr(0, start)});
        // One byte past the start leaves the block's kind without its length.
        cuts.push_back({"in block " + std::to_string(i) + "'s head", whole.substr(0, start + 1)});
        cuts.push_back({"in block " + std::to_string(i), whole.substr(0, (start + end) / 2)});
        // Leaves two of the four checksum bytes, so the payload is all there but cannot be
        // verified.
        cuts.push_back({"in block " + std::to_string(i) + "'s checksum", whole.substr(0, end - 2)});
        // A file system that grew the file before its bytes came leaves zeros.
        cuts.push_back({"zeros after block " + std::to_string(i), whole.substr(0, end) + std::string(300, '\0')});
    }
    std::filesystem::remove_all("data");
    for (const Cut &cut : cuts) {
        ASSERT_TRUE(write_file_bytes("cut.vrec", cut.bytes));
        testing::internal::CaptureStderr();
        const Replayed replayed = replay("cut.vrec");
        const std::string said = testing::internal::GetCapturedStderr();
        // The last block is the END: with it whole, the recording is whole.
        const bool finished = cut.bytes.starts_with(whole);
        EXPECT_EQ(replayed.status, REPLAY_SAME) << cut.name << ": " << replayed.line << said;
        // Three outcomes are possible: the whole recording, a part with some frames, or a part cut
        // before its first input, which reports 0 frames and says that the recording holds none.
        const char *verdict = finished                                                ? ": as recorded\n"
                              : replayed.line.find(": 0 frames") == std::string::npos ? ": as far as the recording goes"
                                                                                      : "the recording holds none";
        EXPECT_NE(replayed.line.find(verdict), std::string::npos) << cut.name << ": " << replayed.line;
        EXPECT_FALSE(std::filesystem::exists("data")) << cut.name;
    }
}

// The name ".." would lead out of the directory of worlds. It stands in the GAME block, the first
// one, directly behind the 12 bytes of magic and version, so it can be refused before a directory
// is made or a line is printed.
TEST(RecordingFile, AHostileRecordingIsRefusedBeforeAnythingIsMade) {
    InTempDir dir;
    ASSERT_TRUE(write_file_bytes("bad.vrec", make_recording("..")));
    testing::internal::CaptureStderr();
    const Replayed replayed = replay("bad.vrec");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(replayed.status, REPLAY_FAILED);
    EXPECT_EQ(replayed.line, "");
    EXPECT_NE(said.find("cannot be replayed: block 0 (at byte 12): the world's name cannot be used"), std::string::npos)
        << said;
    // The recording is still the one entry, so the refused replay left nothing beside it.
    EXPECT_EQ(test_support::list_dir(dir.dir.path), std::vector<std::string>{"bad.vrec"});
}

} // namespace
} // namespace game
