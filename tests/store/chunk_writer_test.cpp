// The chunk writer: saves whose sync and rename run on the writer thread, what a load sees
// while a write is in flight, a write that fails on its way to the disk, a game killed with
// writes in flight, and the start-up that finishes what a killed game left undone.
#include "store/chunk_writer.h"
#include "store/world.h"

#include "base/format.h"
#include "terrain/terrain.h"
#include "tests/support/chunk_store.h"
#include "tests/support/file_faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace game {
namespace {

using test_support::file_bytes_of;
using test_support::list_dir;
using test_support::make_world_in;
using test_support::read_file_bytes;
using test_support::write_file_bytes;

using ChunkWriterTest = test_support::ChunkFilesTest;

// The chunk at `position` with one cell changed to `tile`.
Chunk changed_chunk(Vec2i position, Tile tile, Vec2i local = {3, 3}) {
    Chunk chunk = generate_chunk(position, WORLD_SEED);
    chunk.tiles[local.x][local.y] = tile;
    return chunk;
}

// Puts a directory that is not empty in the place of the chunk file at `path`, behind the
// game's back: a temporary can be written beside it, but never renamed over it.
void put_a_full_directory_in_place(const std::string &path) {
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0775), 0);
    ASSERT_TRUE(write_file_bytes(path + "/something", "of someone's"));
}

TEST_F(ChunkWriterTest, AChunkBackBeforeItsWriteIsOnTheDiskComesFromThatWrite) {
    start_chunk_writer(world);
    get_chunk(world, {0, 0});
    hold_chunk_writer(world, WriterHold::DURABLE_STEP);
    set_tile(world, tree_tile, {3, 3});
    unload_chunk({0, 0}, world);
    ASSERT_NE(read_file_bytes(path_of({0, 0})), file_bytes_of(changed_chunk({0, 0}, tree_tile)))
        << "the write was not held";
    EXPECT_TRUE(tiles_equal(get_world_tile(world, {3, 3}), tree_tile)) << "the chunk came back from its older file";
    hold_chunk_writer(world, WriterHold::NONE);
    stop_chunk_writer(world);
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), file_bytes_of(changed_chunk({0, 0}, tree_tile)));
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"});
}

// Saves of a chunk faster than the disk takes them: only the newest waits, as one temporary.
TEST_F(ChunkWriterTest, SavesQueuedBehindABusyWriterLeaveOnlyTheNewestTemporary) {
    start_chunk_writer(world);
    get_chunk(world, {0, 0});
    get_chunk(world, {1, 0});
    hold_chunk_writer(world, WriterHold::DURABLE_STEP);
    const Tile tiles[] = {tree_tile, cactus_tile, dead_bush_tile, double_tree_tile};
    for (const Tile &tile : tiles) {
        set_tile(world, tile, {3, 3});
        set_tile(world, tile, {35, 3});
    }
    wait_for_temporaries(*world.writer);
    std::vector<std::string> names = list_dir(chunks_dir());
    std::erase_if(names, [](const std::string &name) { return is_chunk_file_name(name); });
    EXPECT_EQ(names.size(), 2u) << "temporaries beside the chunk files: " << testing::PrintToString(names);
    hold_chunk_writer(world, WriterHold::NONE);
    stop_chunk_writer(world);
    EXPECT_EQ(list_dir(chunks_dir()), (std::vector<std::string>{"0_0.chunk", "1_0.chunk"}));
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), file_bytes_of(changed_chunk({0, 0}, double_tree_tile)));
    EXPECT_EQ(read_file_bytes(path_of({1, 0})), file_bytes_of(changed_chunk({1, 0}, double_tree_tile)));
}

TEST_F(ChunkWriterTest, AWriteThatFailsOnItsWayToTheDiskKeepsTheChangeUntilItIsSaved) {
    start_chunk_writer(world);
    get_chunk(world, {0, 0});
    stop_chunk_writer(world);
    // The temporary is written, but the writer thread cannot rename it there.
    put_a_full_directory_in_place(path_of({0, 0}));
    if (HasFatalFailure()) return;
    start_chunk_writer(world);

    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, {3, 3});
    stop_chunk_writer(world);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 1u);
    EXPECT_NE(err.find("Could not save chunk file " + path_of({0, 0}) + ": Is a directory"), std::string::npos) << err;
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"}) << "a temporary was left";

    ASSERT_EQ(unlink((path_of({0, 0}) + "/something").c_str()), 0);
    ASSERT_EQ(rmdir(path_of({0, 0}).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(save_unsaved_chunks(world).empty());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Saved chunk file " + path_of({0, 0})), std::string::npos) << err;
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), file_bytes_of(changed_chunk({0, 0}, tree_tile)));
}

