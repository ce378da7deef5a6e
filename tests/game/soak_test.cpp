// A long soak of the whole game: frames run exactly as the loop runs them, driven by a
// seeded random mix of held and pressed keys, with the world store's promises checked
// after every frame and the chunk files on disk checked after the run.
#include "base/format.h"
#include "game/game.h"
#include "platform/headless.h"
#include "terrain/terrain.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace game {
namespace {

using rl::KEY_A;
using rl::KEY_D;
using rl::KEY_DOWN;
using rl::KEY_LEFT;
using rl::KEY_ONE;
using rl::KEY_RIGHT;
using rl::KEY_S;
using rl::KEY_SPACE;
using rl::KEY_THREE;
using rl::KEY_TWO;
using rl::KEY_UP;
using rl::KEY_W;

constexpr int64_t SOAK_WORLD_SEED = WORLD_SEED;
constexpr uint64_t DEFAULT_SOAK_INPUT_SEED = 0x5eed'0009;
constexpr long DEFAULT_SOAK_FRAMES = 100000;

long positive_from_environment(const char *name, long fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char *end = nullptr;
    long value = std::strtol(text, &end, 0);
    return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

// The sanitizer build is many times slower and may ask for fewer frames; every other
// build runs the full soak.
long soak_frames() { return positive_from_environment("VANDREL_SOAK_FRAMES", DEFAULT_SOAK_FRAMES); }
// Another key sequence, for a longer hunt by hand; the test command keeps the default.
uint64_t soak_input_seed() {
    return static_cast<uint64_t>(positive_from_environment("VANDREL_SOAK_SEED", DEFAULT_SOAK_INPUT_SEED));
}

// Space prints dozens of report lines and every felled tree one more: standard output goes
// to a file while the soak runs, and the file is read back afterwards.
struct StdoutToFile {
    int saved = -1;

    explicit StdoutToFile(const std::string &path) {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (saved >= 0 && fd >= 0) dup2(fd, STDOUT_FILENO);
        if (fd >= 0) close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    StdoutToFile(const StdoutToFile &) = delete;
    StdoutToFile &operator=(const StdoutToFile &) = delete;
};

// Keys for one frame. Movement comes in runs of the same keys held for many frames, mostly
// one direction, so the walk goes far, crosses chunk borders and ends up pressed against
// trees; arrows are pressed often so those trees get felled; mode keys now and then, with
// INTERACT the likeliest; Space rarely, since each press runs the terrain reports.
struct KeyMix {
    std::mt19937_64 rng{soak_input_seed()};
    std::vector<int> run_keys;
    long run_left = 0;
    long spaces = 0;

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }
    int pick(std::initializer_list<int> keys) {
        std::uniform_int_distribution<size_t> index(0, keys.size() - 1);
        return *(keys.begin() + index(rng));
    }

    void start_run() {
        static constexpr std::array<int, 4> movement{KEY_D, KEY_A, KEY_W, KEY_S};
        run_left = std::uniform_int_distribution<long>(8, 160)(rng);
        run_keys.clear();
        int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        size_t count = kind < 55 ? 1 : kind < 75 ? 2 : kind < 85 ? std::uniform_int_distribution<size_t>(3, 4)(rng) : 0;
        std::vector<int> keys(movement.begin(), movement.end());
        std::shuffle(keys.begin(), keys.end(), rng);
        run_keys.assign(keys.begin(), keys.begin() + static_cast<long>(count));
        if (count == 0) run_left = std::uniform_int_distribution<long>(1, 20)(rng);
    }

    void next(std::vector<int> &held, std::vector<int> &pressed, float &frame_time) {
        if (run_left-- <= 0) start_run();
        held = run_keys;
        pressed.clear();
        if (chance(0.15)) pressed.push_back(pick({KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}));
        if (chance(0.02)) pressed.push_back(pick({KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}));
        if (chance(0.01)) pressed.push_back(pick({KEY_ONE, KEY_ONE, KEY_ONE, KEY_TWO, KEY_THREE}));
        // A movement key pressed in this frame also counts as held.
        if (chance(0.01)) pressed.push_back(pick({KEY_D, KEY_A, KEY_W, KEY_S}));
        if (chance(1.0 / 25000.0)) {
            pressed.push_back(KEY_SPACE);
            ++spaces;
        }
        frame_time = chance(0.02) ? pick({0, 1, 2}) * 0.125f : 1.0f / 60.0f;
    }
};

Vec2i chunk_of_player(const Player &player) { return world_pos_to_chunk_pos(get_player_grid_position(player)); }

// Exactly the chunks that should be resident: the 3 x 3 block around the player's chunk
// once it has stepped, only the start chunk (made resident by the status line) before, and
// those the window shows (in the soak's windows, never more than the block).
std::optional<std::string> check_resident(const World &world, const Player &player, bool moved) {
    std::set<std::pair<int64_t, int64_t>> expected;
    if (moved) {
        Vec2i centre = chunk_of_player(player);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) expected.insert({centre.x + dx, centre.y + dy});
    } else {
        expected.insert({0, 0});
    }
    const VisibleChunks shown = get_visible_chunks(player.camera, rl::GetScreenWidth(), rl::GetScreenHeight());
    for (int64_t x = shown.first.x; x <= shown.last.x; ++x)
        for (int64_t y = shown.first.y; y <= shown.last.y; ++y) expected.insert({x, y});
    bool same = world.chunks.size() == expected.size();
    for (auto [x, y] : expected) same = same && world.chunks.count(Vec2i{x, y}) == 1;
    if (same) return std::nullopt;
    std::string text =
        format_text("player on cell %v: resident chunks", vec2_to_vec2i(get_player_grid_position(player)));
    for (const auto &entry : world.chunks) text += " " + format_text("%v", entry.first);
    return text;
}

std::optional<std::string> check_frame(const World &world, const Player &player, bool moved) {
    if (auto wrong = check_resident(world, player, moved)) return wrong;
    Vector2 centre{player.position.x + 8.0f, player.position.y + 8.0f};
    if (player.camera.target.x != centre.x || player.camera.target.y != centre.y)
        return format_text("camera target (%v, %v) is not the centre (%v, %v) of the player's cell",
                           player.camera.target.x, player.camera.target.y, centre.x, centre.y);
    Vector2 half{static_cast<float>(rl::GetScreenWidth()) / 2.0f, static_cast<float>(rl::GetScreenHeight()) / 2.0f};
    if (player.camera.offset.x != half.x || player.camera.offset.y != half.y)
        return format_text("camera offset (%v, %v) is not half the screen (%v, %v)", player.camera.offset.x,
                           player.camera.offset.y, half.x, half.y);
    const std::vector<rl::headless::DrawCall> &calls = rl::headless::draw_calls();
    Vector2 cell = get_player_grid_position(player);
    std::string start = format_text("POS: [%i,%i] : ", static_cast<int32_t>(cell.x), static_cast<int32_t>(cell.y));
    // The felled trees' lines and the reports may come after it.
    auto status_line = std::find_if(calls.begin(), calls.end(), [](const rl::headless::DrawCall &call) {
        return call.kind == rl::headless::DrawKind::TEXT && call.position.x == 5.0f && call.position.y == 25.0f;
    });
    if (status_line == calls.end() || status_line->text.rfind(start, 0) != 0)
        return "the frame draws no status line of the player's cell: " + start;
    return std::nullopt;
}

std::optional<Vec2i> parse_collected_tree(const std::string &line) {
    long long x = 0;
    long long y = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "Collected Tree from Vec2i{x = %lld, y = %lld%c", &x, &y, &end) == 3 && end == '}')
        return Vec2i{x, y};
    return std::nullopt;
}

