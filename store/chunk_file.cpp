// Chunk files: the format field by field (encode next to decode), the names the game gives
// them, the one reader and its verdict, and setting aside a file the game cannot use.
#include "store/chunk_file.h"

#include "base/format.h"
#include "store/atomic_file.h"
#include "terrain/terrain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace game {

namespace {

// Offsets in a chunk file, in bytes.
constexpr size_t POSITION_X_OFFSET = 0;
constexpr size_t POSITION_Y_OFFSET = 8;
constexpr size_t TILES_OFFSET = 16;
constexpr size_t BIOME_ID_OFFSET = TILES_OFFSET + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE;
static_assert(BIOME_ID_OFFSET == 23568 && BIOME_ID_OFFSET + 4 == CHUNK_FILE_SIZE);

// Offsets inside one tile record, in bytes.
constexpr size_t SPRITE_X_OFFSET = 0;
constexpr size_t SPRITE_Y_OFFSET = 8;
constexpr size_t TINT_R_OFFSET = 16;
constexpr size_t TINT_G_OFFSET = 17;
constexpr size_t TINT_B_OFFSET = 18;
constexpr size_t TINT_A_OFFSET = 19;
constexpr size_t TYPE_OFFSET = 20;
constexpr size_t INTERACTABLE_OFFSET = 21;
constexpr size_t INTERACTION_OFFSET = 22;

// x is the outer order, y the inner: (0,1) starts at 39, (1,0) at 752.
constexpr size_t tile_record_offset(int64_t x, int64_t y) {
    return TILES_OFFSET + static_cast<size_t>(CHUNK_SIZE * x + y) * TILE_RECORD_SIZE;
}
static_assert(tile_record_offset(0, 1) == 39 && tile_record_offset(1, 0) == 752);

// Little-endian by shifts, so the file is the same whatever the host's byte order. Written
// out in full so the compiler sees a plain load or store on a little-endian host.
inline void put_i64(uint8_t *out, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits >> 16);
    out[3] = static_cast<uint8_t>(bits >> 24);
    out[4] = static_cast<uint8_t>(bits >> 32);
    out[5] = static_cast<uint8_t>(bits >> 40);
    out[6] = static_cast<uint8_t>(bits >> 48);
    out[7] = static_cast<uint8_t>(bits >> 56);
}
inline int64_t get_i64(const uint8_t *in) {
    const uint64_t bits = static_cast<uint64_t>(in[0]) | static_cast<uint64_t>(in[1]) << 8 |
                          static_cast<uint64_t>(in[2]) << 16 | static_cast<uint64_t>(in[3]) << 24 |
                          static_cast<uint64_t>(in[4]) << 32 | static_cast<uint64_t>(in[5]) << 40 |
                          static_cast<uint64_t>(in[6]) << 48 | static_cast<uint64_t>(in[7]) << 56;
    return static_cast<int64_t>(bits);
}
void put_i32(uint8_t *out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits >> 16);
    out[3] = static_cast<uint8_t>(bits >> 24);
}
int32_t get_i32(const uint8_t *in) {
    const uint32_t bits = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                          static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
    return static_cast<int32_t>(bits);
}

} // namespace

void report_file_problem(const std::string &line) { write_stderr(line + "\n"); }

std::string get_chunk_file_name(Vec2i position) { return format_text("%v_%v.chunk", position.x, position.y); }

bool parse_chunk_file_name(std::string_view name, Vec2i &position) {
    constexpr std::string_view suffix = ".chunk";
    if (!name.ends_with(suffix)) return false;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    // The x part may itself start with '-', so split at the first underscore after it.
    const size_t underscore = stem.find('_', 1);
    if (underscore == std::string_view::npos) return false;
    auto parse = [](std::string_view text, int64_t &value) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc{} && end == text.data() + text.size();
    };
    Vec2i parsed;
    if (!parse(stem.substr(0, underscore), parsed.x) || !parse(stem.substr(underscore + 1), parsed.y)) return false;
    // Only the name the game itself gives that chunk: no plus sign, no leading zeros, no "-0".
    if (get_chunk_file_name(parsed) != name) return false;
    position = parsed;
    return true;
}

bool is_chunk_file_name(std::string_view name) {
    Vec2i position;
    return parse_chunk_file_name(name, position);
}