// Waits until the writer has done everything handed to it, and takes its news in.
void settle(World &world) {
    while (world.writer && !is_writer_idle(*world.writer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    take_in_writes_and_retry(world, 0.0f);
}

// Where the chunk's second write stands when the chunk leaves memory and comes back.
struct SecondWriteCase {
    const char *where;
    WriterHold hold;
};

// The chunk comes back with both changes, from the second write rather than from its file,
// and its later saves never put an older copy on the disk.
TEST_F(ChunkWriterTest, AChunkBackWhileItsSecondWriteIsOnItsWayHasEveryChangeAndNoOlderCopyFollows) {
    const SecondWriteCase cases[] = {
        {"queued, its temporary not written", WriterHold::EVERYTHING},
        {"its temporary written, the rename waiting", WriterHold::DURABLE_STEP},
        {"taken by the durable step, not yet renamed", WriterHold::IN_DURABLE_STEP},
    };
    for (const SecondWriteCase &c : cases) {
        test_support::TempDir here;
        World world = make_world_in(here.path);
        start_chunk_writer(world);
        get_chunk(world, {0, 0});
        set_tile(world, tree_tile, {3, 3});
        settle(world);
        hold_chunk_writer(world, c.hold);
        set_tile(world, cactus_tile, {4, 4});
        unload_chunk({0, 0}, world);
        Chunk expected = changed_chunk({0, 0}, tree_tile);
        expected.tiles[4][4] = cactus_tile;
        EXPECT_TRUE(test_support::same_chunk(get_chunk(world, {0, 0}), expected)) << c.where << ": not both changes";
        // Leaving again saves it again, and a third change follows.
        unload_chunk({0, 0}, world);
        set_tile(world, dead_bush_tile, {5, 5});
        expected.tiles[5][5] = dead_bush_tile;
        unload_chunk({0, 0}, world);
        hold_chunk_writer(world, WriterHold::NONE);
        stop_chunk_writer(world);
        EXPECT_EQ(read_file_bytes(get_chunk_path(world, {0, 0})), file_bytes_of(expected)) << c.where;
        EXPECT_EQ(count_unsaved_changes(world).unsaved, 0u) << c.where;
    }
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(ChunkWriterTest, ARenameThatFailsAtEveryRetryIsSaidOnce) {
    start_chunk_writer(world);
    get_chunk(world, {0, 0});
    settle(world);
    // Every rename over it fails.
    put_a_full_directory_in_place(path_of({0, 0}));
    if (HasFatalFailure()) return;

    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, {3, 3});
    for (int retry = 0; retry < 4; ++retry) {
        settle(world);
        save_unsaved_chunks(world);
    }
    settle(world);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "Could not save chunk file " + path_of({0, 0})), 1u) << err;
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 1u);
    stop_chunk_writer(world);
}

TEST_F(ChunkWriterTest, RetriesIntoADirectoryThatCannotRemoveNamesLeaveOneTemporary) {
    start_chunk_writer(world);
    get_chunk(world, {0, 0});
    settle(world);
    auto append_only = std::make_unique<test_support::AppendOnlyAttribute>(chunks_dir());
    if (!append_only->applied) GTEST_SKIP() << "this file system cannot make a directory append-only";

    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, {3, 3});
    for (int retry = 0; retry < 4; ++retry) {
        settle(world);
        save_unsaved_chunks(world);
    }
    settle(world);
    std::vector<std::string> names = list_dir(chunks_dir());
    std::erase_if(names, [](const std::string &name) { return is_chunk_file_name(name); });
    EXPECT_EQ(names.size(), 1u) << "temporaries: " << testing::PrintToString(names);
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 1u);

    append_only.reset();
    save_unsaved_chunks(world);
    settle(world);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Saved chunk file " + path_of({0, 0})), std::string::npos) << err;
    stop_chunk_writer(world);
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"});
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), file_bytes_of(changed_chunk({0, 0}, tree_tile)));
}

// ---- A game killed with writes in flight -------------------------------------------

constexpr Vec2i KILLED_POSITIONS[] = {{0, 0}, {-1, 0}, {0, -1}};

// Each version of a chunk holds a different tile at (3, 3), from a cycle of catalogue tiles.
Tile version_tile(int64_t version) { return tile_catalogue[static_cast<size_t>(version) % 8].tile; }

// Saves new versions of the chunks for ever, with the writer thread, and once each save's
// temporary is written says on `report` which version of which chunk is in the kernel's hands.
[[noreturn]] void keep_saving(const std::string &dir, int report) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    World world = make_world_in(dir);
    start_chunk_writer(world);
    for (int64_t version = 1;; ++version) {
        for (size_t i = 0; i < std::size(KILLED_POSITIONS); ++i) {
            const Vec2i position = KILLED_POSITIONS[i];
            set_tile(world, version_tile(version), {position.x * CHUNK_SIZE + 3, position.y * CHUNK_SIZE + 3});
            for (;;) {
                take_in_writes_and_retry(world, 0.0f);
                const ChunkFileState &known = world.records.at(position).file;
                if (known.write == 0 || known.in_kernel) break;
                sched_yield();
            }
            const int64_t said[2] = {static_cast<int64_t>(i), version};
            (void)!write(report, said, sizeof said);
        }
        take_in_writes_and_retry(world, 0.0f);
    }
}

