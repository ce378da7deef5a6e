// Chunk files under faults: a disk that refuses writes, damaged or unreadable files, and a
// game killed in the middle of writing. The player's saved changes must never be lost
// silently, and no half-written file may ever pass for a chunk.
#include "store/chunk_file.h"
#include "store/world.h"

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

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace game {
namespace {

using test_support::file_inode;
using test_support::file_size;
using test_support::list_dir;
using test_support::make_world_in;
using test_support::read_file_bytes;
using test_support::same_chunk;
using test_support::write_file_bytes;

using ChunkFileFaultTest = test_support::ChunkFilesTest;

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int count_lines(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// ---- Writes that fail --------------------------------------------------------------

struct WriteFault {
    const char *name;
    const char *reason; // the system's words for the failure
};
void PrintTo(const WriteFault &fault, std::ostream *out) { *out << fault.name; }

class FailedWriteTest : public ChunkFileFaultTest, public testing::WithParamInterface<WriteFault> {
  protected:
    std::unique_ptr<test_support::ImmutableAttribute> immutable;
    std::unique_ptr<test_support::FileSizeLimit> size_limit;

    // Makes every later write of a chunk file fail, in the way the case names.
    void break_writes() {
        std::string name = GetParam().name;
        if (name == "ChunksDirectoryReplacedByAFile") {
            ASSERT_EQ(rename(chunks_dir().c_str(), (world.data_path + "/chunks.moved").c_str()), 0);
            ASSERT_TRUE(write_file_bytes(chunks_dir(), "not a directory"));
        } else if (name == "ChunksDirectoryMovedAndMadeAnew") {
            // The game's chunk files live on under the other name: nothing goes to the new one.
            ASSERT_EQ(rename(chunks_dir().c_str(), (world.data_path + "/chunks.moved").c_str()), 0);
            ASSERT_EQ(mkdir(chunks_dir().c_str(), 0775), 0);
        } else if (name == "ImmutableChunksDirectory") {
            immutable = std::make_unique<test_support::ImmutableAttribute>(chunks_dir());
            if (!immutable->applied) GTEST_SKIP() << "this file system cannot make a directory immutable";
        } else if (name == "FileSizeLimit") {
            size_limit = std::make_unique<test_support::FileSizeLimit>(1000);
        }
    }

    void restore_writes() {
        size_limit.reset();
        immutable.reset();
        std::string moved = world.data_path + "/chunks.moved";
        if (test_support::file_size(moved) >= 0) {
            std::filesystem::remove(chunks_dir());
            rename(moved.c_str(), chunks_dir().c_str());
        }
    }
};

TEST_P(FailedWriteTest, TheChangeStandsInMemoryAndOneLineNamesTheFileAndTheReason) {
    Vec2i cell{5, 6};
    get_chunk(world, {0, 0});
    std::string saved = read_file_bytes(path_of({0, 0}));
    ASSERT_EQ(saved.size(), CHUNK_FILE_SIZE);

    break_writes();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, cell);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    restore_writes();

    EXPECT_TRUE(tiles_equal(get_world_tile(world, cell), tree_tile));
    EXPECT_EQ(out, "");
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_NE(err.find(path_of({0, 0})), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;

    // The file from before the failure is still there, whole, with no temporary beside it.
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), saved);
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"});

    // Once the disk takes writes again, the next change saves both, and says so once.
    testing::internal::CaptureStderr();
    set_tile(world, cactus_tile, {7, 8});
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_NE(err.find("Saved chunk file " + path_of({0, 0})), std::string::npos) << err;
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 0u);
    World later = make_world_in(dir.path);
    Chunk reread = load_chunk({0, 0}, later);
    EXPECT_TRUE(tiles_equal(reread.tiles[5][6], tree_tile));
    EXPECT_TRUE(tiles_equal(reread.tiles[7][8], cactus_tile));
}

