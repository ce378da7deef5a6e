// Chunk files: their paths, their 23572-byte little-endian image, and the four operations
// that move chunks between memory and disk, exercised on real files.
#include "store/chunk_file.h"
#include "store/world.h"

#include "terrain/terrain.h"
#include "tests/support/chunk_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace game {
namespace {

using test_support::file_inode;
using test_support::file_size;
using test_support::list_dir;
using test_support::make_world_in;
using test_support::read_file_bytes;
using test_support::same_chunk;
using test_support::write_file_bytes;

// Takes ints so that bytes above 127, such as 0xF8 or 255, can be listed without a narrowing
// error, and cuts each to its low eight bits. Zeros are appended like other bytes, where a plain C
// string would end at the first one.
std::string as_bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// The explicit length keeps zero bytes in the result. Nothing checks the range, so offset plus
// length must not exceed the 23572 bytes of the image.
std::string slice(const ChunkBytes &image, size_t offset, size_t length) {
    return std::string(reinterpret_cast<const char *>(image.data()) + offset, length);
}

// Needs no directory on disk, because the path is built from data_path and the position alone.
TEST(ChunkPath, NamesTheFileAfterTheSignedCoordinatesInTheChunksDirectory) {
    World world;
    world.data_path = "data/worlds/test_world";
    EXPECT_EQ(get_chunk_path(world, {0, 0}), "data/worlds/test_world/chunks/0_0.chunk");
    EXPECT_EQ(get_chunk_path(world, {-1, 3}), "data/worlds/test_world/chunks/-1_3.chunk");
    EXPECT_EQ(get_chunk_path(world, {120, -7005}), "data/worlds/test_world/chunks/120_-7005.chunk");
}

// Only the names the game writes are chunk file names: a temporary, a set-aside copy or a
// name the game never gives must not pass for one.
TEST(ChunkFileName, ReadsBackOnlyTheNamesTheGameWrites) {
    // For a name that is not a chunk file, position is left empty and never compared.
    struct Case {
        const char *name;
        bool is_chunk_file;
        Vec2i position;
    };
    // The longest accepted name marks the edge of the world: a chunk is 32 cells wide and 2^58 *
    // 32 = 2^63, so -288230376151711744 is the lowest chunk, and 288230376151711743 the highest,
    // whose cells still fit signed 64-bit coordinates. The twenty nines do not fit 64 bits at all.
    // "07", "+1" and "-0" are numbers to a lenient parser, but would give one chunk a second name.
    const Case cases[] = {
        {"0_0.chunk", true, {0, 0}},
        {"-1_3.chunk", true, {-1, 3}},
        {"120_-7005.chunk", true, {120, -7005}},
        {"-288230376151711744_288230376151711743.chunk", true, {-288230376151711744, 288230376151711743}},
        {"07_0.chunk", false, {}},
        {"+1_0.chunk", false, {}},
        {"-0_0.chunk", false, {}},
        {"1_0.chunk.damaged", false, {}},
        {".1_0.chunk.tmp-0123456789abcdef", false, {}},
        {"1_.chunk", false, {}},
        {"_1.chunk", false, {}},
        {"1_2_3.chunk", false, {}},
        {"99999999999999999999_0.chunk", false, {}},
        {"1 _0.chunk", false, {}},
    };
    for (const Case &c : cases) {
        // Starts at a position no case uses, so a parser that returned true without filling it in
        // would fail the comparison below.
        Vec2i position{12345, 12345};
        EXPECT_EQ(parse_chunk_file_name(c.name, position), c.is_chunk_file) << c.name;
        if (c.is_chunk_file) {
            EXPECT_EQ(position, c.position) << c.name;
            // Closes the circle: building the path from the parsed position must give the very
            // same name, which ties the parser to get_chunk_path.
            World world;
            world.data_path = "w";
            EXPECT_EQ(get_chunk_path(world, position), std::string("w/chunks/") + c.name);
        }
    }
}

// ---- The image ---------------------------------------------------------------------

class ChunkBytesTest : public testing::Test {
  protected:
    Chunk chunk;
    ChunkBytes image{};

