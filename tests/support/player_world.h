// A world of its own for each test that walks the player: a fresh working directory
// holding data/worlds, a fresh world and player in it, the headless keyboard, and a log
// of the chunk files the game reads and writes there, in the order it touches them.
#pragma once

#include "game/player.h"
#include "store/world.h"
#include "tests/support/chunk_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace game::test_support {

struct ChunkFileAccess {
    enum class Kind { READ, WRITE };
    Kind kind = Kind::READ;
    std::string chunk; // "x_y", the file name without ".chunk"
};

// Watches a chunks directory through inotify. A chunk file opened for reading and closed
// counts as one read; one opened for writing and closed, or renamed into place, as one write.
struct ChunkFileLog {
    int fd = -1;
    bool overflowed = false;

    explicit ChunkFileLog(const std::filesystem::path &chunks_dir);
    ~ChunkFileLog();
    ChunkFileLog(const ChunkFileLog &) = delete;
    ChunkFileLog &operator=(const ChunkFileLog &) = delete;

    bool ok() const { return fd >= 0 && !overflowed; }
    // Everything since the last call (or since the log was made), oldest first.
    std::vector<ChunkFileAccess> take();
};

std::vector<std::string> reads_of(const std::vector<ChunkFileAccess> &accesses);
std::vector<std::string> writes_of(const std::vector<ChunkFileAccess> &accesses);

// "x_y", as in the chunk's file name.
std::string chunk_name(Vec2i chunk);
// The resident chunks' keys as names, sorted.
std::vector<std::string> resident_chunks(const World &world);
// The nine names of the 3 x 3 block around a chunk, sorted like resident_chunks.
std::vector<std::string> block_around(Vec2i centre);
std::vector<std::string> sorted(std::vector<std::string> names);

// Top-left pixel of a cell, where the player stands on it.
Vector2 cell_to_position(Vec2i cell);
Vec2i player_cell(const Player &player);

// A new world "test_world" under data/worlds in a fresh working directory, the player at
// its start, the headless platform reset with a 1280 x 720 window.
class PlayerWorldTest : public ::testing::Test {
  protected:
    ::test_support::InTempDir dir;
    World world;
    Player player;
    Overlays overlays;

    PlayerWorldTest();

    std::filesystem::path chunks_dir() const;
    std::filesystem::path chunk_path(Vec2i chunk) const;

    // One update phase with these keys held and pressed.
    void run_frame(std::initializer_list<int> held, std::initializer_list<int> pressed = {},
                   float frame_time = 1.0f / 60.0f);
    void put_player(Vec2i cell);
    // Sets each cell to grass, so that terrain cannot decide a test's outcome.
    void clear_cells(std::initializer_list<Vec2i> cells);
    void clear_row(int64_t y, int64_t x_from, int64_t x_to);
};

} // namespace game::test_support