TEST_P(FailedWriteTest, AnUnsavedChunkThatLeftComesBackFromMemoryAndIsSavedByALaterRetry) {
    get_chunk(world, {0, 0});
    std::string saved = read_file_bytes(path_of({0, 0}));
    break_writes();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, {5, 6});
    unload_chunk({0, 0}, world);
    // Retries while the disk still refuses say nothing more.
    for (int second = 0; second < 3; ++second) take_in_writes_and_retry(world, 1.0f);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(world.chunks.count({0, 0}), 0u);
    EXPECT_EQ(count_lines(err), 1) << err;

    // Walking back in finds the change, not the older file.
    EXPECT_TRUE(tiles_equal(get_world_tile(world, {5, 6}), tree_tile));
    unload_chunk({0, 0}, world);
    restore_writes();
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), saved);

    testing::internal::CaptureStderr();
    take_in_writes_and_retry(world, 0.5f);
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), saved) << "retried before a second had passed";
    take_in_writes_and_retry(world, 0.5f);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 0u);
    EXPECT_EQ(test_support::count_kept_copies(world), 0u);
    World later = make_world_in(dir.path);
    EXPECT_TRUE(tiles_equal(load_chunk({0, 0}, later).tiles[5][6], tree_tile));
}

TEST_P(FailedWriteTest, ShutdownNamesEveryFileThatStillLacksItsChunk) {
    get_chunk(world, {0, 0});
    get_chunk(world, {-1, 0});
    break_writes();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, {5, 6});
    set_tile(world, tree_tile, {-5, 6});
    unload_chunk({-1, 0}, world);
    EXPECT_EQ(save_unsaved_chunks(world), (std::vector<std::string>{path_of({-1, 0}), path_of({0, 0})}));
    restore_writes();
    EXPECT_EQ(save_unsaved_chunks(world), std::vector<std::string>{});
    testing::internal::GetCapturedStderr();
    World later = make_world_in(dir.path);
    EXPECT_TRUE(tiles_equal(load_chunk({-1, 0}, later).tiles[27][6], tree_tile));
}

// A tile set back to what it was leaves nothing of the player's: the chunk is made again the
// same from the seed, so a disk that refuses it loses nothing, and nothing is kept or named.
TEST_P(FailedWriteTest, AChangeSetBackHoldsNothingToKeep) {
    const Vec2i cell{5, 6};
    const Tile before = get_world_tile(world, cell);
    ASSERT_FALSE(tiles_equal(before, tree_tile));
    break_writes();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::internal::CaptureStderr();
    set_tile(world, tree_tile, cell);
    set_tile(world, before, cell);
    unload_chunk({0, 0}, world);
    const std::vector<std::string> unsaved = save_unsaved_chunks(world);
    const std::string err = testing::internal::GetCapturedStderr();
    restore_writes();
    EXPECT_EQ(unsaved, std::vector<std::string>{});
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 0u);
    EXPECT_EQ(test_support::count_kept_copies(world), 0u);
    EXPECT_EQ(count_lines(err), 1) << "only the felling's failure is said: " << err;
}

// Where the chunk is when its write in flight fails: back in memory from that write, or still
// away. Either way the change stays in memory until a later write saves it.
struct InFlightCase {
    const char *where;
    bool back;
};

