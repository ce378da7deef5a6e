// The world store and chunk files: resident chunks keyed by chunk coordinates, the
// coordinate arithmetic, tile access and the 23572-byte chunk file format.
#include "game/world.h"

#include "game/atomic_file.h"
#include "game/format.h"
#include "game/terrain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace game {

// ---- World and chunk store ---------------------------------------------------------

namespace {

constexpr const char *WORLDS_DIR = "data/worlds";
constexpr mode_t DIRECTORY_MODE = 0775;
constexpr mode_t CHUNK_FILE_MODE = 0644; // reduced by the umask

bool is_directory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string get_chunks_dir(const World &world) { return format_text("%v/%v", world.data_path, "chunks"); }

bool is_chunk_file_name(std::string_view name) {
    Vec2i position;
    return parse_chunk_file_name(name, position);
}

// One line on standard error: the only way a file problem reaches the player, since the
// game goes on with the chunk in memory either way.
void report_file_problem(const std::string &line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void report_unsaved(const std::string &path, const std::string &problem) {
    report_file_problem(format_text("Could not save chunk file %v: %v; the chunk is kept in memory and saved as soon "
                                    "as the file can be written",
                                    path, problem));
}

} // namespace

World create_world(const std::string &name, int64_t seed) {
    World world;
    world.data_path = format_text("%v/%v", WORLDS_DIR, name);
    world.seed = seed;
    // A directory that cannot be made is not reported here: save_world, called next at
    // start-up, stops the game when the world has no directory.
    if (!is_directory(world.data_path)) {
        print_line(format_text("Data dir: %v does not exist", world.data_path));
        mkdir(world.data_path.c_str(), DIRECTORY_MODE);
    }
    std::string chunks_dir = get_chunks_dir(world);
    if (!is_directory(chunks_dir)) mkdir(chunks_dir.c_str(), DIRECTORY_MODE);
    // Temporaries of a run that was killed while writing hold nothing the chunk files lack.
    remove_stale_temporaries(chunks_dir, is_chunk_file_name);
    return world;
}

Chunk &get_chunk(World &world, Vec2i pos) {
    auto found = world.chunks.find(pos);
    if (found != world.chunks.end()) return found->second;
    // Obtained whole before the insertion, so the map never holds a half-read chunk. A chunk
    // that left unsaved comes back as the player left it, not as its older file has it.
    auto kept = world.unsaved_chunks.find(pos);
    Chunk chunk = kept != world.unsaved_chunks.end() ? kept->second : load_chunk(pos, world);
    world.unsaved_chunks.erase(pos);
    return world.chunks.emplace(pos, chunk).first->second;
}

Chunk &get_chunk_from_world_pos(World &world, Vector2 pos) { return get_chunk(world, world_pos_to_chunk_pos(pos)); }

Vec2i world_pos_to_chunk_pos(Vector2 pos) {
    const float chunk_size = static_cast<float>(CHUNK_SIZE);
    return {static_cast<int64_t>(std::floor(pos.x / chunk_size)), static_cast<int64_t>(std::floor(pos.y / chunk_size))};
}

Vec2i get_local_chunk_pos(Vec2i cell) {
    // % truncates toward zero; adding CHUNK_SIZE lifts negative cells into 0..31.
    return {((cell.x % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE, ((cell.y % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE};
}

Tile &get_world_tile(World &world, Vec2i cell) {
    Vec2i chunk_pos = world_pos_to_chunk_pos(vec2i_to_vec2(cell));
    Vec2i local = get_local_chunk_pos(cell);
    return get_chunk_tile(get_chunk(world, chunk_pos), local);
}

Tile &get_chunk_tile(Chunk &chunk, Vec2i local) { return chunk.tiles[local.x][local.y]; }

void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i local) { chunk.tiles[local.x][local.y] = tile; }

void set_tile(World &world, Tile tile, Vec2i cell) {
    Chunk &chunk = get_chunk_from_world_pos(world, vec2i_to_vec2(cell));
    set_chunk_tile(chunk, tile, get_local_chunk_pos(cell));
    save_chunk(chunk, world);
}

// ---- Chunk files -------------------------------------------------------------------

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
    if (format_text("%v_%v.chunk", parsed.x, parsed.y) != name) return false;
    position = parsed;
    return true;
}

std::string get_chunk_path(const World &world, Vec2i pos) {
    return format_text("%v/%v_%v.chunk", get_chunks_dir(world), pos.x, pos.y);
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

namespace {

using ChunkImage = std::array<uint8_t, CHUNK_FILE_SIZE>;

enum class ChunkFileState {
    READ,     // the whole image was read
    MISSING,  // no file there: the chunk has never been saved
    UNUSABLE, // a file is there, but cannot be read or is too short
};

struct ChunkFileRead {
    ChunkFileState state = ChunkFileState::MISSING;
    std::string problem; // for UNUSABLE, what is wrong with the file
};

// Reads the first CHUNK_FILE_SIZE bytes of the file, never past its end.
ChunkFileRead read_chunk_file(const std::string &path, ChunkImage &image) {
    // O_NONBLOCK so that a FIFO in a chunk's place reads as empty instead of hanging.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        // ENOTDIR: some directory on the way is a file, so there is no chunk file either.
        if (error == ENOENT || error == ENOTDIR) return {ChunkFileState::MISSING, {}};
        return {ChunkFileState::UNUSABLE, format_text("cannot be opened (%v)", std::strerror(error))};
    }
    // A directory, FIFO or device (a link to /dev/zero, say) in a chunk's place holds no chunk.
    struct stat info {};
    if (fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        close(fd);
        return {ChunkFileState::UNUSABLE, "is not a regular file"};
    }
    size_t got = 0;
    int error = 0;
    while (got < image.size()) {
        ssize_t n = read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (error != 0) return {ChunkFileState::UNUSABLE, format_text("cannot be read (%v)", std::strerror(error))};
    if (got < image.size()) {
        return {ChunkFileState::UNUSABLE, format_text("holds %v of %v bytes", got, CHUNK_FILE_SIZE)};
    }
    return {ChunkFileState::READ, {}};
}

// Renames `path` to the first free name of path.damaged, path.damaged-2, ...; never
// replaces an earlier damaged file. Returns 0 and sets `moved_to`, or an errno.
int move_aside(const std::string &path, std::string &moved_to) {
    constexpr int MAX_DAMAGED_COPIES = 1000;
    for (int copy = 1; copy <= MAX_DAMAGED_COPIES; ++copy) {
        std::string candidate = copy == 1 ? path + ".damaged" : format_text("%v.damaged-%v", path, copy);
#ifdef RENAME_NOREPLACE
        int result = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
#else
        // Not every C library has no-replace renames (the browser's file system has none).
        errno = ENOSYS;
        int result = -1;
#endif
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: look first. One thread, so the
            // name cannot be taken between the look and the rename.
            struct stat info {};
            if (lstat(candidate.c_str(), &info) == 0) continue;
            result = rename(path.c_str(), candidate.c_str());
        }
        if (result == 0) {
            moved_to = candidate;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Moves an unusable file out of the way so that the regenerated chunk does not overwrite
// it. Returns whether the regenerated chunk may be written to `path`.
bool set_aside_unusable_file(const std::string &path, const std::string &problem) {
    std::string moved_to;
    int error = move_aside(path, moved_to);
    if (error == 0) {
        report_file_problem(
            format_text("Chunk file %v %v: moved it to %v and generated the chunk anew", path, problem, moved_to));
        return true;
    }
    report_file_problem(format_text("Chunk file %v %v and cannot be moved aside (%v): generated the chunk "
                                    "anew and kept it in memory; the file is left as it is and never written "
                                    "over, and the chunk is saved once the file can be moved aside",
                                    path, problem, std::strerror(error)));
    return false;
}

// Records that the chunk's file lacks it, keeping a copy when the chunk is not resident.
// Returns whether the file had been up to date until now.
bool mark_unsaved(World &world, const Chunk &chunk) {
    if (world.unsaved.empty()) world.retry_timer = UNSAVED_RETRY_SECONDS;
    const bool first = world.unsaved.insert(chunk.position).second;
    if (world.chunks.count(chunk.position) == 0) {
        auto kept = world.unsaved_chunks.find(chunk.position);
        if (kept == world.unsaved_chunks.end()) {
            world.unsaved_chunks.emplace(chunk.position, chunk);
        } else if (&kept->second != &chunk) {
            kept->second = chunk;
        }
    }
    return first;
}

} // namespace

void save_chunk(const Chunk &chunk, World &world) {
    const Vec2i position = chunk.position;
    std::string path = get_chunk_path(world, position);
    std::string problem;
    if (world.damaged_in_place.count(position) != 0) {
        // A damaged file that could not be moved aside when it was read: move it first.
        std::string moved_to;
        int error = move_aside(path, moved_to);
        if (error == 0 || error == ENOENT) {
            world.damaged_in_place.erase(position);
            if (error == 0) report_file_problem(format_text("Moved the damaged chunk file %v to %v", path, moved_to));
        } else {
            problem = format_text("the damaged file there cannot be moved aside (%v)", std::strerror(error));
        }
    }
    if (!problem.empty()) {
        if (mark_unsaved(world, chunk)) report_unsaved(path, problem);
        return;
    }

    ChunkImage image;
    encode_chunk(chunk, image);
    // The temporary beside the file starts with a dot and does not end in ".chunk", so it is
    // never taken for a chunk file. No fsync: a sync cost 1 to 6 ms per file on ext4 against
    // about 0.3 ms for the write and rename, which a step unloading and generating six chunks
    // could not afford, and the rename alone already protects against a killed game.
    int error = write_file_atomically(path, image, CHUNK_FILE_MODE);
    if (error != 0) {
        // The chunk in memory keeps the change; the player hears once that the file lacks it.
        if (mark_unsaved(world, chunk)) report_unsaved(path, std::strerror(error));
        return;
    }
    if (world.unsaved.erase(position) != 0) {
        report_file_problem(format_text("Saved chunk file %v: the changes kept in memory are on disk now", path));
        // Last, since `chunk` may be the copy kept here.
        world.unsaved_chunks.erase(position);
    }
}

Chunk load_chunk(Vec2i position, World &world) {
    std::string path = get_chunk_path(world, position);
    ChunkImage image;
    ChunkFileRead read = read_chunk_file(path, image);
    Chunk chunk;
    if (read.state == ChunkFileState::READ) {
        decode_chunk(image, chunk);
        if (chunk.position == position) return chunk;
        // A copied file, or bytes that were never a chunk file: its chunk belongs elsewhere,
        // and saving it under its own position would overwrite that chunk's file.
        read = {ChunkFileState::UNUSABLE, format_text("holds the chunk at %v", chunk.position)};
    }
    bool may_write = true;
    if (read.state == ChunkFileState::UNUSABLE) may_write = set_aside_unusable_file(path, read.problem);
    chunk = generate_chunk(position, world.seed);
    if (may_write) {
        save_chunk(chunk, world);
    } else {
        // Said already in the line above; every save tries to move the file aside first.
        world.damaged_in_place.insert(position);
        mark_unsaved(world, chunk);
    }
    return chunk;
}

void save_world(World &world) {
    struct stat info {};
    const bool exists = stat(world.data_path.c_str(), &info) == 0;
    if (!exists || !S_ISDIR(info.st_mode)) {
        const std::string reason = exists ? "not a directory" : std::strerror(errno);
        std::fputs("World has invalid data_path\n", stderr);
        std::fputs(format_text("%v: %v\n", world.data_path, reason).c_str(), stderr);
        std::exit(EXIT_FAILURE);
    }
    // Every entry is resident, so this inserts nothing and the iteration stays valid.
    for (const auto &[key, chunk] : world.chunks) save_chunk(get_chunk(world, key), world);
}

void unload_chunk(Vec2i position, World &world) {
    auto found = world.chunks.find(position);
    if (found == world.chunks.end()) return;
    // The chunk leaves the block either way, as streaming expects; if its file still lacks
    // it, its contents stay in memory until a retry saves them or the player comes back.
    save_chunk(found->second, world);
    if (world.unsaved.count(position) != 0) world.unsaved_chunks.insert_or_assign(position, found->second);
    world.chunks.erase(found);
}

void retry_unsaved_chunks(World &world, float elapsed) {
    if (world.unsaved.empty()) return;
    world.retry_timer -= elapsed;
    if (world.retry_timer > 0.0f) return;
    world.retry_timer = UNSAVED_RETRY_SECONDS;
    save_unsaved_chunks(world);
}

std::vector<std::string> save_unsaved_chunks(World &world) {
    // Keys first: a successful save removes its key from the set.
    const std::vector<Vec2i> keys(world.unsaved.begin(), world.unsaved.end());
    for (Vec2i key : keys) {
        if (auto resident = world.chunks.find(key); resident != world.chunks.end()) {
            save_chunk(resident->second, world);
        } else if (auto kept = world.unsaved_chunks.find(key); kept != world.unsaved_chunks.end()) {
            save_chunk(kept->second, world);
        } else {
            world.unsaved.erase(key); // nothing left to save
        }
    }
    std::vector<std::string> still_unsaved;
    for (Vec2i key : world.unsaved) still_unsaved.push_back(get_chunk_path(world, key));
    std::sort(still_unsaved.begin(), still_unsaved.end());
    return still_unsaved;
}

} // namespace game
