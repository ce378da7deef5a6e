// The world store: coordinate arithmetic between cells, chunks and local cells, world
// creation on disk, chunk lookup (read or generated once, then resident) and tile changes
// that reach the chunk's file at once.
#include "store/world.h"

#include "base/format.h"
#include "terrain/terrain.h"
#include "tests/support/chunk_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

namespace game {
namespace {

using test_support::file_inode;
using test_support::make_world_in;
using test_support::same_chunk;

struct CellCase {
    Vec2i cell;
    Vec2i chunk;
    Vec2i local;
};
void PrintTo(const CellCase &c, std::ostream *out) { *out << "cell (" << c.cell.x << ", " << c.cell.y << ")"; }

class CellToChunkTest : public testing::TestWithParam<CellCase> {
  protected:
    test_support::TempDir dir;
};

TEST_P(CellToChunkTest, FindsTheChunkAndLocalCellOfNegativeAndBorderCells) {
    const CellCase &c = GetParam();
    EXPECT_EQ(world_pos_to_chunk_pos(vec2i_to_vec2(c.cell)), c.chunk);
    EXPECT_EQ(get_cell_chunk_pos(c.cell), c.chunk);
    EXPECT_EQ(get_local_chunk_pos(c.cell), c.local);
    // The float path to the chunk and the integer path to the local cell must agree: the
    // world finds the cell's tile in that chunk at that local cell.
    World world = make_world_in(dir.path);
    Tile marker = cactus_tile;
    marker.tint = {1, 2, 3, 4};
    set_chunk_tile(get_chunk(world, c.chunk), marker, c.local);
    EXPECT_TRUE(tiles_equal(get_world_tile(world, c.cell), marker));
}

INSTANTIATE_TEST_SUITE_P(Cells, CellToChunkTest,
                         testing::Values(CellCase{{-1, -1}, {-1, -1}, {31, 31}}, CellCase{{-32, 0}, {-1, 0}, {0, 0}},
                                         CellCase{{-33, 5}, {-2, 0}, {31, 5}}, CellCase{{31, 32}, {0, 1}, {31, 0}},
                                         CellCase{{0, 33}, {0, 1}, {0, 1}},
                                         // The edge of the range where every cell is a whole float.
                                         CellCase{{-16777216, 16777215}, {-524288, 524287}, {0, 31}}),
                         [](const testing::TestParamInfo<CellCase> &info) {
                             auto part = [](int64_t v) {
                                 return (v < 0 ? "Minus" : "") + std::to_string(v < 0 ? -v : v);
                             };
                             return "Cell" + part(info.param.cell.x) + "And" + part(info.param.cell.y);
                         });

// Beyond 2^24 a float no longer holds every cell: changing a tile there must still reach the
// chunk that holds the cell, and only that chunk's file.
TEST(FarCells, ATileChangeBeyondTheFloatRangeGoesToItsOwnChunk) {
    test_support::TempDir dir;
    World world = make_world_in(dir.path);
    const Vec2i cell{(int64_t{1} << 40) + 33, -(int64_t{1} << 40) - 1};
    const Vec2i chunk{(int64_t{1} << 35) + 1, -(int64_t{1} << 35) - 1};
    EXPECT_EQ(get_cell_chunk_pos(cell), chunk);
    set_tile(world, tree_tile, cell);
    ASSERT_EQ(world.chunks.size(), 1u);
    EXPECT_TRUE(tiles_equal(get_chunk_tile(world.chunks.at(chunk), {1, 31}), tree_tile));
    EXPECT_EQ(test_support::list_dir(world.data_path + "/chunks"),
              std::vector<std::string>{format_text("%v_%v.chunk", chunk.x, chunk.y)});
}

TEST(WorldPosition, FloorsToTheChunkWhileTheCellTruncatesTowardZero) {
    Vector2 pos{-0.5f, 40.0f};
    EXPECT_EQ(world_pos_to_chunk_pos(pos), (Vec2i{-1, 1}));
    EXPECT_EQ(vec2_to_vec2i(pos), (Vec2i{0, 40}));
}

// ---- Creating the world ------------------------------------------------------------

class CreateWorldTest : public testing::Test {
  protected:
    test_support::InTempDir here;