// Reads the captured standard output as it grows, frame by frame.
struct LogFollower {
    std::ifstream log;
    std::string partial;

    explicit LogFollower(const std::string &path) : log(path) {}

    // The trees collected since the last call.
    std::vector<Vec2i> take_collected() {
        std::vector<Vec2i> cells;
        std::string piece;
        while (std::getline(log, piece)) {
            if (log.eof()) { // the line is not finished yet
                partial += piece;
                break;
            }
            if (std::optional<Vec2i> cell = parse_collected_tree(partial + piece)) cells.push_back(*cell);
            partial.clear();
        }
        log.clear();
        return cells;
    }
};

// A felled tree is on disk the moment it is felled: the file of its chunk no longer holds it.
std::optional<std::string> check_felled_on_disk(const World &world, Vec2i cell) {
    Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2(cell));
    std::string bytes = test_support::read_file_bytes(get_chunk_path(world, chunk));
    if (bytes.size() != CHUNK_FILE_SIZE)
        return format_text("the file of chunk %v is not whole after felling %v", chunk, cell);
    Chunk stored;
    decode_chunk(
        std::span<const uint8_t, CHUNK_FILE_SIZE>(reinterpret_cast<const uint8_t *>(bytes.data()), CHUNK_FILE_SIZE),
        stored);
    Vec2i local = get_local_chunk_pos(cell);
    const Tile &tile = stored.tiles[local.x][local.y];
    if (tile.interaction == TileInteraction::TREE || tile.type == TileType::SOLID)
        return format_text("the tree felled on %v is still in its chunk's file", cell);
    return std::nullopt;
}

