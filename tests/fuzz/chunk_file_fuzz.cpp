// Fuzz target: any bytes at all as the file of chunk (0, 0), loaded through the world store,
// drawn and shown in the status line through the headless backend. Beyond not crashing, the
// store must keep its promises about damaged files; a broken promise aborts with a reason.
#include "base/format.h"
#include "game/game.h"
#include "platform/headless.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <sanitizer/common_interface_defs.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace game;

constexpr int64_t FUZZ_SEED = game::WORLD_SEED;
constexpr Vec2i FUZZED_CHUNK{0, 0};
// Offset of `interactable` inside a tile record: the one byte a decoder may fairly
// normalise, because a C++ bool holds only 0 or 1.
constexpr size_t INTERACTABLE_OFFSET = 21;

struct FuzzState {
    std::string root;       // per-run temporary directory, removed at exit
    std::string chunks_dir; // root + "/chunks"
    std::string chunk_path; // chunks_dir + "/0_0.chunk"
    std::array<uint8_t, CHUNK_FILE_SIZE> generated_image{};
    // Each catalogue tile's 23-byte record in a chunk file.
    std::vector<std::array<uint8_t, sizeof(Tile)>> catalogue_records;
};

FuzzState state;

// Standard error is closed while fuzzing (the store's lines about set-aside files would
// flood it), so the reason goes where the sanitizers report, which libFuzzer keeps open.
[[noreturn]] void fail(const std::string &what) {
    std::string line = "chunk file fuzz: " + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

std::vector<std::string> list_directory(const std::string &dir) {
    std::vector<std::string> names;
    DIR *handle = opendir(dir.c_str());
    if (handle == nullptr) fail("cannot list " + dir + ": " + std::strerror(errno));
    while (dirent *entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(handle);
    return names;
}

void remove_tree(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        for (const std::string &name : list_directory(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
    bytes.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    close(fd);
    return true;
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("cannot write " + path + ": " + std::strerror(errno));
        done += static_cast<size_t>(put);
    }
    if (close(fd) != 0) fail("cannot close " + path);
}

bool equal_bytes(const uint8_t *a, const uint8_t *b, size_t size) { return size == 0 || std::memcmp(a, b, size) == 0; }

// The image a decoded-then-encoded chunk must give back: the file's own first 23572 bytes,
// except that an `interactable` byte may come back as 0 or 1 for zero or non-zero.
bool same_image_up_to_flags(const std::array<uint8_t, CHUNK_FILE_SIZE> &encoded, const uint8_t *file) {
    if (std::memcmp(encoded.data(), file, CHUNK_FILE_SIZE) == 0) return true;
    for (size_t offset = 0; offset < CHUNK_FILE_SIZE; ++offset) {
        if (encoded[offset] == file[offset]) continue;
        bool in_tiles = offset >= 16 && offset < 16 + CHUNK_SIZE * CHUNK_SIZE * sizeof(Tile);
        bool is_flag = in_tiles && (offset - 16) % sizeof(Tile) == INTERACTABLE_OFFSET;
        if (is_flag && encoded[offset] == (file[offset] != 0 ? 1 : 0)) continue;
        char where[96];
        std::snprintf(where, sizeof where, "chunk file fuzz: byte %zu read as %u, stored as %u", offset,
                      encoded[offset], file[offset]);
        __sanitizer_report_error_summary(where);
        return false;
    }
    return true;
}

// Whether the image is one the game could have written: every tile record is the record of a
// catalogue tile (an `interactable` byte counting as its truth value) and the biome id, the
// last four bytes, little-endian, names one of the four biomes.
bool holds_only_what_the_game_writes(const uint8_t *file) {
    const uint32_t biome =
        static_cast<uint32_t>(file[CHUNK_FILE_SIZE - 4]) | static_cast<uint32_t>(file[CHUNK_FILE_SIZE - 3]) << 8 |
        static_cast<uint32_t>(file[CHUNK_FILE_SIZE - 2]) << 16 | static_cast<uint32_t>(file[CHUNK_FILE_SIZE - 1]) << 24;
    if (biome > 3) return false;
    for (size_t record = 0; record < static_cast<size_t>(CHUNK_SIZE * CHUNK_SIZE); ++record) {
        const uint8_t *bytes = file + 16 + record * sizeof(Tile);
        bool known = false;
        for (const auto &catalogue_record : state.catalogue_records) {
            bool same = true;
            for (size_t i = 0; i < sizeof(Tile) && same; ++i) {
                same = i == INTERACTABLE_OFFSET ? (bytes[i] != 0) == (catalogue_record[i] != 0)
                                                : bytes[i] == catalogue_record[i];
            }
            known = known || same;
        }
        if (!known) return false;
    }
    return true;
}

size_t count_drawn_tiles(const Chunk &chunk) {
    size_t drawn = 0;
    for (const auto &column : chunk.tiles)
        for (const Tile &tile : column)
            if (tile.type != TileType::NOTHING) ++drawn;
    return drawn;
}

void remove_state() { remove_tree(state.root); }

// One frame's drawing and status line, in the shell's order; returns the status line.
std::string draw_frame(Player &player, World &world) {
    rl::BeginDrawing();
    rl::ClearBackground({0, 0, 0, 255});
    rl::BeginMode2D(player.camera);
    draw_world(world, tilemap_image);
    draw_player(player, tilemap_image);
    rl::EndMode2D();
    std::string line = build_status_line(player, world);
    rl::DrawText(line.c_str(), 5, 25, 20, {230, 41, 55, 255});
    rl::EndDrawing();
    return line;
}

void check_long_file(const Chunk &chunk, const uint8_t *data, size_t size) {
    std::array<uint8_t, CHUNK_FILE_SIZE> encoded{};
    encode_chunk(chunk, encoded);
    require(same_image_up_to_flags(encoded, data), "a usable file did not load from its first 23572 bytes");

    // Reading a usable file writes nothing: the file is exactly as it was, extra bytes too.
    std::vector<uint8_t> on_disk;
    require(read_file(state.chunk_path, on_disk), "the chunk file vanished after loading");
    require(on_disk.size() == size && equal_bytes(on_disk.data(), data, size), "loading changed the chunk file");
    require(list_directory(state.chunks_dir).size() == 1, "loading a usable file left another file beside it");
}

// A file too short, one that holds another position's chunk, or what the game never writes.
void check_unusable_file(const Chunk &chunk, const uint8_t *data, size_t size) {
    std::array<uint8_t, CHUNK_FILE_SIZE> encoded{};
    encode_chunk(chunk, encoded);
    require(encoded == state.generated_image, "an unusable file did not lead to the generated chunk");

    std::vector<uint8_t> on_disk;
    require(read_file(state.chunk_path, on_disk), "the generated chunk was not written");
    require(on_disk.size() == CHUNK_FILE_SIZE &&
                equal_bytes(on_disk.data(), state.generated_image.data(), CHUNK_FILE_SIZE),
            "the file written for an unusable one is not the generated chunk");

    // The unusable file itself is kept beside the new one, byte for byte, under a name that
    // is no chunk file's.
    std::vector<std::string> names = list_directory(state.chunks_dir);
    require(names.size() == 2, "an unusable file was not set aside exactly once");
    std::string aside = names[0] == "0_0.chunk" ? names[1] : names[0];
    require(aside.size() > 6 && aside.compare(aside.size() - 6, 6, ".chunk") != 0,
            "the set-aside file looks like a chunk file");
    std::vector<uint8_t> kept;
    require(read_file(state.chunks_dir + "/" + aside, kept), "the set-aside file cannot be read");
    require(kept.size() == size && equal_bytes(kept.data(), data, size),
            "the set-aside file differs from the unusable file");

    // The next run reads the file written for it and sets nothing more aside.
    World again;
    again.data_path = state.root;
    again.seed = FUZZ_SEED + 1; // a second generation would show as other terrain
    encode_chunk(get_chunk(again, FUZZED_CHUNK), encoded);
    require(encoded == state.generated_image, "the chunk written for an unusable file did not load back");
    require(list_directory(state.chunks_dir).size() == 2, "loading the regenerated chunk set another file aside");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vandrel-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        fail("cannot make a temporary directory: " + std::string(std::strerror(errno)));
    state.root = buffer.data();
    state.chunks_dir = state.root + "/chunks";
    state.chunk_path = state.chunks_dir + "/0_0.chunk";
    if (mkdir(state.chunks_dir.c_str(), 0775) != 0) fail("cannot make " + state.chunks_dir);
    std::atexit(remove_state);

    rl::headless::reset();
    rl::InitWindow(1280, 720, "Vandrel game");
    tilemap_image = rl::LoadTexture(VANDREL_SOURCE_DIR "/assets/tiles.png");
    require(tilemap_image.id != 0, "the sprite sheet did not load, so nothing would be drawn");

    encode_chunk(generate_chunk(FUZZED_CHUNK, FUZZ_SEED), state.generated_image);
    for (const NamedTile &entry : tile_catalogue) {
        Chunk holder;
        holder.tiles[0][0] = entry.tile;
        std::array<uint8_t, CHUNK_FILE_SIZE> image{};
        encode_chunk(holder, image);
        std::array<uint8_t, sizeof(Tile)> record{};
        std::memcpy(record.data(), image.data() + 16, sizeof(Tile));
        state.catalogue_records.push_back(record);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const std::string &name : list_directory(state.chunks_dir)) remove_tree(state.chunks_dir + "/" + name);
    write_file(state.chunk_path, data, size);

    World world;
    world.data_path = state.root;
    world.seed = FUZZ_SEED;
    Player player; // on cell (10, 10), inside the fuzzed chunk
    player.camera.target = {player.position.x + 8.0f, player.position.y + 8.0f};

    // Position x and y are the file's first 16 bytes, little-endian.
    bool holds_its_own_chunk = size >= CHUNK_FILE_SIZE;
    for (size_t i = 0; i < 16 && holds_its_own_chunk; ++i) holds_its_own_chunk = data[i] == 0;
    holds_its_own_chunk = holds_its_own_chunk && holds_only_what_the_game_writes(data);

    const Chunk &chunk = get_chunk(world, FUZZED_CHUNK);
    require(chunk.position == FUZZED_CHUNK, "a chunk is resident under another position than its own");
    if (holds_its_own_chunk) {
        check_long_file(chunk, data, size);
    } else {
        check_unusable_file(chunk, data, size);
    }
    size_t drawn = count_drawn_tiles(chunk);

    std::string line = draw_frame(player, world);
    require(world.chunks.size() == 1, "drawing or the status line made another chunk resident");
    size_t sprites = 0;
    for (const rl::headless::DrawCall &call : rl::headless::draw_calls())
        if (call.kind == rl::headless::DrawKind::TEXTURE_REC) ++sprites;
    require(sprites == drawn + 1, "not every non-empty tile (and the player) was drawn exactly once");

    std::string chunk_part = format_text("| Chunk: %v : ", FUZZED_CHUNK);
    require(line.rfind("POS: [10,10] : ", 0) == 0, "the status line does not start with the player's cell");
    require(line.find(chunk_part) != std::string::npos, "the status line does not show the player's chunk");
    require(line.size() >= 16 && line.compare(line.size() - 16, 16, "| MODE: INTERACT") == 0,
            "the status line does not end with the mode");

    // After unloading, the chunk's own file holds it, whole: written, unless it held it already.
    std::array<uint8_t, CHUNK_FILE_SIZE> image{};
    encode_chunk(world.chunks.at(FUZZED_CHUNK), image);
    unload_chunk(FUZZED_CHUNK, world);
    require(world.chunks.empty(), "unloading left the chunk resident");
    std::vector<uint8_t> saved;
    require(read_file(state.chunk_path, saved), "unloading wrote no file for the chunk");
    require(saved.size() == CHUNK_FILE_SIZE && equal_bytes(saved.data(), image.data(), CHUNK_FILE_SIZE),
            "the file written on unloading is not the chunk's image");
    require(list_directory(state.chunks_dir).size() == (holds_its_own_chunk ? 1u : 2u),
            "unloading wrote a file under another name");
    return 0;
}