    // Gives each test a known image. The marked tiles sit one step along y, one step along x and
    // in the last cell, and all differ, so swapping the axes or miscounting the record size puts
    // the wrong bytes at the offsets checked later.
    void SetUp() override {
        chunk.position = {-1, 3};
        for (auto &column : chunk.tiles) {
            for (Tile &tile : column) tile = nothing_tile;
        }
        chunk.tiles[0][1] = tree_tile;
        chunk.tiles[1][0] = water_tile;
        chunk.tiles[31][31] = dead_bush_tile;
        chunk.biome_id = 2;
        encode_chunk(chunk, image);
    }
};

// Negative values are two's complement, lowest byte first. For -0x0102030405060708 the low byte 08
// becomes F7 + 1 = F8, and the bytes after it are simply inverted: 07 to F8, 06 to F9, up to 01 to
// FE.
TEST_F(ChunkBytesTest, StoresThePositionAsLittleEndianSigned64BitIntegers) {
    struct Case {
        Vec2i position;
        std::string x_bytes;
        std::string y_bytes;
    };
    const Case cases[] = {
        {{-1, 3}, std::string(8, '\xFF'), as_bytes({3, 0, 0, 0, 0, 0, 0, 0})},
        // Far out, every byte different: a swap of any two shows.
        {{0x0102030405060708, -0x0102030405060708},
         as_bytes({8, 7, 6, 5, 4, 3, 2, 1}),
         as_bytes({0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE})},
        {{INT64_MIN, INT64_MAX},
         as_bytes({0, 0, 0, 0, 0, 0, 0, 0x80}),
         as_bytes({255, 255, 255, 255, 255, 255, 255, 0x7F})},
    };
    for (const Case &c : cases) {
        chunk.position = c.position;
        encode_chunk(chunk, image);
        EXPECT_EQ(slice(image, 0, 8), c.x_bytes) << c.position.x << ", " << c.position.y;
        EXPECT_EQ(slice(image, 8, 8), c.y_bytes) << c.position.x << ", " << c.position.y;
        // Decoding into a fresh chunk keeps the position set above from hiding a field that
        // decode_chunk failed to fill.
        Chunk decoded;
        decode_chunk(image, decoded);
        EXPECT_EQ(decoded.position, c.position);
    }
}

// A record starts at 16 + 23 * (32 * x + y), after the 16 bytes of the position. So (0, 1) is at
// 16 + 23 = 39, (1, 0) at 16 + 736 = 752, and (31, 31) at 16 + 23 * 1023 = 23545. Its 23 bytes are
// two 8-byte integers, four tint bytes and three single bytes, the middle one being the
// interactable flag. Changing this layout would make existing chunk files unreadable.
TEST_F(ChunkBytesTest, PlacesEachTileRecordByItsLocalCellWithXOuter) {
    EXPECT_EQ(slice(image, 16, 23), as_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}));
    // (0, 1) at 39
    EXPECT_EQ(slice(image, 39, 23),
              as_bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 60, 15, 255, 1, 1, 1}));
    // (1, 0) at 752
    EXPECT_EQ(slice(image, 752, 23),
              as_bytes({19, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 10, 70, 255, 3, 0, 0}));
    // (31, 31), the last record, ends where the biome id begins.
    EXPECT_EQ(slice(image, 23568 - 23, 23),
              as_bytes({6, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 145, 100, 30, 255, 2, 0, 0}));
}