void encode_chunk(const Chunk &chunk, std::span<uint8_t, CHUNK_FILE_SIZE> out) {
    uint8_t *file = out.data();
    put_i64(file + POSITION_X_OFFSET, chunk.position.x);
    put_i64(file + POSITION_Y_OFFSET, chunk.position.y);
    for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
            const Tile &tile = chunk.tiles[x][y];
            uint8_t *record = file + tile_record_offset(x, y);
            put_i64(record + SPRITE_X_OFFSET, tile.sprite.x);
            put_i64(record + SPRITE_Y_OFFSET, tile.sprite.y);
            record[TINT_R_OFFSET] = tile.tint.r;
            record[TINT_G_OFFSET] = tile.tint.g;
            record[TINT_B_OFFSET] = tile.tint.b;
            record[TINT_A_OFFSET] = tile.tint.a;
            record[TYPE_OFFSET] = static_cast<uint8_t>(tile.type);
            record[INTERACTABLE_OFFSET] = tile.interactable ? 1 : 0;
            record[INTERACTION_OFFSET] = static_cast<uint8_t>(tile.interaction);
        }
    }
    put_i32(file + BIOME_ID_OFFSET, chunk.biome_id);
}

void decode_chunk(std::span<const uint8_t, CHUNK_FILE_SIZE> in, Chunk &chunk) {
    // Values are taken as stored, unchecked: a file keeps whatever tiles it was given.
    const uint8_t *file = in.data();
    chunk = Chunk{};
    chunk.position.x = get_i64(file + POSITION_X_OFFSET);
    chunk.position.y = get_i64(file + POSITION_Y_OFFSET);
    for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
            Tile &tile = chunk.tiles[x][y];
            const uint8_t *record = file + tile_record_offset(x, y);
            tile.sprite.x = get_i64(record + SPRITE_X_OFFSET);
            tile.sprite.y = get_i64(record + SPRITE_Y_OFFSET);
            tile.tint.r = record[TINT_R_OFFSET];
            tile.tint.g = record[TINT_G_OFFSET];
            tile.tint.b = record[TINT_B_OFFSET];
            tile.tint.a = record[TINT_A_OFFSET];
            tile.type = static_cast<TileType>(record[TYPE_OFFSET]);
            // Any non-zero byte is true, so a stray value never makes an invalid bool.
            tile.interactable = record[INTERACTABLE_OFFSET] != 0;
            tile.interaction = static_cast<TileInteraction>(record[INTERACTION_OFFSET]);
        }
    }
    chunk.biome_id = get_i32(file + BIOME_ID_OFFSET);
}

std::string find_impossible_contents(const Chunk &chunk) {
    if (get_biome_from_id(chunk.biome_id).name.empty()) {
        return format_text("holds the unknown biome id %v", chunk.biome_id);
    }
    for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
            const Tile &tile = chunk.tiles[x][y];
            bool known = false;
            for (const NamedTile &entry : tile_catalogue) known = known || tiles_equal(tile, entry.tile);
            // A file of zeros fails here: the empty tile is opaque black, not all zero.
            if (!known) return format_text("holds a tile the game never makes at local cell (%v, %v)", x, y);
        }
    }
    return "";
}

bool is_unusable(ChunkFileVerdict verdict) {
    switch (verdict) {
    case ChunkFileVerdict::NOT_REGULAR:
    case ChunkFileVerdict::SHORT:
    case ChunkFileVerdict::MISNAMED:
    case ChunkFileVerdict::IMPOSSIBLE:
        return true;
    case ChunkFileVerdict::WHOLE:
    case ChunkFileVerdict::MISSING:
    case ChunkFileVerdict::UNREADABLE:
        break;
    }
    return false;
}

std::string describe_unusable(const ChunkFileRead &read) {
    switch (read.verdict) {
    case ChunkFileVerdict::NOT_REGULAR:
        return "is not a regular file";
    case ChunkFileVerdict::UNREADABLE:
        return format_text(read.mode == 0 ? "cannot be opened (%v)" : "cannot be read (%v)", std::strerror(read.error));
    case ChunkFileVerdict::SHORT:
        return format_text("holds %v of %v bytes", read.bytes_read, CHUNK_FILE_SIZE);
    case ChunkFileVerdict::MISNAMED:
        return format_text("holds the chunk at %v", read.stored_position);
    case ChunkFileVerdict::IMPOSSIBLE:
        return read.impossible;
    case ChunkFileVerdict::WHOLE:
    case ChunkFileVerdict::MISSING:
        break;
    }
    return {};
}