TEST_P(FailedWriteTest, AChangeWhoseWriteFailsAfterItsChunkLeftIsKept) {
    const InFlightCase cases[] = {{"back from its write in flight", true}, {"still away", false}};
    for (const InFlightCase &c : cases) {
        test_support::TempDir here;
        world = make_world_in(here.path);
        start_chunk_writer(world);
        get_chunk(world, {0, 0});
        hold_chunk_writer(world, WriterHold::EVERYTHING);
        set_tile(world, tree_tile, {5, 6});
        unload_chunk({0, 0}, world);
        if (c.back) {
            ASSERT_TRUE(tiles_equal(get_world_tile(world, {5, 6}), tree_tile)) << c.where;
        }
        break_writes();
        if (IsSkipped() || HasFatalFailure()) return;
        testing::internal::CaptureStderr();
        hold_chunk_writer(world, WriterHold::NONE);
        while (!is_writer_idle(*world.writer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        take_in_writes_and_retry(world, 0.0f);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_unsaved_changes(world).unsaved, 1u) << c.where;
        EXPECT_EQ(count_lines(err), 1) << c.where << ": " << err;
        EXPECT_NE(err.find("Could not save chunk file " + path_of({0, 0})), std::string::npos)
            << c.where << ": " << err;

        restore_writes();
        stop_chunk_writer(world);
        testing::internal::CaptureStderr();
        EXPECT_EQ(save_unsaved_chunks(world), std::vector<std::string>{}) << c.where;
        testing::internal::GetCapturedStderr();
        World later = make_world_in(here.path);
        EXPECT_TRUE(tiles_equal(load_chunk({0, 0}, later).tiles[5][6], tree_tile)) << c.where;
    }
}

// A chunk read from its file may hold an earlier game's change, which the game cannot tell from
// the file alone: when another program replaces that file and the game cannot put its own
// back, the chunk stays in memory until it can.
TEST_P(FailedWriteTest, AChunkFromItsFileIsKeptWhenItsReplacedFileCannotBeWrittenBack) {
    Chunk earlier = generate_chunk({0, 0}, world.seed);
    earlier.tiles[5][6] = nothing_tile;
    ASSERT_TRUE(write_file_bytes(path_of({0, 0}), test_support::file_bytes_of(earlier)));
    get_chunk(world, {0, 0});
    ASSERT_TRUE(
        write_file_bytes(path_of({0, 0}) + ".new", test_support::file_bytes_of(generate_chunk({0, 0}, world.seed))));
    ASSERT_EQ(rename((path_of({0, 0}) + ".new").c_str(), path_of({0, 0}).c_str()), 0);
    break_writes();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::internal::CaptureStderr();
    unload_chunk({0, 0}, world);
    std::string err = testing::internal::GetCapturedStderr();
    restore_writes();
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 1u);
    EXPECT_EQ(count_lines(err), 1) << err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(save_unsaved_chunks(world), std::vector<std::string>{});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), test_support::file_bytes_of(earlier));
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedWriteTest,
                         testing::Values(WriteFault{"ChunksDirectoryReplacedByAFile", "Not a directory"},
                                         WriteFault{"ChunksDirectoryMovedAndMadeAnew",
                                                    "the chunks directory was moved or replaced while the game ran"},
                                         WriteFault{"ImmutableChunksDirectory", "Operation not permitted"},
                                         WriteFault{"FileSizeLimit", "File too large"}),
                         [](const testing::TestParamInfo<WriteFault> &info) { return std::string(info.param.name); });

TEST_F(ChunkFileFaultTest, AChunkGeneratedWhereNothingCanBeWrittenIsPlayableAndNoLoss) {
    ASSERT_EQ(rmdir(chunks_dir().c_str()), 0);
    ASSERT_TRUE(write_file_bytes(chunks_dir(), "not a directory"));
    testing::internal::CaptureStderr();
    Chunk &chunk = get_chunk(world, {3, 3});
    EXPECT_TRUE(same_chunk(chunk, generate_chunk({3, 3}, world.seed)));
    unload_chunk({3, 3}, world);
    const std::vector<std::string> unsaved = save_unsaved_chunks(world);
    std::string err = testing::internal::GetCapturedStderr();
    // It is made again the same next time: nothing of the player's is in it to lose or keep.
    EXPECT_EQ(err, "");
    EXPECT_EQ(unsaved, std::vector<std::string>{});
    EXPECT_EQ(test_support::count_kept_copies(world), 0u);
}

TEST_F(ChunkFileFaultTest, AChangeAlreadyInItsFileIsNeitherRewrittenNorReportedLostWhenTheDiskFails) {
    set_tile(world, tree_tile, {3, 3}); // a change, saved while the disk still takes it
    const unsigned long long inode = file_inode(path_of({0, 0}));
    auto away = std::make_unique<test_support::ImmutableAttribute>(chunks_dir());
    if (!away->applied) GTEST_SKIP() << "this file system cannot make a directory immutable";

    testing::internal::CaptureStderr();
    unload_chunk({0, 0}, world);
    const std::vector<std::string> unsaved = save_unsaved_chunks(world);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(unsaved, std::vector<std::string>{});
    EXPECT_EQ(test_support::count_kept_copies(world), 0u);
    away.reset();
    EXPECT_EQ(file_inode(path_of({0, 0})), inode);
    World later = make_world_in(dir.path);
    EXPECT_TRUE(tiles_equal(load_chunk({0, 0}, later).tiles[3][3], tree_tile));
}

// ---- Files that exist but cannot be used -------------------------------------------

struct UnusableFile {
    const char *name;
    void (*make)(const std::string &path);
    ChunkFileVerdict verdict; // what the reader says of it
    const char *reason;       // what the line on standard error says is wrong
};
void PrintTo(const UnusableFile &file, std::ostream *out) { *out << file.name; }

