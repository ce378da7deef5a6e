// vandrel-terrain from the outside: the program beside this test binary is run with real
// command lines, and what it writes is held against the game's own chunk files, reports
// and terrain.
#include "base/format.h"
#include "store/world.h"
#include "terrain/terrain.h"
#include "terrain/terrain_reports.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace game {
namespace {

namespace fs = std::filesystem;

// The prefix must stay exactly "--seed=": the report test cuts its first seven characters off this
// option to get the number back.
const std::string SEED_OPTION = "--seed=" + std::to_string(WORLD_SEED);

// The grey the map test expects where a chunk has a tile of type NOTHING. Such a tile is stored
// with a black tint, so comparing with its tint would fail for empty ground.
constexpr Color EMPTY_GROUND{40, 40, 40, 255};

// What one run of the tool left behind. The status is the exit code, or 128 plus the signal number
// if a signal ended the tool, so a crash on signal 11 shows as 139. The field out stays empty when
// a test sends standard output to a target of its own.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary up to the end of the file. A path that cannot be opened gives an empty string,
// just as an empty file does, so a caller that must tell the two apart has to check something else
// as well, such as the exit status. On a FIFO the call blocks until a writer has come and gone.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that is destroyed at the end of the statement, so the bytes are
// flushed and the file closed before a test starts the tool on it. Old contents are cut off first,
// which lets a test write the same name again and again.
void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a fresh directory under /tmp and the means to run the tool as a child process.
// Everything a test makes goes below dir, including the small world that game_chunk_file fills, so
// tests running side by side do not meet and one removal cleans up.
class TerrainTool : public testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array and not a
    // pointer to a literal. A failed assertion here keeps the test body from running, so a tool
    // that was not built shows as one clear message and not as a row of failed runs.
    void SetUp() override {
        char pattern[] = "/tmp/vandrel-terrain-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(fs::exists(tool())) << tool() << " is not built";
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the link to
    // /dev/zero that one test makes goes away without touching the device.
    void TearDown() override { fs::remove_all(dir); }

    // Finds the tool through the link to the running test binary, so the result does not depend on
    // the directory the tests are started from. The tool has to be built into the same directory
    // as the tests.
    static fs::path tool() { return fs::read_symlink("/proc/self/exe").parent_path() / "vandrel-terrain"; }

    // Runs the tool with these arguments; a file-size limit (bytes) makes its writes fail.
    ToolRun run(const std::vector<std::string> &arguments, rlim_t file_size_limit = RLIM_INFINITY) const {
        // This string and the caller's arguments own the characters that argv points into, so they
        // must stay alive and unchanged until the child has called execv. The const_casts only
        // satisfy the signature of execv, which does not write to the strings.
        const std::string program = tool().string();
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        const std::string out_path = stdout_target.empty() ? (dir / "tool.stdout").string() : stdout_target;
        const std::string err_path = (dir / "tool.stderr").string();

        // Paths and arguments are complete before the fork, so the child allocates nothing. That
        // matters in the FIFO test, where a reader thread is alive at this moment: a lock that
        // thread held, such as the allocator's, would stay locked for good in the child.
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | (append_stdout ? O_APPEND : O_TRUNC), 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // From here on the tool's descriptors 1 and 2 are the files just opened. Since files
            // and not pipes take the output, the parent can simply wait; there is no buffer that
            // could fill up and stall the tool.
            dup2(out, 1);
            dup2(err, 2);
            if (file_size_limit != RLIM_INFINITY) {
                // Ignored, the signal lets write() fail with EFBIG instead of killing the tool.
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{file_size_limit, file_size_limit};
                // Both the limit and the ignored signal survive execv, so they act on the tool
                // itself. The limit counts for every regular file the tool writes, its standard
                // error file included, so an error message expected from such a run must fit below
                // it.
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise print the parent's pending
            // output twice. A test then sees status 127, as from a shell that cannot find a
            // command.
            _exit(127);
        }
        ToolRun result;
        int wait_status = 0;
        waitpid(child, &wait_status, 0);
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        // A target chosen by the test is left unread, because it may have no end: reading
        // /dev/full delivers zeros for ever.
        if (stdout_target.empty()) result.out = read_file(out_path);
        result.err = read_file(err_path);
        return result;
    }

    // The file the game itself writes for a freshly generated chunk.
    std::string game_chunk_file(int64_t seed, Vec2i position) const {
        // Saves through the game's own code into dir/world and reads the file back, so expected
        // bytes are not written down anywhere in these tests. As a side effect the world's chunks
        // directory exists afterwards and holds that chunk, which the test with the locked world
        // builds on.
        World world{.data_path = (dir / "world").string(), .seed = seed};
        fs::create_directories(dir / "world" / "chunks");
        save_chunk(generate_chunk(position, seed), world);
        return read_file(get_chunk_path(world, position));
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    fs::path dir;
    std::string stdout_target;  // where the tool's standard output goes instead of a file of ours
    bool append_stdout = false; // stdout_target opened as `>>` opens it
};

// ---- chunk ---------------------------------------------------------------------------

TEST_F(TerrainTool, ChunkCommandWritesTheFileTheGameWrites) {
    struct Case {
        int64_t seed;
        Vec2i position;
    };
    // The positions mix signs on both axes, so rounding towards zero where rounding down is
    // needed, or a swapped x and y, would show up as different bytes.
    const Case cases[] = {
        {WORLD_SEED, {0, 0}}, {WORLD_SEED, {-1, -1}}, {WORLD_SEED, {-1, 3}},
        {1, {-7, 12}},        {-42, {250, -1000}},    {INT64_MAX - 5, {3, -2}}, // the offset seeds wrap around
    };
    for (const Case &c : cases) {
        const std::string label = format_text("seed %v chunk %v", c.seed, c.position);
        const std::string out = path("tool.chunk");
        // The local result is also called run and hides the method inside its own initialiser,
        // hence the explicit this.
        const ToolRun run = this->run({"chunk", format_text("--seed=%v", c.seed), format_text("--x=%v", c.position.x),
                                       format_text("--y=%v", c.position.y), "--out=" + out});
        ASSERT_EQ(run.status, 0) << label << ": " << run.err;
        const std::string written = read_file(out);
        EXPECT_EQ(written.size(), CHUNK_FILE_SIZE) << label;
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both files, more than
        // 23000 binary bytes each, when they differ.
        EXPECT_TRUE(written == game_chunk_file(c.seed, c.position)) << label << ": bytes differ from save_chunk";
    }
}

TEST_F(TerrainTool, ChunkCommandThatCannotWriteLeavesTheOldFileAlone) {
    const std::string out = path("0_0.chunk");
    write_file(out, "an older chunk file");
    // A chunk file needs 23572 bytes, so with a limit of 1000 the write has to fail on the way and
    // not at opening. That is the case in which a tool writing straight into the target would
    // already have destroyed the old file.
    const ToolRun run = this->run({"chunk", "--seed=1", "--x=0", "--y=0", "--out=" + out}, 1000);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + out), std::string::npos) << run.err;
    EXPECT_EQ(read_file(out), "an older chunk file");
    // Nothing is left behind beside it either.
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Both prefixes stand for a temporary file named after the target, with something appended
        // or with a leading dot. The first one ends in a dot so that 0_0.chunk itself, which must
        // still be there, does not match.
        EXPECT_FALSE(name.starts_with("0_0.chunk.") || name.starts_with(".0_0.chunk")) << entry.path();
    }

    const ToolRun missing_dir = this->run({"chunk", "--seed=1", "--x=0", "--y=0", "--out=" + path("no/such.chunk")});
    EXPECT_EQ(missing_dir.status, 1);
    EXPECT_NE(missing_dir.err.find("cannot write"), std::string::npos) << missing_dir.err;
}

