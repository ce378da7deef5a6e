// The chunk files of a fixed spread of seeds and chunk positions (negative, far and at the
// ends of the 64-bit seed range), generated and encoded exactly as the game writes them.
// The cross-architecture check runs it on every target and compares the bytes.
#include "store/world.h"
#include "terrain/terrain.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace game {
namespace {

constexpr int64_t FAR = int64_t{1} << 40;
// Cells up to 2^59 from the origin: noise coordinates far beyond the batch's quick floor
// (2^51), still far inside the 64-bit range that the floor must stay in.
constexpr int64_t VERY_FAR = int64_t{1} << 54;

constexpr int64_t SEEDS[] = {WORLD_SEED,
                             0,
                             -1,
                             1,
                             987654321,
                             -7046029254386353131,
                             std::numeric_limits<int64_t>::max() - 12345, // offset seeds wrap
                             std::numeric_limits<int64_t>::min() + 3};

// Around the origin on both sides of each axis, a walk away, and far out.
constexpr Vec2i POSITIONS[] = {{0, 0},        {-1, 0},
                               {0, -1},       {-1, -1},
                               {1, 1},        {5, -3},
                               {-40, 17},     {123, -456},
                               {-1000, 999},  {31250, -31251},
                               {FAR, -FAR},   {-FAR - 1, 12345},
                               {VERY_FAR, 3}, {-VERY_FAR, -VERY_FAR + 1}};

int write_chunk_files(const char *path, const char *list_path) {
    std::FILE *out = std::fopen(path, "wb");
    std::FILE *list = std::fopen(list_path, "w");
    if (out == nullptr || list == nullptr) {
        std::perror(out == nullptr ? path : list_path);
        return 1;
    }
    std::array<uint8_t, CHUNK_FILE_SIZE> bytes;
    int index = 0;
    for (int64_t seed : SEEDS)
        for (Vec2i position : POSITIONS) {
            encode_chunk(generate_chunk(position, seed), bytes);
            if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
                std::perror(path);
                std::fclose(out);
                std::fclose(list);
                return 1;
            }
            std::fprintf(list, "%d: seed %lld, chunk (%lld, %lld)\n", index++, static_cast<long long>(seed),
                         static_cast<long long>(position.x), static_cast<long long>(position.y));
        }
    if (std::fclose(out) != 0 || std::fclose(list) != 0) {
        std::perror(path);
        return 1;
    }
    return 0;
}

} // namespace
} // namespace game

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s OUT LIST\nwrites the chunk files of a fixed list of seeds and positions to OUT, "
                     "one after another, and names them in LIST, one a line\n",
                     argv[0]);
        return 2;
    }
    return game::write_chunk_files(argv[1], argv[2]);
}