class UnusableFileTest : public ChunkFileFaultTest, public testing::WithParamInterface<UnusableFile> {};

mode_t file_type(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

TEST_P(UnusableFileTest, IsMovedAsideAndTheChunkGeneratedAndWritten) {
    std::string path = path_of({-2, 4});
    GetParam().make(path);
    mode_t type = file_type(path);
    // Reading a FIFO here would block, and a sparse file is large: only small regular files
    // are compared byte for byte, the others by size.
    const long long size = type == S_IFREG ? file_size(path) : -1;
    const bool compare_bytes = size >= 0 && size < (1 << 20);
    std::string original = compare_bytes ? read_file_bytes(path) : "";
    EXPECT_EQ(read_chunk_file(AT_FDCWD, path, Vec2i{-2, 4}).verdict, GetParam().verdict);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Chunk &chunk = get_chunk(world, {-2, 4});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    Chunk generated = generate_chunk({-2, 4}, world.seed);
    EXPECT_TRUE(same_chunk(chunk, generated));
    EXPECT_EQ(read_file_bytes(path), test_support::file_bytes_of(generated));
    EXPECT_EQ(count_lines(err), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(path + ".damaged"), std::string::npos) << err;
    EXPECT_NE(err.find(path + " " + GetParam().reason), std::string::npos) << err;
    EXPECT_EQ(file_type(path + ".damaged"), type);
    if (compare_bytes) {
        EXPECT_EQ(read_file_bytes(path + ".damaged"), original);
    }
    if (type == S_IFREG) {
        EXPECT_EQ(file_size(path + ".damaged"), size);
    }
}

// A chunk file of another position, as `cp 0_0.chunk -2_4.chunk` makes.
void copy_of_another_chunk(const std::string &path) {
    ChunkBytes image;
    encode_chunk(generate_chunk({0, 0}, WORLD_SEED), image);
    write_file_bytes(path, std::string(reinterpret_cast<const char *>(image.data()), image.size()));
}

// The file of the chunk below, (-2, 5): its x is right, only its y tells it apart.
void chunk_of_the_same_column(const std::string &path) {
    ChunkBytes image;
    encode_chunk(generate_chunk({-2, 5}, WORLD_SEED), image);
    write_file_bytes(path, std::string(reinterpret_cast<const char *>(image.data()), image.size()));
}

void random_bytes(const std::string &path) {
    std::mt19937_64 random(99);
    std::string bytes(CHUNK_FILE_SIZE, '\0');
    for (char &byte : bytes) byte = static_cast<char>(random());
    write_file_bytes(path, bytes);
}

// 2 GB of zeros that take no disk space: the first bytes read as position (0, 0).
void sparse_two_gigabytes(const std::string &path) {
    write_file_bytes(path, "");
    (void)truncate(path.c_str(), 2LL << 30);
}

// The chunk's own file, as the game wrote it, then changed into something the game never
// writes: its stored position still matches its name.
template <void (*change)(ChunkBytes &image)> void own_chunk_changed(const std::string &path) {
    ChunkBytes image;
    encode_chunk(generate_chunk({-2, 4}, WORLD_SEED), image);
    change(image);
    write_file_bytes(path, std::string(reinterpret_cast<const char *>(image.data()), image.size()));
}
// What a crash often leaves: zeros where the tiles and biome were written.
void zero_all_but_position(ChunkBytes &image) { std::fill(image.begin() + 16, image.end(), 0); }
void unknown_tint(ChunkBytes &image) { image[16 + 23 * 40 + 18] ^= 0x10; }
void unknown_biome(ChunkBytes &image) { image[CHUNK_FILE_SIZE - 4] = 4; }

constexpr auto SHORT = ChunkFileVerdict::SHORT;
constexpr auto NOT_REGULAR = ChunkFileVerdict::NOT_REGULAR;
constexpr auto MISNAMED = ChunkFileVerdict::MISNAMED;
constexpr auto IMPOSSIBLE = ChunkFileVerdict::IMPOSSIBLE;

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFileTest,
    testing::Values(
        UnusableFile{"Empty", [](const std::string &path) { write_file_bytes(path, ""); }, SHORT,
                     "holds 0 of 23572 bytes"},
        UnusableFile{"Short", [](const std::string &path) { write_file_bytes(path, std::string(1000, 'k')); }, SHORT,
                     "holds 1000 of 23572 bytes"},
        UnusableFile{"OneByteShort", [](const std::string &path) { write_file_bytes(path, std::string(23571, '\1')); },
                     SHORT, "holds 23571 of 23572 bytes"},
        UnusableFile{"ADirectory", [](const std::string &path) { mkdir(path.c_str(), 0775); }, NOT_REGULAR,
                     "is not a regular file"},
        UnusableFile{"AFifo", [](const std::string &path) { mkfifo(path.c_str(), 0644); }, NOT_REGULAR,
                     "is not a regular file"},
        UnusableFile{"ACopyOfAnotherChunk", copy_of_another_chunk, MISNAMED, "holds the chunk at Vec2i{x = 0, y = 0}"},
        UnusableFile{"TheChunkBelowIt", chunk_of_the_same_column, MISNAMED, "holds the chunk at Vec2i{x = -2, y = 5}"},
        UnusableFile{"RandomBytes", random_bytes, MISNAMED, "holds the chunk at"},
        UnusableFile{"SparseTwoGigabytes", sparse_two_gigabytes, MISNAMED, "holds the chunk at Vec2i{x = 0, y = 0}"},
        UnusableFile{"ZerosAfterItsOwnPosition", own_chunk_changed<zero_all_but_position>, IMPOSSIBLE,
                     "holds a tile the game never makes at local cell (0, 0)"},
        UnusableFile{"ATileOfNoCatalogueTint", own_chunk_changed<unknown_tint>, IMPOSSIBLE,
                     "holds a tile the game never makes at local cell (1, 8)"},
        UnusableFile{"ABiomeIdOutsideTheCatalogue", own_chunk_changed<unknown_biome>, IMPOSSIBLE,
                     "holds the unknown biome id 4"},
        UnusableFile{"ALinkToDevZero", [](const std::string &path) { (void)symlink("/dev/zero", path.c_str()); },
                     NOT_REGULAR, "is not a regular file"}),
    [](const testing::TestParamInfo<UnusableFile> &info) { return std::string(info.param.name); });