int move_aside(int dir_fd, const std::string &name, std::string &moved_to) {
    constexpr int MAX_DAMAGED_COPIES = 1000;
    for (int copy = 1; copy <= MAX_DAMAGED_COPIES; ++copy) {
        std::string candidate = copy == 1 ? name + ".damaged" : format_text("%v.damaged-%v", name, copy);
        // Only the main thread makes these names, so none is taken between a look and the rename
        // where the file system has no no-replace renames.
        const int error = rename_without_replacing(dir_fd, name, dir_fd, candidate);
        if (error == 0) {
            moved_to = candidate;
            return 0;
        }
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

bool set_aside_unusable_file(int dir_fd, const std::string &dir_path, const std::string &name,
                             const std::string &problem) {
    const std::string path = dir_path + "/" + name;
    std::string moved_to;
    int error = move_aside(dir_fd, name, moved_to);
    if (error == 0) {
        report_file_problem(format_text("Chunk file %v %v: moved it to %v/%v and generated the chunk anew", path,
                                        problem, dir_path, moved_to));
        return true;
    }
    report_file_problem(format_text("Chunk file %v %v and cannot be moved aside (%v): generated the chunk "
                                    "anew; the file is left as it is and never written over, and is moved "
                                    "aside before the chunk is saved",
                                    path, problem, std::strerror(error)));
    return false;
}

void judge_chunk_file_bytes(ChunkFileRead &read, std::optional<Vec2i> expected) {
    if (read.bytes_read < read.bytes.size()) {
        read.verdict = ChunkFileVerdict::SHORT;
        return;
    }
    read.stored_position = {get_i64(read.bytes.data() + POSITION_X_OFFSET),
                            get_i64(read.bytes.data() + POSITION_Y_OFFSET)};
    // A copied file, or bytes that were never a chunk file: its chunk belongs elsewhere, and
    // saving it under its own position would overwrite that chunk's file.
    if (expected.has_value() && !(read.stored_position == *expected)) {
        read.verdict = ChunkFileVerdict::MISNAMED;
        return;
    }
    // What a crash or a broken disk leaves (zeros, say) is never a world to play.
    Chunk chunk;
    decode_chunk(read.bytes, chunk);
    read.impossible = find_impossible_contents(chunk);
    read.verdict = read.impossible.empty() ? ChunkFileVerdict::WHOLE : ChunkFileVerdict::IMPOSSIBLE;
}

ChunkFileRead read_chunk_file(int dir_fd, const std::string &name, std::optional<Vec2i> expected) {
    ChunkFileRead read;
    // O_NONBLOCK so that opening a FIFO in a chunk's place never waits for a writer.
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        read.error = errno;
        switch (read.error) {
        // ENOTDIR: some directory on the way is a file, so there is no chunk file either.
        case ENOENT:
        case ENOTDIR:
            read.verdict = ChunkFileVerdict::MISSING;
            break;
        // A loop of links, or a socket or device with nothing behind it: what is there is no file.
        case ELOOP:
        case ENXIO:
        case ENODEV:
            read.verdict = ChunkFileVerdict::NOT_REGULAR;
            break;
        default:
            read.verdict = ChunkFileVerdict::UNREADABLE;
            break;
        }
        return read;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        read.error = errno;
        read.verdict = ChunkFileVerdict::UNREADABLE;
        close(fd);
        return read;
    }
    read.mode = info.st_mode;
    // A directory, FIFO or device (a link to /dev/zero, say) in a chunk's place holds no chunk.
    if (!S_ISREG(info.st_mode)) {
        read.verdict = ChunkFileVerdict::NOT_REGULAR;
        close(fd);
        return read;
    }
    read.file_size = info.st_size;
    read.identity = get_file_identity(info);
    while (read.bytes_read < read.bytes.size()) {
        const ssize_t n = ::read(fd, read.bytes.data() + read.bytes_read, read.bytes.size() - read.bytes_read);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read.error = errno;
        if (n <= 0) break;
        read.bytes_read += static_cast<size_t>(n);
    }
    close(fd);
    if (read.error != 0) {
        read.verdict = ChunkFileVerdict::UNREADABLE;
    } else {
        judge_chunk_file_bytes(read, expected);
    }
    return read;
}

} // namespace game