// A game playing a world never learns that a file of it changed: the tool writes nothing into
// its chunks directory or its own directory while the game holds them, and says why.
TEST_F(TerrainTool, OutputIntoAWorldAGameIsPlayingIsRefused) {
    // Must come before the lock and before the marker text is written: it saves into the same
    // world directory and to the very path used below, and it creates the chunks directory that
    // write_file needs.
    const std::string expected = game_chunk_file(1, {-1, 0});
    World world{.data_path = (dir / "world").string(), .seed = 1};
    const std::string chunk_file = path("world/chunks/-1_0.chunk");
    write_file(chunk_file, "the game's chunk");
    // The test process plays the part of the game here and holds the world until unlock_world,
    // while the tool runs as a separate process and has to notice.
    ASSERT_EQ(lock_world(world), "");
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // The second case shows that a map is refused in the chunks directory too, and the third that
    // the world's own directory is covered as well as chunks.
    const Case cases[] = {
        {{"chunk", "--seed=1", "--x=-1", "--y=0"}, chunk_file},
        {{"map", "--seed=1", "--from=0,0", "--to=0,0"}, chunk_file},
        {{"map", "--seed=1", "--from=0,0", "--to=0,0"}, path("world/map.png")},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--out=" + c.out);
        const ToolRun refused = run(arguments);
        EXPECT_EQ(refused.status, 1) << c.arguments[0] << " " << c.out;
        EXPECT_NE(refused.err.find("cannot write " + c.out +
                                   ": a Vandrel game is playing the world there; close "
                                   "the game first"),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(read_file(chunk_file), "the game's chunk");
    EXPECT_FALSE(fs::exists(path("world/map.png")));

    // Once the game has ended, the same command writes.
    unlock_world(world);
    EXPECT_EQ(run({"chunk", "--seed=1", "--x=-1", "--y=0", "--out=" + chunk_file}).status, 0);
    EXPECT_TRUE(read_file(chunk_file) == expected);
}

// ---- report --------------------------------------------------------------------------

TEST_F(TerrainTool, ReportCommandPrintsWhatTheSpaceKeyPrints) {
    struct Case {
        std::vector<std::string> arguments;
        bool desert_search;
        int64_t width;
        int64_t height;
    };
    // The first two cases and the last leave out one or both sizes and so pin the default of 100:
    // a width of 101 without a height must give a map of 101 by 100.
    const Case cases[] = {
        {{"report", SEED_OPTION}, true, 100, 100},
        {{"report", SEED_OPTION, "--map-only"}, false, 100, 100},
        {{"report", "--seed=-9", "--width=7", "--height=3"}, true, 7, 3},
        {{"report", "--seed=5", "--width=101", "--map-only"}, false, 101, 100},
    };
    for (const Case &c : cases) {
        // Relies on the seed being the second argument in each case; seven is the length of
        // "--seed=".
        const int64_t seed = std::stoll(c.arguments[1].substr(7));
        // The expected text comes from the game's functions called in this process, in the order
        // the tool must print them: first the desert search, unless --map-only drops it, then the
        // map.
        testing::internal::CaptureStdout();
        if (c.desert_search) find_desert(seed);
        generate_biome_map(seed, c.width, c.height);
        const std::string expected = testing::internal::GetCapturedStdout();

        const ToolRun run = this->run(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments[1] << ": " << run.err;
        EXPECT_EQ(run.out, expected) << c.arguments[1];
    }
}

TEST_F(TerrainTool, ReportThatCannotBeWrittenFails) {
    // This device opens normally and then fails writes with a full-disk error, so the failure
    // appears only when output is really written or flushed. A tool that ignored that result would
    // exit with 0.
    stdout_target = "/dev/full";
    const ToolRun run = this->run({"report", "--seed=1", "--map-only"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos) << run.err;
}

// ---- map -----------------------------------------------------------------------------

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    // Rows follow one another without padding, three bytes to a pixel. In a picture 64 wide, pixel
    // (1, 2) starts at byte (2 * 64 + 1) * 3 = 387. Nothing checks the range, so the tests assert
    // the picture's size before they ask for pixels. Alpha is set to 255 since the bytes hold
    // none.
    Color at(int64_t px, int64_t py) const {
        const uint8_t *p = rgb.data() + (py * width + px) * 3;
        return {p[0], p[1], p[2], 255};
    }
};

// Uses libpng's simplified interface, where the order counts: the first call reads the header and
// fills in the size, then the wanted format is set, and only then does PNG_IMAGE_SIZE give the
// right buffer length.
bool read_png(const std::string &path, Picture &picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, which is what Picture::at assumes.
    return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// Leaves alpha out, because pictures are read as plain RGB and a tint's alpha has nothing to be
// compared with.
bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::string rgb_text(Color c) { return format_text("(%v, %v, %v)", c.r, c.g, c.b); }

TEST_F(TerrainTool, MapShowsEachCellInItsTileTint) {
    // Chunks (-1, -1) to (0, 0): pixel (px, py) is cell (px - 32, py - 32).
    const ToolRun run = this->run({"map", SEED_OPTION, "--from=-1,-1", "--to=0,0", "--out=" + path("m.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Made 4 chunks"), std::string::npos) << run.out;
    Picture picture;
    ASSERT_TRUE(read_png(path("m.png"), picture));
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 64u);

    int mismatches = 0;
    int64_t empty_ground = 0;
    for (int64_t cy = -1; cy <= 0; ++cy) {
        for (int64_t cx = -1; cx <= 0; ++cx) {
            const Chunk chunk = generate_chunk({cx, cy}, WORLD_SEED);
            for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
                for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
                    const Tile &tile = chunk.tiles[i][j];
                    const Color expected = tile.type == TileType::NOTHING ? EMPTY_GROUND : tile.tint;
                    empty_ground += tile.type == TileType::NOTHING;
                    // The first tile index runs along x and the second along y. With i = 5, chunk
                    // x = -1 gives pixel 5, which is cell -27, and chunk x = 0 gives pixel 37,
                    // which is cell 5.
                    const Color actual = picture.at((cx + 1) * 32 + i, (cy + 1) * 32 + j);
                    // The count goes up only for a wrong pixel, thanks to the short circuit, and
                    // goes on after the fifth message. A map that is wrong throughout therefore
                    // gives five examples and a total, not 4096 failures.
                    if (!same_rgb(actual, expected) && ++mismatches <= 5) {
                        ADD_FAILURE() << format_text("cell (%v, %v): ", cx * 32 + i, cy * 32 + j) << rgb_text(actual)
                                      << " instead of " << rgb_text(expected);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Keeps the test honest: without an empty cell in the region, the EMPTY_GROUND branch above
    // would pass untested.
    EXPECT_GT(empty_ground, 0) << "the region should show some empty ground";
    // Chunk (0, 0) is a lake: its middle is water.
    const Color middle = picture.at(32 + 16, 32 + 16);
    EXPECT_TRUE(same_rgb(middle, water_tile.tint) || same_rgb(middle, shallow_water_tile.tint)) << rgb_text(middle);
}

TEST_F(TerrainTool, BiomeMapShowsEachCellsOwnBiome) {
    // The corners are given in the opposite order from the tint test, yet the picture must come
    // out the same way round, with chunk (-1, -1) at the top left.
    const ToolRun run =
        this->run({"map", SEED_OPTION, "--from=0,0", "--to=-1,-1", "--biomes", "--out=" + path("b.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture picture;
    ASSERT_TRUE(read_png(path("b.png"), picture));
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 64u);
    // The centres of chunk (0, 0), a lake, and chunk (-1, -1), a desert.
    EXPECT_TRUE(same_rgb(picture.at(32 + 16, 32 + 16), lake_biome.color)) << rgb_text(picture.at(48, 48));
    EXPECT_TRUE(same_rgb(picture.at(16, 16), desert_biome.color)) << rgb_text(picture.at(16, 16));
    int mismatches = 0;
    for (int64_t py = 0; py < 64; ++py) {
        for (int64_t px = 0; px < 64; ++px) {
            // Asks for the biome cell by cell and not once per chunk, so a map that painted whole
            // chunks in one colour would fail wherever a border crosses a chunk.
            const Color expected = get_biome_type(px - 32, py - 32, WORLD_SEED).color;
            if (!same_rgb(picture.at(px, py), expected)) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(TerrainTool, MapIsTheSameOnOneThreadAndOnMany) {
    // The corners are mixed on purpose: x rises from -3 to 2 and y falls from 5 to 1, both ends
    // included, which makes 6 by 5 chunks. The 30 chunks are shared by five threads in the second
    // run, so a chunk drawn in the wrong place would make the pictures differ.
    const std::vector<std::string> region{"map", "--seed=77", "--from=-3,5", "--to=2,1"};
    std::vector<std::string> one = region, many = region;
    one.insert(one.end(), {"--threads=1", "--out=" + path("one.png")});
    many.insert(many.end(), {"--threads=5", "--out=" + path("many.png")});
    ASSERT_EQ(run(one).status, 0);
    ASSERT_EQ(run(many).status, 0);
    Picture a, b;
    ASSERT_TRUE(read_png(path("one.png"), a));
    ASSERT_TRUE(read_png(path("many.png"), b));
    EXPECT_EQ(a.width, 6u * 32);
    EXPECT_EQ(a.height, 5u * 32);
    EXPECT_TRUE(a.rgb == b.rgb);
}

TEST_F(TerrainTool, LargeMapShowsProgressAndSpeed) {
    // Both ends count, so 0 to 15 is 16 chunks a side and 256 in all. Progress is expected on
    // standard error and the closing summary on standard output.
    const ToolRun run =
        this->run({"map", "--seed=3", "--from=0,0", "--to=15,15", "--biomes", "--out=" + path("p.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("256/256 chunks"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Made 256 chunks in"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("chunks/s"), std::string::npos) << run.out;
}

// ---- inspect -------------------------------------------------------------------------

std::string chunk_summary(const std::string &path, const std::string &position_line, const std::string &biome_line,
                          const std::vector<int64_t> &counts, int64_t unknown, const std::string &whole_line) {
    // Builds the exact text inspect prints for one file. The counts pair up with tile_catalogue by
    // index, so a new or moved catalogue entry means changing the lists in the tests, and a list
    // must not be longer than the catalogue.
    std::string text = path + "\n  " + position_line + "\n  " + biome_line + "\n  tiles:\n";
    for (size_t i = 0; i < counts.size(); ++i) text += format_text("    %v: %v\n", tile_catalogue[i].name, counts[i]);
    text += format_text("    not in the catalogue: %v\n", unknown);
    return text + "  " + whole_line + "\n";
}

TEST_F(TerrainTool, InspectSaysWhatAChunkFileHolds) {
    const std::string good = game_chunk_file(WORLD_SEED, {0, 0});
    // Chunk (0, 0) of the world seed: a lake with 859 water, 86 grass, 57 empty, 22 trees.
    const std::vector<int64_t> lake_counts{57, 86, 22, 0, 859, 0, 0, 0};

    std::string unknown_tile = good;
    // A chunk file starts with 16 bytes of position, then come the tiles of 23 bytes. Tile 100 is
    // 3 * 32 + 4, hence local cell (3, 4), and byte 17 of a tile is the second of its four tint
    // bytes. One flipped bit is enough to make a tile that the tool must reject.
    unknown_tile[16 + 23 * 100 + 17] ^= 0x01; // the green of local cell (3, 4)'s tint

    std::string unknown_biome = good;
    // The biome id follows the last tile: 16 + 1024 * 23 = 23568. Its four bytes end the file at
    // 23572. The lowest byte comes first, so this turns the lake's id 3 into 9.
    unknown_biome[23568] = 9;

    struct Case {
        const char *file_name;
        std::string bytes;
        int status;
        std::string expected_out;
        std::string expected_err; // found in standard error
    };
    // What the game would say of a file it could never have written, and do with it.
    auto damaged = [&](const std::string &name, const std::string &reason) {
        return path(name) + " is damaged: it " + reason + "; the game would move it aside to " + path(name) +
               ".damaged and generate this chunk anew";
    };
    const Case cases[] = {
        {"0_0.chunk", good, 0,
         chunk_summary(path("0_0.chunk"), "position: Vec2i{x = 0, y = 0}", "biome: Lake (id 3)", lake_counts, 0,
                       "whole: yes (23572 bytes)"),
         ""},
        {"unknown_tile.chunk", unknown_tile, 1, "",
         damaged("unknown_tile.chunk", "holds a tile the game never makes at local cell (3, 4)")},
        {"0_0_biome.chunk", unknown_biome, 1, "", damaged("0_0_biome.chunk", "holds the unknown biome id 9")},
        // What a crash often leaves: its stored position (0, 0) matches the name.
        {"0_0.chunk", std::string(CHUNK_FILE_SIZE, '\0'), 1, "",
         damaged("0_0.chunk", "holds a tile the game never makes at local cell (0, 0)")},
        {"0_0.chunk", good + "tail", 0,
         chunk_summary(path("0_0.chunk"), "position: Vec2i{x = 0, y = 0}", "biome: Lake (id 3)", lake_counts, 0,
                       "whole: yes (23576 bytes; the game reads the first 23572 and drops the rest on its next save)"),
         ""},
    };
    for (const Case &c : cases) {
        // Several cases share the name 0_0.chunk, because the name also tells the tool which
        // position to expect. The file is therefore rewritten just before each run.
        write_file(path(c.file_name), c.bytes);
        const ToolRun run = this->run({"inspect", path(c.file_name)});
        EXPECT_EQ(run.status, c.status) << c.file_name << ": " << run.err;
        EXPECT_EQ(run.out, c.expected_out) << c.file_name;
        EXPECT_NE(run.err.find(c.expected_err), std::string::npos) << c.file_name << ": " << run.err;
    }
}

TEST_F(TerrainTool, InspectRefusesWhatTheGameWouldSetAsideButReportsTheRest) {
    const std::string good = game_chunk_file(WORLD_SEED, {0, 0});
    write_file(path("0_0.chunk"), good);
    write_file(path("-1_0.chunk"), good); // a copy under another chunk's name
    write_file(path("0_1.chunk"), good);  // the same x, another y
    write_file(path("short.chunk"), good.substr(0, 100));
    write_file(path("empty.chunk"), "");
    fs::create_directory(path("a_directory.chunk"));
    // Nobody ever writes to this FIFO, so a tool that opened it in the ordinary blocking way would
    // hang, and the test with it. The tool has to find out what kind of file it is first.
    ASSERT_EQ(mkfifo(path("a_fifo.chunk").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", path("zero.chunk"));
    // 2 GB of zeros that take no space: read no further than a chunk file.
    write_file(path("big.chunk"), "");
    fs::resize_file(path("big.chunk"), 2ULL << 30);

    // All ten files go into one command, and the only good one stands behind a damaged one. The
    // run must carry on past bad files, still print the good one, and report the trouble through
    // its status.
    const ToolRun run = this->run({"inspect", path("short.chunk"), path("0_0.chunk"), path("empty.chunk"),
                                   path("missing.chunk"), path("a_directory.chunk"), path("-1_0.chunk"),
                                   path("a_fifo.chunk"), path("zero.chunk"), path("big.chunk"), path("0_1.chunk")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.starts_with(path("0_0.chunk") + "\n  position: Vec2i{x = 0, y = 0}\n")) << run.out;
    const std::string set_aside = "; the game would move it aside to ";
    // Parts of the expected messages, looked up one by one, so their order is not tested. The two
    // wrongly named copies differ from their names in one coordinate each, which shows that both x
    // and y are checked.
    const std::vector<std::string> said = {
        path("short.chunk") + " is damaged: 100 bytes, a chunk file has 23572" + set_aside + path("short.chunk") +
            ".damaged and generate this chunk anew",
        path("empty.chunk") + " is damaged: 0 bytes",
        path("-1_0.chunk") +
            " is damaged: it holds the chunk at Vec2i{x = 0, y = 0}, not the Vec2i{x = -1, y = 0} "
            "its name says" +
            set_aside,
        path("0_1.chunk") + " is damaged: it holds the chunk at Vec2i{x = 0, y = 0}, not the Vec2i{x = 0, y = 1} "
                            "its name says",
        "cannot read " + path("missing.chunk") + ": No such file or directory",
        path("a_directory.chunk") + " is not a chunk file: it is a directory",
        path("a_fifo.chunk") + " is not a chunk file: it is a FIFO",
        path("zero.chunk") + " is not a chunk file: it is a character device",
        path("big.chunk") + " is damaged: it holds a tile the game never makes at local cell (0, 0)",
    };
    for (const std::string &line : said) EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    // Inspecting never changes a file.
    EXPECT_EQ(fs::file_size(path("short.chunk")), 100u);
    EXPECT_EQ(read_file(path("-1_0.chunk")), good);
}

TEST_F(TerrainTool, ChunkOutputIsReplacedWrittenDirectlyOrRefusedByWhatItIs) {
    const std::string expected = game_chunk_file(1, {0, 0});
    const std::vector<std::string> chunk = {"chunk", "--seed=1", "--x=0", "--y=0"};
    auto with_out = [&](const std::string &out) {
        std::vector<std::string> arguments = chunk;
        arguments.push_back("--out=" + out);
        return arguments;
    };

    // A link: its target is replaced, the link stays.
    write_file(path("target.chunk"), "older");
    fs::create_symlink(path("target.chunk"), path("link.chunk"));
    // Replacing a file by renaming a new one over the link would turn the link into a regular file
    // and leave its target old. The two checks below catch both halves of that.
    EXPECT_EQ(run(with_out(path("link.chunk"))).status, 0);
    EXPECT_TRUE(fs::is_symlink(path("link.chunk")));
    EXPECT_TRUE(read_file(path("target.chunk")) == expected);

    // Standard output.
    ToolRun to_stdout = run(with_out("-"));
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == expected);

    // A FIFO, read by someone else.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    std::string piped;
    // The reader needs its own thread: opening a FIFO for writing waits for a reader, while this
    // thread sits in waitpid until the tool ends. The join must come before piped is looked at,
    // since the thread writes to it until then.
    std::thread reader([&] { piped = read_file(path("pipe")); });
    EXPECT_EQ(run(with_out(path("pipe"))).status, 0);
    reader.join();
    EXPECT_TRUE(piped == expected);

    // Names of standard output itself, as `>> log.txt` opened it: appended to, never replaced.
    const std::string log = path("log.txt");
    write_file(log, "an earlier line\n");
    auto inode_of = [](const std::string &name) {
        struct stat info {};
        return stat(name.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    // A file replaced by renaming gets a new inode, while one written in place keeps its own. The
    // contents alone could not tell the two apart.
    const auto log_inode = inode_of(log);
    stdout_target = log;
    append_stdout = true;
    std::string appended = "an earlier line\n";
    // The last name is the log's ordinary path. It looks like any regular file that could be
    // replaced, so the tool has to recognise it as the file its standard output already has open.
    const std::vector<std::string> names_of_stdout = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", log};
    for (const std::string &name : names_of_stdout) {
        const ToolRun run_to_log = run(with_out(name));
        EXPECT_EQ(run_to_log.status, 0) << name << ": " << run_to_log.err;
        // The log grows by one chunk file per name, from 16 bytes to 16 + 4 * 23572 = 94304 at the
        // end, so an earlier output that got lost or overwritten shows in the next comparison.
        appended += expected;
        EXPECT_TRUE(read_file(log) == appended) << name;
        EXPECT_EQ(inode_of(log), log_inode) << name << " replaced the file";
    }
    // Without this reset the refusals below would also run with the log as their standard output.
    stdout_target.clear();
    append_stdout = false;

    struct Refusal {
        std::string out;
        std::string reason;
    };
    // The first target fails while it is being written, the others because of what or where they
    // are. The file under /sys does not exist, so its refusal has to rest on the directory.
    const Refusal refusals[] = {
        {"/dev/full", "No space left on device"},
        {dir.string(), "is a directory"},
        {"/proc/self/status", "is in /proc, which holds the kernel's views of the system, not files to write"},
        {"/sys/kernel/a.chunk", "is in /sys, which holds the kernel's views of the system, not files to write"},
    };
    for (const Refusal &refusal : refusals) {
        const ToolRun refused = run(with_out(refusal.out));
        EXPECT_EQ(refused.status, 1) << refusal.out;
        EXPECT_NE(refused.err.find("cannot write " + refusal.out + ": " + refusal.reason), std::string::npos)
            << refused.err;
    }
    // Nothing was left beside the directory that was refused.
    for (const auto &entry : fs::directory_iterator(dir.parent_path())) {
        // A temporary file for a target equal to dir would land in /tmp beside it, with a dot
        // before its name. The name contains this test's random part, so files of other runs do
        // not disturb the check.
        EXPECT_FALSE(entry.path().filename().string().starts_with("." + dir.filename().string())) << entry.path();
    }
}

// ---- the command line ----------------------------------------------------------------

TEST_F(TerrainTool, RefusesBadCommandLinesWithStatusTwo) {
    const std::string out = "--out=" + path("never.png");
    // 288230376151711744 is 2 to the power 58; times 32 cells it is 2 to the power 63, one more
    // than a signed 64-bit number holds. In the last map case both corners still fit, but the
    // region between them is 2 to the power 59 chunks wide, so its size must be checked without
    // overflow.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"paint"},
        {"report", "--seed=1", "--colour"},
        {"report", "--seed"},
        {"report"},
        {"report", "--seed=12abc"},
        {"report", "--seed=0x10"},
        {"report", "--seed=99999999999999999999"},
        {"report", "--seed="},
        {"report", "--seed=1", "--width=0"},
        {"report", "--seed=1", "--height=-4"},
        {"chunk", "--seed=1", "--x=1.5", "--y=0", out},
        {"chunk", "--seed=1", "--x=0", "--y=0"},
        {"chunk", "--seed=1", "--x=288230376151711744", "--y=0", out},
        {"map", "--seed=1", "--from=1", "--to=2,2", out},
        {"map", "--seed=1", "--from=0,0", "--to=2,y", out},
        {"map", "--seed=1", "--from=0,0", "--to=2,2", "--threads=0", out},
        {"map", "--seed=1", "--from=0,0", "--to=256,0", out},
        {"map", "--seed=1", "--from=-288230376151711744,0", "--to=288230376151711743,0", out},
        {"inspect"},
    };
    for (const auto &arguments : cases) {
        std::string line;
        for (const std::string &a : arguments) line += a + " ";
        const ToolRun run = this->run(arguments);
        // Status 2 is kept for command lines the tool does not accept; a valid command that fails
        // while running ends with 1, as the tests above expect.
        EXPECT_EQ(run.status, 2) << line << "\n" << run.out << run.err;
        EXPECT_FALSE(run.err.empty()) << line;
    }
    // Most cases with an output name would be complete but for one bad value, so this shows that
    // the check comes before any writing.
    EXPECT_FALSE(fs::exists(path("never.png")));
}

TEST_F(TerrainTool, RefusedCommandLinesSayWhatIsWrongInShort) {
    const std::string long_value(5000, '7');
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"paint"}, "unknown command 'paint'; the commands are chunk, report, map and inspect"},
        {{"report", "--seed="}, "--seed= has no value"},
        {{"chunk", "--seed=1", "--x=", "--y=0", "--out=x"}, "--x= has no value"},
        {{"report", "--seed=" + long_value + "x"}, "'" + long_value.substr(0, 40) + "...' is not a whole number"},
    };
    for (const auto &[arguments, said] : cases) {
        const ToolRun run = this->run(arguments);
        EXPECT_EQ(run.status, 2) << arguments[0];
        // Only the start of the message is shown on failure, so an uncut value does not flood the
        // test log.
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err.substr(0, 300);
        EXPECT_LT(run.err.size(), 400u) << "the message repeats the long value";
    }
}

TEST_F(TerrainTool, HelpDescribesTheProgramAndEachCommand) {
    // Help must work without the options a command otherwise demands, such as --seed, and goes to
    // standard output with status 0.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "inspect"},         {{"chunk", "--help"}, "--out"},  {{"report", "--help"}, "--map-only"},
        {{"map", "--help"}, "--biomes"}, {{"inspect", "--help"}, "FILE"},
    };
    for (const auto &[arguments, mentioned] : cases) {
        const ToolRun run = this->run(arguments);
        EXPECT_EQ(run.status, 0) << arguments[0];
        EXPECT_NE(run.out.find(mentioned), std::string::npos) << arguments[0] << ":\n" << run.out;
    }
}

} // namespace
} // namespace game