    void SetUp() override {
        mkdir("data", 0775);
        mkdir("data/worlds", 0775);
    }

    static bool is_dir(const char *path) {
        struct stat info {};
        return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    }
};

TEST_F(CreateWorldTest, AMissingWorldIsAnnouncedAndItsDirectoriesMade) {
    testing::internal::CaptureStdout();
    World world = create_world("test_world", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Data dir: data/worlds/test_world does not exist\n");
    EXPECT_EQ(world.data_path, "data/worlds/test_world");
    EXPECT_EQ(world.seed, 42);
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_TRUE(is_dir("data/worlds/test_world/chunks"));
    EXPECT_TRUE(test_support::list_dir("data/worlds/test_world/chunks").empty());
}

TEST_F(CreateWorldTest, AnExistingWorldIsOpenedSilently) {
    mkdir("data/worlds/test_world", 0775);
    testing::internal::CaptureStdout();
    World world = create_world("test_world", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Only the world's own directory is announced; a missing chunks directory is just made.
    EXPECT_TRUE(is_dir("data/worlds/test_world/chunks"));
}

TEST_F(CreateWorldTest, AWorldReachedThroughASymlinkCountsAsExisting) {
    mkdir("elsewhere", 0775);
    ASSERT_EQ(symlink("../../elsewhere", "data/worlds/test_world"), 0);
    testing::internal::CaptureStdout();
    create_world("test_world", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(is_dir("elsewhere/chunks"));
}

// ---- One game per world ------------------------------------------------------------

TEST_F(CreateWorldTest, ASecondGameOnTheWorldIsRefusedAndTouchesNothing) {
    World first = create_world("test_world", 42);
    ASSERT_EQ(lock_world(first), "");
    // A temporary that the first game is writing at this moment.
    const std::string in_flight = "data/worlds/test_world/chunks/.0_0.chunk.tmp-0123456789abcdef";
    ASSERT_TRUE(test_support::write_file_bytes(in_flight, "being written"));

    World second = create_world("test_world", 42);
    EXPECT_EQ(lock_world(second), "World data/worlds/test_world is already open in another Vandrel game");
    EXPECT_EQ(test_support::read_file_bytes(in_flight), "being written");

    unlock_world(first);
    EXPECT_EQ(lock_world(second), "");
    unlock_world(second);
}

TEST_F(CreateWorldTest, AKilledGameLeavesNoStaleLock) {
    World world = create_world("test_world", 42);
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Never outlives the test, whatever happens to it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Says whether it holds the lock, then holds it until it is killed.
        const char held = lock_world(world).empty() ? 'y' : 'n';
        (void)!write(locked[1], &held, 1);
        pause();
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(locked[0], &held, 1), 1);
    close(locked[0]);
    close(locked[1]);
    ASSERT_EQ(held, 'y');
    World other = create_world("test_world", 42);
    EXPECT_NE(lock_world(other).find("already open"), std::string::npos);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(lock_world(other), "");
    unlock_world(other);
}

TEST_F(CreateWorldTest, ALinkPlantedAtTheLockFileIsNeverFollowed) {
    mkdir("data/worlds/test_world", 0775);
    ASSERT_TRUE(test_support::write_file_bytes("precious", "keep me"));
    ASSERT_EQ(symlink("../../../precious", "data/worlds/test_world/world.lock"), 0);
    World world = create_world("test_world", 42);
    EXPECT_NE(lock_world(world).find("data/worlds/test_world/world.lock cannot be used"), std::string::npos);
    EXPECT_EQ(test_support::read_file_bytes("precious"), "keep me");
}

// Whatever is done to world.lock while a game plays, and by whichever path the world is
// reached, a second game is refused: the lock is the world's directories themselves.
TEST_F(CreateWorldTest, TheLockHoldsWhateverHappensToTheLockFileAndByEveryPath) {
    struct Case {
        const char *what;
        void (*change)();
        const char *second_path; // the second game's way to the world
    };
    const Case cases[] = {
        {"the lock file deleted", [] { unlink("data/worlds/test_world/world.lock"); }, "test_world"},
        {"the lock file moved away", [] { rename("data/worlds/test_world/world.lock", "data/world.lock.old"); },
         "test_world"},
        {"the lock file replaced",
         [] {
             test_support::write_file_bytes("data/new.lock", "");
             rename("data/new.lock", "data/worlds/test_world/world.lock");
         },
         "test_world"},
        {"another path to the world", [] {}, "other_path"},
    };
    mkdir("data/worlds/test_world", 0775);
    ASSERT_EQ(symlink("test_world", "data/worlds/other_path"), 0);
    for (const Case &c : cases) {
        World first = create_world("test_world", 42);
        ASSERT_EQ(lock_world(first), "") << c.what;
        c.change();
        World second = create_world(c.second_path, 42);
        std::string advice;
        EXPECT_EQ(lock_world(second, &advice),
                  format_text("World data/worlds/%v is already open in another Vandrel game", c.second_path))
            << c.what;
        EXPECT_EQ(advice, "Close the other game first, then start this one again.") << c.what;
        unlock_world(first);
        EXPECT_EQ(lock_world(second), "") << c.what << ": the first game's lock outlived it";
    }
}

// An older game locks world.lock alone: it still keeps a newer one out.
TEST_F(CreateWorldTest, AnOlderGameHoldingOnlyTheLockFileKeepsTheWorld) {
    mkdir("data/worlds/test_world", 0775);
    FileDescriptor older(open("data/worlds/test_world/world.lock", O_RDWR | O_CREAT, 0644));
    ASSERT_EQ(flock(older.fd, LOCK_EX | LOCK_NB), 0);
    World world = create_world("test_world", 42);
    EXPECT_NE(lock_world(world).find("already open in another Vandrel game"), std::string::npos);
}

// What is in the lock file's place decides the refusal's advice: only another game is a
// reason to close one.
TEST_F(CreateWorldTest, ALockFileThatIsNoRegularFileIsNamedWithWhatToDo) {
    struct Case {
        const char *what;
        void (*plant)(const char *path);
        const char *problem;
    };
    const Case cases[] = {
        {"a FIFO", [](const char *path) { mkfifo(path, 0644); }, "it is a FIFO"},
        {"a directory", [](const char *path) { mkdir(path, 0775); }, "it is a directory"},
        {"a dangling link", [](const char *path) { (void)symlink("nowhere", path); }, "it is a symbolic link"},
    };
    for (const Case &c : cases) {
        test_support::TempDir world_dir;
        World world;
        world.data_path = world_dir.path;
        mkdir((world_dir.path + "/chunks").c_str(), 0775);
        const std::string lock_path = world_dir.path + "/world.lock";
        c.plant(lock_path.c_str());
        std::string advice;
        EXPECT_EQ(lock_world(world, &advice), format_text("The lock file %v cannot be used: %v", lock_path, c.problem))
            << c.what;
        EXPECT_EQ(advice, "The game keeps a regular file there: remove it or move it out of the world's directory, "
                          "then start the game again.")
            << c.what;
        EXPECT_EQ(test_support::list_dir(world_dir.path), (std::vector<std::string>{"chunks", "world.lock"})) << c.what;
    }
}

// ---- Looking chunks up -------------------------------------------------------------

class ChunkStoreTest : public testing::Test {
  protected:
    test_support::TempDir dir;
    World world = make_world_in(dir.path);

    std::string path_of(Vec2i pos) const { return get_chunk_path(world, pos); }
};

TEST_F(ChunkStoreTest, TheFirstLookupGeneratesAndWritesTheChunkAndLaterOnesTouchNoFile) {
    Chunk &first = get_chunk(world, {2, -3});
    EXPECT_TRUE(same_chunk(first, generate_chunk({2, -3}, world.seed)));
    unsigned long long inode = file_inode(path_of({2, -3}));
    ASSERT_NE(inode, 0u);

    // Were the second lookup to read, it would see this file's biome; were it to write,
    // the file would be replaced.
    ASSERT_TRUE(test_support::write_file_bytes(path_of({2, -3}), std::string(CHUNK_FILE_SIZE, '\x07')));
    Chunk &second = get_chunk(world, {2, -3});
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(same_chunk(second, generate_chunk({2, -3}, world.seed)));
    EXPECT_EQ(file_inode(path_of({2, -3})), inode);
    EXPECT_EQ(world.chunks.size(), 1u);
}

TEST_F(ChunkStoreTest, ReadingATileMakesItsChunkResidentAtTheRightLocalCell) {
    Vec2i cell{-33, 5};
    Tile tile = get_world_tile(world, cell);
    ASSERT_EQ(world.chunks.count({-2, 0}), 1u);
    Chunk expected = generate_chunk({-2, 0}, world.seed);
    EXPECT_TRUE(tiles_equal(tile, expected.tiles[31][5]));
    EXPECT_EQ(&get_world_tile(world, cell), &get_chunk_tile(world.chunks.at({-2, 0}), {31, 5}));
}

TEST_F(ChunkStoreTest, TheChunkOfAWorldPositionIsTheFlooredOne) {
    Chunk &chunk = get_chunk_from_world_pos(world, {-0.5f, 40.0f});
    EXPECT_EQ(chunk.position, (Vec2i{-1, 1}));
    EXPECT_EQ(&chunk, &world.chunks.at({-1, 1}));
}

TEST_F(ChunkStoreTest, SetChunkTileReplacesOnlyThatCellAndWritesNothing) {
    Chunk &chunk = get_chunk(world, {0, 0});
    Chunk before = chunk;
    unsigned long long inode = file_inode(path_of({0, 0}));
    set_chunk_tile(chunk, tree_tile, {3, 30});
    EXPECT_TRUE(tiles_equal(get_chunk_tile(chunk, {3, 30}), tree_tile));
    set_chunk_tile(chunk, before.tiles[3][30], {3, 30});
    EXPECT_TRUE(same_chunk(chunk, before));
    EXPECT_EQ(file_inode(path_of({0, 0})), inode);
}

// Counts the writes that finish on one file name in a directory: a file renamed into
// place under that name, or the name itself written and closed.
struct FileWriteCounter {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::string name;

    FileWriteCounter(const std::string &dir, std::string file_name) : name(std::move(file_name)) {
        inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWriteCounter() { close(fd); }

    int count() const {
        int writes = 0;
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + at);
                if (event->len > 0 && name == event->name) ++writes;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return writes;
    }
};

TEST_F(ChunkStoreTest, SettingATileInAChunkWithNoFileWritesTheFileTwice) {
    FileWriteCounter counter(world.data_path + "/chunks", "1_-1.chunk");
    ASSERT_GE(counter.fd, 0);
    Vec2i cell{40, -20}; // chunk (1, -1), local (8, 12)
    set_tile(world, tree_tile, cell);

    // Once generated, once changed.
    EXPECT_EQ(counter.count(), 2);
    Chunk expected = generate_chunk({1, -1}, world.seed);
    expected.tiles[8][12] = tree_tile;
    World later_run = make_world_in(dir.path);
    EXPECT_TRUE(same_chunk(load_chunk({1, -1}, later_run), expected));
}

TEST_F(ChunkStoreTest, SettingATileInAResidentChunkRewritesItsFileOnceWithTheChange) {
    get_chunk(world, {-2, 0});
    FileWriteCounter counter(world.data_path + "/chunks", "-2_0.chunk");
    set_tile(world, tree_tile, {-33, 5});
    EXPECT_EQ(counter.count(), 1);
    EXPECT_TRUE(tiles_equal(get_world_tile(world, {-33, 5}), tree_tile));

    // The record of local cell (31, 5) in the file holds the tree.
    std::string bytes = test_support::read_file_bytes(path_of({-2, 0}));
    ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE);
    const unsigned char tree_record[23] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 60, 15, 255, 1, 1, 1};
    EXPECT_EQ(bytes.substr(16 + (32 * 31 + 5) * 23, 23), std::string(reinterpret_cast<const char *>(tree_record), 23));
}

} // namespace
} // namespace game