TEST_F(ChunkFileFaultTest, AnEarlierDamagedFileIsNeverReplaced) {
    std::string path = path_of({0, 0});
    ASSERT_TRUE(write_file_bytes(path + ".damaged", "first"));
    ASSERT_TRUE(write_file_bytes(path + ".damaged-2", "second"));
    ASSERT_TRUE(write_file_bytes(path, "third"));

    testing::internal::CaptureStderr();
    get_chunk(world, {0, 0});
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_file_bytes(path + ".damaged"), "first");
    EXPECT_EQ(read_file_bytes(path + ".damaged-2"), "second");
    EXPECT_EQ(read_file_bytes(path + ".damaged-3"), "third");
    EXPECT_NE(err.find(path + ".damaged-3"), std::string::npos) << err;
    EXPECT_EQ(file_size(path), static_cast<long long>(CHUNK_FILE_SIZE));
}

TEST_F(ChunkFileFaultTest, ADamagedFileThatCannotBeMovedIsNeverWrittenOverAndMovedOnceItCanBe) {
    std::string path = path_of({0, 0});
    ASSERT_TRUE(write_file_bytes(path, std::string(1000, 'k')));
    auto immutable = std::make_unique<test_support::ImmutableAttribute>(chunks_dir());
    if (!immutable->applied) GTEST_SKIP() << "this file system cannot make a directory immutable";

    testing::internal::CaptureStderr();
    Chunk &chunk = get_chunk(world, {0, 0});
    EXPECT_TRUE(same_chunk(chunk, generate_chunk({0, 0}, world.seed)));
    set_tile(world, tree_tile, {2, 2});
    unload_chunk({0, 0}, world);
    save_unsaved_chunks(world);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_file_bytes(path), std::string(1000, 'k'));
    // The damaged file when it was read, then the change that cannot be saved yet.
    EXPECT_EQ(count_lines(err), 2) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find("never written over"), std::string::npos) << err;
    EXPECT_NE(err.find("kept in memory"), std::string::npos) << err;

    immutable.reset();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(save_unsaved_chunks(world).empty());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path + ".damaged"), std::string::npos) << err;
    EXPECT_EQ(read_file_bytes(path + ".damaged"), std::string(1000, 'k'));
    World later = make_world_in(dir.path);
    EXPECT_TRUE(tiles_equal(load_chunk({0, 0}, later).tiles[2][2], tree_tile));
}