// The biome id follows the 32 * 32 records: 16 + 1024 * 23 = 23568, and its four bytes bring the
// file to 23572.
TEST_F(ChunkBytesTest, StoresTheBiomeIdAsLittleEndianSigned32BitIntegerAtTheEnd) {
    EXPECT_EQ(slice(image, 23568, 4), as_bytes({2, 0, 0, 0}));
    chunk.biome_id = -2;
    encode_chunk(chunk, image);
    EXPECT_EQ(slice(image, 23568, 4), as_bytes({0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ChunkBytesTest, DecodesEveryFieldBackUnchanged) {
    // Extreme and meaningless values must survive too: files are not validated.
    chunk.position = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    // The -5 needs its sign and 1LL << 40 needs more than 32 bits, so a field narrowed or read as
    // unsigned comes back different. The two enum values lie far from the small ones in the
    // fixture's tiles and must pass through as plain bytes.
    chunk.tiles[7][9] =
        Tile{{-5, 1LL << 40}, {1, 2, 3, 4}, static_cast<TileType>(200), true, static_cast<TileInteraction>(77)};
    chunk.biome_id = std::numeric_limits<int32_t>::min();
    encode_chunk(chunk, image);
    Chunk decoded;
    // A value unlike the encoded one, so that a decode_chunk that skipped the biome id would be
    // noticed.
    decoded.biome_id = 99;
    decode_chunk(image, decoded);
    EXPECT_TRUE(same_chunk(decoded, chunk));
}

TEST_F(ChunkBytesTest, AnyNonZeroInteractableByteReadsAsTrue) {
    // Offset 21 within the first record, that of cell (0, 0). The flag becomes a bool on decoding,
    // so encoding again writes 1 and not the original 2: decode followed by encode need not
    // reproduce an image byte for byte.
    image[16 + 21] = 2;
    Chunk decoded;
    decode_chunk(image, decoded);
    EXPECT_TRUE(decoded.tiles[0][0].interactable);
    encode_chunk(decoded, image);
    EXPECT_EQ(image[16 + 21], 1);
}

// ---- Saving and loading ------------------------------------------------------------

class ChunkFileTest : public test_support::ChunkFilesTest {
  protected:
    // What load_chunk would see in a later run of the game.
    Chunk load_in_later_run(Vec2i pos) {
        // A new World on the same directory shares no chunks in memory with the fixture's world,
        // so what it returns has to come from the file. If the file is missing, load_chunk
        // generates the chunk instead, so callers that want to prove a read must save something
        // generation would not give.
        World later = make_world_in(dir.path, world.seed);
        return load_chunk(pos, later);
    }
};

// Separates how much was read from how large the file is: bytes_read stops at 23572 while
// file_size reports the full 23672 of the longer file. Extra bytes do not spoil the verdict, and a
// path that leads nowhere is MISSING with the system's error kept.
TEST_F(ChunkFileTest, TheReaderGivesTheFirstBytesAndWhatTheyAreGoodFor) {
    ChunkBytes image;
    encode_chunk(generate_chunk({-1, 3}, world.seed), image);
    const std::string whole = slice(image, 0, CHUNK_FILE_SIZE);
    ASSERT_TRUE(write_file_bytes(path_of({-1, 3}), whole));
    ASSERT_TRUE(write_file_bytes(chunks_dir() + "/longer.chunk", whole + std::string(100, 'x')));
    // A regular file standing where a directory is needed: opening a path below it fails with
    // ENOTDIR rather than ENOENT, and both must count as missing.
    ASSERT_TRUE(write_file_bytes(chunks_dir() + "/a_file", "x"));
    struct Case {
        const char *what;
        std::string path;
        // The position the file ought to hold. With no value there is nothing to compare the
        // stored position with, so a file whose name gives no position can still be WHOLE.
        std::optional<Vec2i> expected;
        ChunkFileVerdict verdict;
        size_t bytes_read;
        int64_t file_size;
        int error;
    };
    const Case cases[] = {
        {"its own chunk", path_of({-1, 3}), Vec2i{-1, 3}, ChunkFileVerdict::WHOLE, CHUNK_FILE_SIZE, CHUNK_FILE_SIZE, 0},
        {"a longer file, read no further than a chunk file", chunks_dir() + "/longer.chunk", Vec2i{-1, 3},
         ChunkFileVerdict::WHOLE, CHUNK_FILE_SIZE, CHUNK_FILE_SIZE + 100, 0},
        {"a name that names no chunk", chunks_dir() + "/longer.chunk", std::nullopt, ChunkFileVerdict::WHOLE,
         CHUNK_FILE_SIZE, CHUNK_FILE_SIZE + 100, 0},
        {"no file", path_of({5, 5}), Vec2i{5, 5}, ChunkFileVerdict::MISSING, 0, 0, ENOENT},
        {"a file on the way", chunks_dir() + "/a_file/0_0.chunk", Vec2i{0, 0}, ChunkFileVerdict::MISSING, 0, 0,
         ENOTDIR},
    };
    for (const Case &c : cases) {
        const ChunkFileRead read = read_chunk_file(AT_FDCWD, c.path, c.expected);
        EXPECT_EQ(read.verdict, c.verdict) << c.what;
        EXPECT_EQ(read.bytes_read, c.bytes_read) << c.what;
        EXPECT_EQ(read.file_size, c.file_size) << c.what;
        EXPECT_EQ(read.error, c.error) << c.what;
        // Bytes and stored position have meaning only once a full image was read, so the missing
        // cases skip them.
        if (c.verdict == ChunkFileVerdict::WHOLE) {
            EXPECT_EQ(slice(read.bytes, 0, CHUNK_FILE_SIZE), whole) << c.what;
            EXPECT_EQ(read.stored_position, (Vec2i{-1, 3})) << c.what;
        }
    }
}

TEST_F(ChunkFileTest, SavingWritesTheFileNamedAfterTheChunkWithTheWholeImage) {
    Chunk chunk = generate_chunk({-1, 3}, world.seed);
    // The chunk is not resident in the world: save_chunk takes the file name from the chunk's own
    // position.
    save_chunk(chunk, world);
    ASSERT_EQ(file_size(path_of({-1, 3})), static_cast<long long>(CHUNK_FILE_SIZE));
    ChunkBytes expected;
    encode_chunk(chunk, expected);
    EXPECT_EQ(read_file_bytes(path_of({-1, 3})), slice(expected, 0, CHUNK_FILE_SIZE));
    // Nothing else is left in the directory, no temporary file either.
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"-1_3.chunk"});
}

TEST_F(ChunkFileTest, ASavedChunkLoadsBackIdentical) {
    Chunk chunk = generate_chunk({4, -9}, world.seed);
    // Three different corners, so a mix-up of x and y would show. The edits must stay within what
    // the game can make, catalogue tiles and a biome id from 0 to 3, or the later load would set
    // the file aside and generate the chunk anew.
    chunk.tiles[0][0] = tree_tile;
    chunk.tiles[31][0] = cactus_tile;
    chunk.tiles[0][31] = shallow_water_tile;
    chunk.biome_id = 3;
    save_chunk(chunk, world);
    EXPECT_TRUE(same_chunk(load_in_later_run({4, -9}), chunk));
}

TEST_F(ChunkFileTest, SavingAgainReplacesTheFile) {
    Chunk chunk = generate_chunk({0, 0}, world.seed);
    save_chunk(chunk, world);
    chunk.tiles[5][5] = tree_tile;
    save_chunk(chunk, world);
    EXPECT_TRUE(same_chunk(load_in_later_run({0, 0}), chunk));
    EXPECT_EQ(list_dir(chunks_dir()), std::vector<std::string>{"0_0.chunk"});
}

TEST_F(ChunkFileTest, AMissingFileIsGeneratedAndWrittenSilentlyAndReadNextTime) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Chunk generated = load_chunk({-3, 7}, world);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_chunk(generated, generate_chunk({-3, 7}, world.seed)));
    ASSERT_EQ(file_size(path_of({-3, 7})), static_cast<long long>(CHUNK_FILE_SIZE));

    // Change the file behind the game's back: a later load that generated instead of
    // reading would not bring the change back, and one that wrote would replace the file.
    Chunk changed = generated;
    // Wraps within the four valid ids, so 3 becomes 0: the result always differs from the
    // generated biome and is still accepted by the loader.
    changed.biome_id = (generated.biome_id + 1) % 4;
    // Falls back to a cactus if generation already put a double tree here, so the tile is sure to
    // differ.
    changed.tiles[1][0] = tiles_equal(generated.tiles[1][0], double_tree_tile) ? cactus_tile : double_tree_tile;
    ChunkBytes image;
    encode_chunk(changed, image);
    ASSERT_TRUE(write_file_bytes(path_of({-3, 7}), slice(image, 0, CHUNK_FILE_SIZE)));
    // Taken after the overwrite, so it identifies the file just as the load will find it. The
    // inode shows a replacement by rename, the byte comparison at the end a write in place.
    unsigned long long inode = file_inode(path_of({-3, 7}));

    Chunk read = load_in_later_run({-3, 7});
    EXPECT_TRUE(same_chunk(read, changed));
    EXPECT_EQ(file_inode(path_of({-3, 7})), inode);
    EXPECT_EQ(read_file_bytes(path_of({-3, 7})), slice(image, 0, CHUNK_FILE_SIZE));
}