TEST_F(ChunkWriterTest, AKilledGameLosesNoSaveWhoseTemporaryWasWritten) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    constexpr int KILLS = 60;
    for (int round = 0; round < KILLS; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            keep_saving(dir.path, pipe_fds[1]);
        }
        close(pipe_fds[1]);
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving game stopped by itself";
        std::map<size_t, int64_t> handed_over;
        int64_t said[2];
        while (read(pipe_fds[0], said, sizeof said) == static_cast<ssize_t>(sizeof said)) {
            handed_over[static_cast<size_t>(said[0])] = said[1];
        }
        close(pipe_fds[0]);

        // The next start finishes what the killed game left.
        World later = make_world_in(dir.path);
        ASSERT_EQ(lock_world(later), "");
        for (const auto &[i, version] : handed_over) {
            const Vec2i position = KILLED_POSITIONS[i];
            const std::string bytes = read_file_bytes(get_chunk_path(later, position));
            // The version last said to be in the kernel's hands, or the next, whose save had begun.
            const bool last = bytes == file_bytes_of(changed_chunk(position, version_tile(version)));
            const bool next = bytes == file_bytes_of(changed_chunk(position, version_tile(version + 1)));
            ASSERT_TRUE(last || next) << format_text("chunk %v after kill %v: not version %v or later", position, round,
                                                     version);
        }
        for (const std::string &name : list_dir(chunks_dir())) {
            ASSERT_TRUE(is_chunk_file_name(name)) << name << " left after kill " << round;
        }
        unlock_world(later);
    }
}

// ---- Start-up after a killed game or a power cut -----------------------------------

// What the chunks directory holds at start-up: the chunk file (0, 0), if any, and temporaries
// of it, each with its bytes and how many seconds after the chunk file it was written.
struct Leftover {
    std::string random_part; // the counting half, then the random half
    int version;             // the chunk's version it holds; 0: zeros, as a power cut leaves them
    int seconds;             // written this many seconds after the chunk file
};
struct LeftoverCase {
    const char *what;
    int file_version; // 0: no chunk file
    std::vector<Leftover> temporaries;
    int expected_version; // what 0_0.chunk holds afterwards
};

std::string version_bytes(int version) {
    return version == 0 ? std::string(CHUNK_FILE_SIZE, '\0')
                        : file_bytes_of(changed_chunk({0, 0}, version_tile(version)));
}

void set_modified(const std::string &path, int seconds) {
    const timespec times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(ChunkWriterTest, StartUpFinishesTheNewestWholeSaveAndRemovesTheOtherTemporaries) {
    const LeftoverCase cases[] = {
        {"a whole temporary newer than its file", 1, {{"0000000200000000", 2, 1}}, 2},
        {"a whole temporary of a chunk without a file", 0, {{"0000000200000000", 2, 1}}, 2},
        {"a temporary older than its file", 1, {{"0000000200000000", 2, -1}}, 1},
        {"zeros where the data never reached the disk", 1, {{"0000000200000000", 0, 1}}, 1},
        {"of two whole ones the newer", 1, {{"0000000200000000", 2, 1}, {"0000000300000000", 3, 2}}, 3},
        {"the newer one never reached the disk", 1, {{"0000000200000000", 2, 1}, {"0000000300000000", 0, 2}}, 2},
        {"two written in one clock tick: the later name",
         1,
         {{"00000003ffffffff", 3, 1}, {"0000000400000000", 4, 1}},
         4},
        {"a temporary written in the same tick as its file", 1, {{"0000000200000000", 2, 0}}, 2},
    };
    for (const LeftoverCase &c : cases) {
        test_support::TempDir here;
        World world = make_world_in(here.path);
        const std::string chunks = world.data_path + "/chunks";
        const std::string file = chunks + "/0_0.chunk";
        if (c.file_version != 0) {
            ASSERT_TRUE(write_file_bytes(file, version_bytes(c.file_version)));
            set_modified(file, 0);
        }
        for (const Leftover &temporary : c.temporaries) {
            const std::string path = chunks + "/.0_0.chunk.tmp-" + temporary.random_part;
            ASSERT_TRUE(write_file_bytes(path, version_bytes(temporary.version)));
            set_modified(path, temporary.seconds);
        }
        ASSERT_EQ(lock_world(world), "") << c.what;
        EXPECT_EQ(list_dir(chunks), std::vector<std::string>{"0_0.chunk"}) << c.what;
        EXPECT_EQ(read_file_bytes(file), version_bytes(c.expected_version)) << c.what;
    }
}

} // namespace
} // namespace game
