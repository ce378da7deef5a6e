// vandrel-terrain's commands: write a chunk file, print the Space key's reports, render a
// region as a PNG, inspect chunk files. The command line itself is in vandrel_terrain.cpp.
#pragma once

#include "base/math.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace game::terrain_tool {

// Exit statuses of the program.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // a file could not be read or written, or is damaged
constexpr int EXIT_USAGE = 2;  // the command line was refused

// Chunk coordinates whose cells all fit a signed 64-bit cell coordinate.
constexpr int64_t MIN_CHUNK_COORDINATE = INT64_MIN / 32;
constexpr int64_t MAX_CHUNK_COORDINATE = INT64_MAX / 32;
// A map is at most this many chunks on a side (8192 pixels, 200 MB of pixels at most).
constexpr int64_t MAX_MAP_SIDE = 256;

struct MapRequest {
    int64_t seed = 0;
    Vec2i from; // chunk coordinates, included
    Vec2i to;   // chunk coordinates, included
    std::string out;
    bool biomes = false; // each cell's own biome colour instead of its tile's tint
    unsigned threads = 1;
};

int run_chunk(int64_t seed, Vec2i position, const std::string &out);
int run_report(int64_t seed, int64_t width, int64_t height, bool map_only);
int run_map(const MapRequest &request);
int run_inspect(const std::vector<std::string> &files);

// Writes a command's output. A regular file (or a new name) is replaced through a temporary
// beside it and a rename, so a failed write leaves an existing file as it was; it gets the
// game's permission bits (0644 less the umask). A symlink is followed: its target is replaced
// and the link kept. A FIFO, a character device and "-" (standard output) are written
// directly. A file in a directory that a game playing a world holds (its chunks directory,
// or the world's own) is refused. Returns an error text, or "" on success.
std::string write_output(const std::string &path, std::span<const uint8_t> bytes);

// Prints "vandrel-terrain: <message>" on standard error.
void report_error(const std::string &message);

} // namespace game::terrain_tool
