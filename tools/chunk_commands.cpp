// The commands that work on single chunks and on the console reports: `chunk` writes the
// file the game would write, `report` prints the Space key's text, `inspect` reads files
// back the way the game does and says what they hold.
#include "tools/terrain_tool.h"

#include "game/atomic_file.h"
#include "game/debug_terrain_tools.h"
#include "game/format.h"
#include "game/terrain.h"
#include "game/tiles.h"
#include "game/world.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace game::terrain_tool {

namespace {

struct CatalogueEntry {
    std::string_view name;
    Tile tile;
};

// In the order the catalogue is declared; water and shallow water differ only in tint.
constexpr std::array<CatalogueEntry, 8> tile_catalogue{{
    {"nothing_tile", nothing_tile},
    {"grass_tile", grass_tile},
    {"tree_tile", tree_tile},
    {"double_tree_tile", double_tree_tile},
    {"water_tile", water_tile},
    {"shallow_water_tile", shallow_water_tile},
    {"cactus_tile", cactus_tile},
    {"dead_bush_tile", dead_bush_tile},
}};

std::string error_text(int error) { return std::strerror(error); }

// The whole file, or an error text.
bool read_whole_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = error_text(errno);
        return false;
    }
    bytes.clear();
    uint8_t buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    const int read_error = errno;
    std::fclose(file);
    if (failed) {
        // A directory opens but does not read.
        error = error_text(read_error);
        return false;
    }
    return true;
}

// "12_-3.chunk" (with any directory in front) names chunk (12, -3).
bool position_from_file_name(const std::string &path, Vec2i &position) {
    std::string_view name = path;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    constexpr std::string_view suffix = ".chunk";
    if (!name.ends_with(suffix)) return false;
    name.remove_suffix(suffix.size());
    // The x part may itself start with '-', so split at the first underscore after it.
    const size_t underscore = name.find('_', 1);
    if (underscore == std::string_view::npos) return false;
    const std::string_view x = name.substr(0, underscore);
    const std::string_view y = name.substr(underscore + 1);
    auto parse = [](std::string_view text, int64_t &value) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
    };
    return parse(x, position.x) && parse(y, position.y);
}

void print_chunk_summary(const std::string &path, const Chunk &chunk, size_t file_size) {
    std::string text = path + "\n";
    text += format_text("  position: %v", chunk.position);
    if (Vec2i named; position_from_file_name(path, named) && !(named == chunk.position)) {
        // The game keeps such a chunk under the name's key but saves it under the stored one.
        text += format_text(" (the file name says %v)", named);
    }
    text += "\n";
    const Biome biome = get_biome_from_id(chunk.biome_id);
    if (biome.name.empty()) {
        text += format_text("  biome: unknown (id %v)\n", chunk.biome_id);
    } else {
        text += format_text("  biome: %v (id %v)\n", biome.name, chunk.biome_id);
    }

    std::array<int64_t, tile_catalogue.size()> counts{};
    int64_t unknown = 0;
    for (const auto &column : chunk.tiles) {
        for (const Tile &tile : column) {
            size_t entry = 0;
            // Byte for byte, as the file holds it. (tiles_equal would bind references to the
            // packed, misaligned sprite field.)
            while (entry < tile_catalogue.size() &&
                   std::memcmp(&tile, &tile_catalogue[entry].tile, sizeof(Tile)) != 0) {
                ++entry;
            }
            if (entry < tile_catalogue.size()) {
                ++counts[entry];
            } else {
                ++unknown;
            }
        }
    }
    text += "  tiles:\n";
    for (size_t entry = 0; entry < tile_catalogue.size(); ++entry) {
        text += format_text("    %v: %v\n", tile_catalogue[entry].name, counts[entry]);
    }
    text += format_text("    not in the catalogue: %v\n", unknown);

    if (file_size == CHUNK_FILE_SIZE) {
        text += format_text("  whole: yes (%v bytes)\n", file_size);
    } else {
        text +=
            format_text("  whole: yes (%v bytes; the game reads the first %v and drops the rest on its next save)\n",
                        file_size, CHUNK_FILE_SIZE);
    }
    write_stdout(text);
}

} // namespace

void report_error(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "vandrel-terrain: %s\n", message.c_str());
}

std::string write_file_replacing(const std::string &path, std::span<const uint8_t> bytes) {
    const int error = write_file_atomically(path, bytes);
    return error == 0 ? "" : error_text(error);
}

int run_chunk(int64_t seed, Vec2i position, const std::string &out) {
    // The same image the game's save_chunk writes for a freshly generated chunk.
    std::array<uint8_t, CHUNK_FILE_SIZE> image{};
    encode_chunk(generate_chunk(position, seed), image);
    if (std::string error = write_file_replacing(out, image); !error.empty()) {
        report_error("cannot write " + out + ": " + error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int run_report(int64_t seed, int64_t width, int64_t height, bool map_only) {
    if (!map_only) find_desert(seed);
    generate_biome_map(seed, width, height);
    return EXIT_OK;
}

int run_inspect(const std::vector<std::string> &files) {
    int status = EXIT_OK;
    std::vector<uint8_t> bytes;
    for (const std::string &path : files) {
        std::string error;
        if (!read_whole_file(path, bytes, error)) {
            report_error("cannot read " + path + ": " + error);
            status = EXIT_FAILED;
            continue;
        }
        if (bytes.size() < CHUNK_FILE_SIZE) {
            // The game treats such a file as unreadable and overwrites it with new terrain.
            report_error(format_text("%v is damaged: %v bytes, a chunk file has %v; the game would generate "
                                     "this chunk again and overwrite the file",
                                     path, bytes.size(), CHUNK_FILE_SIZE));
            status = EXIT_FAILED;
            continue;
        }
        Chunk chunk{};
        decode_chunk(std::span<const uint8_t, CHUNK_FILE_SIZE>(bytes.data(), CHUNK_FILE_SIZE), chunk);
        print_chunk_summary(path, chunk, bytes.size());
    }
    return status;
}

} // namespace game::terrain_tool