TEST_F(ChunkFileTest, ALongerFileLoadsFromItsFirstBytesAndTheNextSaveTrimsIt) {
    Chunk chunk = generate_chunk({1, 1}, world.seed);
    chunk.biome_id = 1;
    ChunkBytes image;
    encode_chunk(chunk, image);
    ASSERT_TRUE(write_file_bytes(path_of({1, 1}), slice(image, 0, CHUNK_FILE_SIZE) + std::string(500, '\x5A')));

    // Surplus bytes are not damage: no line is printed, nothing is set aside, and loading alone
    // leaves the 500 extra bytes where they are.
    testing::internal::CaptureStderr();
    Chunk &loaded = get_chunk(world, {1, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(same_chunk(loaded, chunk));
    EXPECT_EQ(file_size(path_of({1, 1})), static_cast<long long>(CHUNK_FILE_SIZE + 500));

    // Cell (32, 32) is local cell (0, 0) of chunk (1, 1), since 32 / 32 = 1. The change is written
    // at once, and the new file holds the image alone.
    set_tile(world, tree_tile, {32, 32});
    EXPECT_EQ(file_size(path_of({1, 1})), static_cast<long long>(CHUNK_FILE_SIZE));
}

TEST_F(ChunkFileTest, AFileHoldingAnotherPositionIsSetAsideAndNeverSavedUnderThatPosition) {
    Chunk stranger = generate_chunk({5, 5}, world.seed);
    ChunkBytes image;
    encode_chunk(stranger, image);
    std::string original = slice(image, 0, CHUNK_FILE_SIZE);
    ASSERT_TRUE(write_file_bytes(path_of({0, 0}), original));

    testing::internal::CaptureStderr();
    Chunk &chunk = get_chunk(world, {0, 0});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(same_chunk(chunk, generate_chunk({0, 0}, world.seed)));
    EXPECT_NE(err.find("holds the chunk at Vec2i{x = 5, y = 5}"), std::string::npos) << err;

    // Saves under the position asked for. Had the decoded position (5, 5) been kept in the chunk,
    // this save would have gone to 5_5.chunk, which the last check rules out.
    set_tile(world, tree_tile, {3, 4});
    unload_chunk({0, 0}, world);
    EXPECT_EQ(read_file_bytes(path_of({0, 0}) + ".damaged"), original);
    EXPECT_TRUE(tiles_equal(load_in_later_run({0, 0}).tiles[3][4], tree_tile));
    EXPECT_EQ(file_size(path_of({5, 5})), -1);
}

// ---- Unloading and saving the world ------------------------------------------------

TEST_F(ChunkFileTest, UnloadingAChunkThatIsNotResidentTouchesNothing) {
    // Leaves (2, 2) on disk but not in memory, while (9, 9) is in neither place. Unloading either
    // must not rewrite, create or delete a file, nor disturb the one resident chunk.
    Chunk chunk = generate_chunk({2, 2}, world.seed);
    save_chunk(chunk, world);
    get_chunk(world, {0, 0});
    unsigned long long inode = file_inode(path_of({2, 2}));
    std::vector<std::string> before = list_dir(chunks_dir());

    unload_chunk({2, 2}, world);
    unload_chunk({9, 9}, world);

    EXPECT_EQ(list_dir(chunks_dir()), before);
    EXPECT_EQ(file_inode(path_of({2, 2})), inode);
    EXPECT_EQ(world.chunks.size(), 1u);
}

TEST_F(ChunkFileTest, UnloadingWritesTheChunkThenDropsIt) {
    Chunk &chunk = get_chunk(world, {-1, -1});
    // A change made in memory only, so that only the unload's write can put it on disk.
    set_chunk_tile(chunk, tree_tile, {31, 31});
    // The reference above is dead after this call, since the chunk leaves the world. The file has
    // to be complete when the call returns, because it is read straight away.
    unload_chunk({-1, -1}, world);
    EXPECT_EQ(world.chunks.count({-1, -1}), 0u);
    EXPECT_TRUE(tiles_equal(load_in_later_run({-1, -1}).tiles[31][31], tree_tile));
}

TEST_F(ChunkFileTest, SavingAWorldWithNoResidentChunkWritesNothing) {
    save_world(world);
    EXPECT_TRUE(list_dir(chunks_dir()).empty());
}

TEST_F(ChunkFileTest, SavingTheWorldWritesEveryResidentChunk) {
    // set_chunk_tile changes memory only, so these tiles reach the disk through save_world alone.
    // Each reference is used at once and not kept while another chunk is loaded.
    set_chunk_tile(get_chunk(world, {0, 0}), tree_tile, {1, 2});
    set_chunk_tile(get_chunk(world, {0, -1}), cactus_tile, {3, 4});
    save_world(world);
    EXPECT_TRUE(tiles_equal(load_in_later_run({0, 0}).tiles[1][2], tree_tile));
    EXPECT_TRUE(tiles_equal(load_in_later_run({0, -1}).tiles[3][4], cactus_tile));
    EXPECT_EQ(world.chunks.size(), 2u);
}

TEST_F(ChunkFileTest, SavingAWorldReachedThroughASymlinkGoesOn) {
    std::string link = dir.path + "/linked";
    ASSERT_EQ(symlink(world.data_path.c_str(), link.c_str()), 0);
    // Set before the first chunk is loaded, so all file access goes through the link, while the
    // final check looks in the real directory.
    world.data_path = link;
    get_chunk(world, {0, 0});
    save_world(world);
    EXPECT_EQ(file_size(dir.path + "/world/chunks/0_0.chunk"), static_cast<long long>(CHUNK_FILE_SIZE));
}

struct InvalidDataPath {
    const char *name;
    // Puts something at the path, or nothing, before save_world runs. A plain function pointer, so
    // the lambdas given for it cannot capture.
    void (*make)(const std::string &path);
    // Becomes part of a regular expression, as does the path, so characters special to one would
    // need escaping.
    const char *reason;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type.
void PrintTo(const InvalidDataPath &path, std::ostream *out) { *out << path.name; }

// Starts from a bare temporary directory, because the case without a world needs the path to be
// absent. googletest runs suites whose names end in DeathTest before the others.
class SaveWorldDeathTest : public testing::TestWithParam<InvalidDataPath> {
  protected:
    test_support::TempDir dir;
};

// save_world runs in a child process, so its exit does not end the test run. The pattern is
// anchored at both ends: the two lines must be all that standard error holds.
TEST_P(SaveWorldDeathTest, AWorldWithoutItsDirectoryStopsTheProgram) {
    World world;
    world.data_path = dir.path + "/world";
    GetParam().make(world.data_path);
    // The line itself is kept as it always was; the next one names the path and the reason.
    EXPECT_EXIT(save_world(world), testing::ExitedWithCode(EXIT_FAILURE),
                "^World has invalid data_path\n" + world.data_path + ": " + GetParam().reason + "\n$");
}

// The dangling link exists itself but its target does not, so the check has to follow links to
// report it as missing. The names become part of the test names and must be unique, with letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Paths, SaveWorldDeathTest,
    testing::Values(
        InvalidDataPath{"Missing", [](const std::string &) {}, "No such file or directory"},
        InvalidDataPath{"RegularFile", [](const std::string &path) { write_file_bytes(path, "x"); }, "not a directory"},
        InvalidDataPath{"DanglingSymlink", [](const std::string &path) { (void)symlink("nowhere", path.c_str()); },
                        "No such file or directory"}),
    [](const testing::TestParamInfo<InvalidDataPath> &info) { return std::string(info.param.name); });

} // namespace
} // namespace game