// "x_y.chunk" with signed decimal coordinates, as the store names files.
std::optional<Vec2i> parse_chunk_file_name(const std::string &name) {
    long long x = 0;
    long long y = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "%lld_%lld.chunk%n", &x, &y, &used) != 2 || static_cast<size_t>(used) != name.size())
        return std::nullopt;
    if (format_text("%v_%v.chunk", static_cast<int64_t>(x), static_cast<int64_t>(y)) != name) return std::nullopt;
    return Vec2i{x, y};
}

class SoakTest : public ::testing::Test {
  protected:
    test_support::TempDir dir;
    std::string chunks_dir = dir.path + "/chunks";

    void SetUp() override {
        ASSERT_EQ(mkdir(chunks_dir.c_str(), 0775), 0);
        rl::headless::reset();
        rl::InitWindow(1280, 720, "Vandrel game");
        tilemap_image = rl::LoadTexture(VANDREL_SOURCE_DIR "/assets/tiles.png");
        player = Player{};
        world = World{};
        world.data_path = dir.path;
        world.seed = SOAK_WORLD_SEED;
    }
    void TearDown() override {
        world = World{};
        player = Player{};
        overlays = Overlays{};
        rl::headless::reset();
    }
};

TEST_F(SoakTest, RandomKeysForManyFramesKeepTheBlockTheCameraAndEveryFelledTree) {
    const long frames = soak_frames();
    const std::string log_path = dir.path + "/stdout.log";
    const Vector2 start = player.position;
    KeyMix keys;
    std::vector<int> held;
    std::vector<int> pressed;
    float frame_time = 0.0f;
    std::optional<std::string> failure;
    long failed_frame = -1;
    long border_crossings = 0;
    bool moved = false;
    std::vector<Vec2i> felled; // from the "Collected Tree from ..." lines, in order
    std::chrono::duration<double> elapsed{};
    {
        StdoutToFile capture(log_path);
        LogFollower log(log_path);
        Vec2i chunk = chunk_of_player(player);
        auto began = std::chrono::steady_clock::now();
        for (long frame = 0; frame < frames && !failure; ++frame) {
            keys.next(held, pressed, frame_time);
            rl::headless::set_input(held, pressed, frame_time);
            if (frame % 5000 == 4999) rl::headless::resize_window(800 + static_cast<int>(frame % 7) * 160, 600);
            run_frame();
            moved = moved || player.position.x != start.x || player.position.y != start.y;
            failure = check_frame(world, player, moved);
            for (Vec2i cell : log.take_collected()) {
                felled.push_back(cell);
                if (!failure) failure = check_felled_on_disk(world, cell);
            }
            if (failure) failed_frame = frame;
            Vec2i now = chunk_of_player(player);
            if (!(now == chunk)) ++border_crossings;
            chunk = now;
        }
        elapsed = std::chrono::steady_clock::now() - began;
    }
    ASSERT_FALSE(failure) << "frame " << failed_frame << ": " << *failure;
    std::printf("[ soak     ] key seed %llu: %ld frames in %.1f s: %.0f frames/s; %ld chunk borders crossed, "
                "%ld Space presses\n",
                static_cast<unsigned long long>(soak_input_seed()), frames, elapsed.count(),
                static_cast<double>(frames) / elapsed.count(), border_crossings, keys.spaces);
    EXPECT_TRUE(moved);

    // Every file in the chunks directory is a whole chunk file named after the chunk it
    // holds; nothing half-written, set aside or temporary is left behind.
    std::set<std::pair<int64_t, int64_t>> on_disk;
    for (const std::string &name : test_support::list_dir(chunks_dir)) {
        std::optional<Vec2i> pos = parse_chunk_file_name(name);
        ASSERT_TRUE(pos) << "unexpected file " << name << " in the chunks directory";
        std::string bytes = test_support::read_file_bytes(chunks_dir + "/" + name);
        ASSERT_EQ(bytes.size(), CHUNK_FILE_SIZE) << name;
        Chunk decoded;
        decode_chunk(
            std::span<const uint8_t, CHUNK_FILE_SIZE>(reinterpret_cast<const uint8_t *>(bytes.data()), CHUNK_FILE_SIZE),
            decoded);
        ASSERT_EQ(decoded.position, *pos) << name;
        // A resident chunk holds nothing its file lacks.
        auto resident = world.chunks.find(*pos);
        if (resident != world.chunks.end()) {
            std::array<uint8_t, CHUNK_FILE_SIZE> image{};
            encode_chunk(resident->second, image);
            ASSERT_EQ(std::memcmp(image.data(), bytes.data(), CHUNK_FILE_SIZE), 0)
                << name << " differs from its resident chunk";
        }
        on_disk.insert({pos->x, pos->y});
    }
    for (const auto &entry : world.chunks)
        EXPECT_EQ(on_disk.count({entry.first.x, entry.first.y}), 1u) << format_text("%v", entry.first);

    // Every felled tree is gone for good: felled once only, and gone in a new run.
    std::printf("[ soak     ] %zu trees felled, %zu chunk files\n", felled.size(), on_disk.size());
    EXPECT_FALSE(felled.empty()) << "the walk met no tree, so nothing about felled trees was shown";
    std::set<std::pair<int64_t, int64_t>> unique;
    for (Vec2i cell : felled)
        EXPECT_TRUE(unique.insert({cell.x, cell.y}).second) << format_text("%v felled twice", cell);

    World fresh;
    fresh.data_path = dir.path;
    fresh.seed = SOAK_WORLD_SEED + 1; // anything generated now would show as other terrain
    for (Vec2i cell : felled) {
        Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2(cell));
        ASSERT_EQ(on_disk.count({chunk.x, chunk.y}), 1u) << format_text("no file for the chunk of %v", cell);
        const Tile &tile = get_world_tile(fresh, cell);
        EXPECT_NE(tile.interaction, TileInteraction::TREE) << format_text("a tree is back on %v", cell);
        EXPECT_NE(tile.type, TileType::SOLID) << format_text("%v is solid again", cell);
    }
}

} // namespace
} // namespace game