// ---- Files that cannot be read now, or that changed behind the game's back ---------

// Too many open files says nothing about the file: it holds the player's change, and must
// be neither set aside nor written over; the chunk is read once it can be, with whatever was
// changed meanwhile put onto it.
TEST_F(ChunkFileFaultTest, AFileThatCannotBeOpenedNowIsLeftAsItIsAndReadOnceItCan) {
    const Chunk generated = generate_chunk({0, 0}, world.seed);
    Chunk in_file = generated;
    in_file.tiles[3][3] = tiles_equal(generated.tiles[3][3], cactus_tile) ? dead_bush_tile : cactus_tile;
    ASSERT_FALSE(tiles_equal(generated.tiles[5][6], tree_tile));
    ASSERT_TRUE(write_file_bytes(path_of({0, 0}), test_support::file_bytes_of(in_file)));
    const unsigned long long inode = file_inode(path_of({0, 0}));
    // Its directories are open from the start, as the game's are.
    ASSERT_EQ(lock_world(world), "");

    testing::internal::CaptureStderr();
    {
        test_support::NoFreeDescriptor none;
        EXPECT_TRUE(same_chunk(get_chunk(world, {0, 0}), generated));
        set_tile(world, tree_tile, {5, 6});
        // Set and set back: the file's own tile there stays.
        set_tile(world, tree_tile, {3, 3});
        set_tile(world, generated.tiles[3][3], {3, 3});
        take_in_writes_and_retry(world, UNSAVED_RETRY_SECONDS);
        unload_chunk({0, 0}, world);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Chunk file " + path_of({0, 0}) +
                       " cannot be opened (Too many open files): the chunk plays as generated"),
              std::string::npos)
        << err;
    EXPECT_EQ(count_lines(err), 2) << err; // that, and the change that cannot be saved yet
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 1u);
    const std::string problem = count_unsaved_changes(world).problem;
    EXPECT_NE(problem.find("Too many open files"), std::string::npos) << problem;
    EXPECT_EQ(read_file_bytes(path_of({0, 0})), test_support::file_bytes_of(in_file));
    EXPECT_EQ(file_inode(path_of({0, 0})), inode);
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"});

    testing::internal::CaptureStderr();
    take_in_writes_and_retry(world, UNSAVED_RETRY_SECONDS);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_unsaved_changes(world).unsaved, 0u) << err;
    Chunk expected = in_file;
    expected.tiles[5][6] = tree_tile;
    World later = make_world_in(dir.path);
    EXPECT_TRUE(same_chunk(load_chunk({0, 0}, later), expected)) << err;
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"});
}

void copy_over_in_place(const std::string &path, const std::string &bytes) { write_file_bytes(path, bytes); }

void rename_another_over(const std::string &path, const std::string &bytes) {
    write_file_bytes(path + ".new", bytes);
    rename((path + ".new").c_str(), path.c_str());
}

// Another program puts a file in the place of one that holds a felled tree: the game's next
// save of that chunk, on leaving memory or at the end of the game, puts the felling back.
TEST(ReplacedChunkFile, TheNextSaveOfItsChunkPutsTheGamesOwnBack) {
    struct Case {
        const char *what;
        void (*replace)(const std::string &path, const std::string &bytes);
        bool at_exit; // saved by the end of the game, not by leaving memory
    };
    const Case cases[] = {
        {"copied over in place, leaving memory", copy_over_in_place, false},
        {"another file renamed over it, at the end", rename_another_over, true},
        {"copied over in place, at the end", copy_over_in_place, true},
    };
    for (const Case &c : cases) {
        test_support::TempDir dir;
        World world = make_world_in(dir.path);
        start_chunk_writer(world);
        set_tile(world, tree_tile, {3, 3});
        stop_chunk_writer(world);
        const std::string path = get_chunk_path(world, {0, 0});
        const std::string felled = read_file_bytes(path);
        // Past the clock tick of the game's own write, as any later change of the file is: the
        // file's change time is what shows it.
        usleep(50 * 1000);
        c.replace(path, test_support::file_bytes_of(generate_chunk({0, 0}, world.seed)));
        if (c.at_exit) {
            EXPECT_TRUE(save_before_exit(world).empty()) << c.what;
        } else {
            unload_chunk({0, 0}, world);
        }
        EXPECT_EQ(read_file_bytes(path), felled) << c.what;
    }
}

// ---- A game killed while it writes -------------------------------------------------

// The writer below saves catalogue tiles in a pattern that shifts with every version, so a
// file that mixed two writes would show at once.
Tile writer_tile(int64_t version, Vec2i local) {
    return tile_catalogue[static_cast<size_t>(version + CHUNK_SIZE * local.x + local.y) % std::size(tile_catalogue)]
        .tile;
}

// Tiles and biome that only the writer's `version` explains, all of them things the game
// writes: any mix of two versions' bytes is caught.
void fill_as_writer(Chunk &chunk, Vec2i pos, int64_t version) {
    chunk.position = pos;
    chunk.biome_id = static_cast<int32_t>(version % static_cast<int64_t>(std::size(tile_catalogue)) %
                                          static_cast<int64_t>(biome_list.size()));
    for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int64_t y = 0; y < CHUNK_SIZE; ++y) set_chunk_tile(chunk, writer_tile(version, {x, y}), {x, y});
    }
}

bool is_whole_writer_file(const std::string &bytes, Vec2i named) {
    if (bytes.size() != CHUNK_FILE_SIZE) return false;
    ChunkBytes image;
    std::memcpy(image.data(), bytes.data(), image.size());
    Chunk chunk;
    decode_chunk(image, chunk);
    if (chunk.position != named) return false;
    int64_t version = 0;
    while (version < static_cast<int64_t>(std::size(tile_catalogue)) &&
           !tiles_equal(chunk.tiles[0][0], writer_tile(version, {0, 0}))) {
        ++version;
    }
    Chunk expected;
    fill_as_writer(expected, named, version);
    return same_chunk(chunk, expected);
}

constexpr Vec2i WRITER_POSITIONS[] = {{0, 0}, {-1, 0}, {0, -1}, {7, -7}};

[[noreturn]] void keep_writing_chunks(World &world, int64_t first_version) {
    // Never outlive the test, whatever happens to it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int64_t version = first_version;; ++version) {
        for (Vec2i pos : WRITER_POSITIONS) {
            Chunk &chunk = get_chunk(world, pos);
            fill_as_writer(chunk, pos, version);
            // The last cell goes through set_tile, which writes the chunk at once, and then
            // the whole chunk is saved again, as unloading would.
            set_tile(world, writer_tile(version, {31, 31}), {pos.x * CHUNK_SIZE + 31, pos.y * CHUNK_SIZE + 31});
            save_chunk(chunk, world);
        }
    }
}

bool parse_chunk_name(const std::string &name, Vec2i &pos) {
    long long x = 0, y = 0;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), "%lld_%lld.%7s", &x, &y, tail) != 3 || std::string(tail) != "chunk") return false;
    pos = {x, y};
    return true;
}

TEST_F(ChunkFileFaultTest, AKillAtAnyMomentLeavesEveryChunkFileWhole) {
    // Every file exists from the start, so each write of the writers replaces one.
    for (Vec2i pos : WRITER_POSITIONS) {
        Chunk chunk;
        fill_as_writer(chunk, pos, 0);
        save_chunk(chunk, world);
    }

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    constexpr int KILLS = 300;
    int chunk_files_seen = 0;
    for (int round = 0; round < KILLS; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) keep_writing_chunks(world, (round + 1) * 1000000);
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself";

        for (const std::string &name : list_dir(chunks_dir())) {
            // Anything that could be taken for a chunk file must be one, whole.
            if (!ends_with(name, ".chunk")) continue;
            Vec2i pos;
            ASSERT_TRUE(parse_chunk_name(name, pos)) << name;
            ASSERT_TRUE(is_whole_writer_file(read_file_bytes(chunks_dir() + "/" + name), pos))
                << name << " after kill " << round;
            ++chunk_files_seen;
        }
    }
    EXPECT_EQ(chunk_files_seen, KILLS * 4);
    // The killed writers leave at most their temporaries, named so the game ignores them.
    for (const std::string &name : list_dir(chunks_dir())) {
        EXPECT_TRUE(ends_with(name, ".chunk") || name[0] == '.') << name;
    }
}

} // namespace
} // namespace game
