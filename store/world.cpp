// The world store and chunk files: resident chunks keyed by chunk coordinates, the
// coordinate arithmetic, tile access and the 23572-byte chunk file format.
#include "store/world.h"

#include "base/format.h"
#include "store/atomic_file.h"
#include "terrain/terrain.h"

#include <fcntl.h>
#include <sys/file.h>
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
constexpr const char *LOCK_FILE_NAME = "world.lock";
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
void report_file_problem(const std::string &line) { write_stderr(line + "\n"); }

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
    return world;
}

std::string get_world_lock_path(const World &world) { return format_text("%v/%v", world.data_path, LOCK_FILE_NAME); }

std::string lock_world(World &world) {
    if (world.lock_fd >= 0) return "";
    const std::string lock_path = get_world_lock_path(world);
    // Never through a planted link, and never blocking on a FIFO in its place.
    constexpr int FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | FLAGS, CHUNK_FILE_MODE);
    if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        // A disk that refuses writes: an existing lock file still locks; without one, the
        // world's directory is locked instead, which any other game on that disk does too.
        fd = open(lock_path.c_str(), O_RDONLY | FLAGS);
        if (fd < 0 && errno == ENOENT) fd = open(world.data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && !is_directory(world.data_path)) return "";
        return format_text("The lock file %v cannot be used: %v", lock_path, std::strerror(error));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        close(fd);
        return format_text("The lock file %v cannot be used: it is not a regular file", lock_path);
    }
    // A kernel lock goes with the process: a game that was killed leaves no stale lock.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        close(fd);
        if (error == EWOULDBLOCK)
            return format_text("World %v is already open in another Vandrel game", world.data_path);
        return format_text("The lock file %v cannot be locked: %v", lock_path, std::strerror(error));
    }
    world.lock_fd = fd;
    // Temporaries of a run that was killed while writing hold nothing the chunk files lack.
    // Only the game that holds the lock may remove them: another one's are still being written.
    remove_stale_temporaries(get_chunks_dir(world), is_chunk_file_name);
    return "";
}

void unlock_world(World &world) {
    if (world.lock_fd < 0) return;
    close(world.lock_fd); // closing the last descriptor releases the lock
    world.lock_fd = -1;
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

namespace {

// The game's words for what is wrong with a file it cannot use.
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
        // The move is on the disk before a chunk file is made in its place.
        sync_directory(path.substr(0, path.rfind('/')));
        report_file_problem(
            format_text("Chunk file %v %v: moved it to %v and generated the chunk anew", path, problem, moved_to));
        return true;
    }
    report_file_problem(format_text("Chunk file %v %v and cannot be moved aside (%v): generated the chunk "
                                    "anew; the file is left as it is and never written over, and is moved "
                                    "aside before the chunk is saved",
                                    path, problem, std::strerror(error)));
    return false;
}

// Records that the chunk's file lacks a change in it, keeping a copy when the chunk is not
// resident. Returns whether the file had been up to date until now.
bool mark_unsaved(World &world, const Chunk &chunk, const std::string &problem) {
    if (world.unsaved_positions.empty()) world.retry_timer = UNSAVED_RETRY_SECONDS;
    world.unsaved_problem = problem;
    const bool first = world.unsaved_positions.insert(chunk.position).second;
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

// The chunk no longer needs keeping: its file holds it, or it is made again the same from the
// seed. `chunk` may be the copy kept in unsaved_chunks, so nothing reads it after this.
void forget_unsaved(World &world, Vec2i position) {
    world.unsaved_positions.erase(position);
    world.unsaved_chunks.erase(position);
    if (world.unsaved_positions.empty()) world.unsaved_problem.clear();
}

} // namespace

ChunkFileRead read_chunk_file(const std::string &path, std::optional<Vec2i> expected) {
    ChunkFileRead read;
    // O_NONBLOCK so that opening a FIFO in a chunk's place never waits for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        read.error = errno;
        // ENOTDIR: some directory on the way is a file, so there is no chunk file either.
        const bool missing = read.error == ENOENT || read.error == ENOTDIR;
        read.verdict = missing ? ChunkFileVerdict::MISSING : ChunkFileVerdict::UNREADABLE;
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
    while (read.bytes_read < read.image.size()) {
        const ssize_t n = ::read(fd, read.image.data() + read.bytes_read, read.image.size() - read.bytes_read);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read.error = errno;
        if (n <= 0) break;
        read.bytes_read += static_cast<size_t>(n);
    }
    close(fd);
    if (read.error != 0) {
        read.verdict = ChunkFileVerdict::UNREADABLE;
    } else if (read.bytes_read < read.image.size()) {
        read.verdict = ChunkFileVerdict::SHORT;
    } else {
        read.stored_position = {get_i64(read.image.data() + POSITION_X_OFFSET),
                                get_i64(read.image.data() + POSITION_Y_OFFSET)};
        // A copied file, or bytes that were never a chunk file: its chunk belongs elsewhere,
        // and saving it under its own position would overwrite that chunk's file.
        const bool misnamed = expected.has_value() && !(read.stored_position == *expected);
        read.verdict = misnamed ? ChunkFileVerdict::MISNAMED : ChunkFileVerdict::WHOLE;
    }
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        // What a crash or a broken disk leaves (zeros, say) is never a world to play.
        Chunk chunk;
        decode_chunk(read.image, chunk);
        read.impossible = find_impossible_contents(chunk);
        if (!read.impossible.empty()) read.verdict = ChunkFileVerdict::IMPOSSIBLE;
    }
    return read;
}

namespace {

enum class ChunkOrigin {
    GENERATED,      // just made from the seed: holds no change
    MAY_BE_CHANGED, // compared with its generated form to find out
};

// save_chunk, told whether the chunk is known to equal its generated form.
void store_chunk(const Chunk &chunk, World &world, ChunkOrigin origin) {
    const Vec2i position = chunk.position;
    ChunkImage image;
    encode_chunk(chunk, image);
    // Leaving memory, or saved again unchanged: the file already has it, so nothing is written.
    if (auto stored = world.stored_images.find(position);
        stored != world.stored_images.end() && stored->second == image) {
        if (world.unsaved_positions.count(position) != 0) forget_unsaved(world, position);
        return;
    }
    bool holds_change = false;
    if (origin == ChunkOrigin::MAY_BE_CHANGED) {
        ChunkImage generated;
        encode_chunk(generate_chunk(position, world.seed), generated);
        holds_change = generated != image;
    }

    const std::string path = get_chunk_path(world, position);
    std::string problem;
    if (world.damaged_in_place.count(position) != 0) {
        // A damaged file that could not be moved aside when it was read: move it first.
        std::string moved_to;
        int error = move_aside(path, moved_to);
        if (error == 0 || error == ENOENT) {
            world.damaged_in_place.erase(position);
            if (error == 0) {
                sync_directory(get_chunks_dir(world));
                report_file_problem(format_text("Moved the damaged chunk file %v to %v", path, moved_to));
            }
        } else {
            problem = format_text("the damaged file there cannot be moved aside (%v)", std::strerror(error));
        }
    }
    // The temporary beside the file starts with a dot and does not end in ".chunk", so it is
    // never taken for a chunk file. Only a change of the player's is synced to the disk: a
    // chunk equal to its generated form is made again the same if a power cut takes its file.
    if (problem.empty()) {
        const int error = write_file_atomically(path, image, CHUNK_FILE_MODE,
                                                holds_change ? Durability::DISK : Durability::RUNNING_SYSTEM);
        if (error == 0) {
            if (world.file_tap.written != nullptr) world.file_tap.written(world.file_tap.context, position, image);
            world.stored_images.insert_or_assign(position, image);
            if (world.unsaved_positions.count(position) != 0) {
                report_file_problem(
                    format_text("Saved chunk file %v: the changes kept in memory are on disk now", path));
                forget_unsaved(world, position);
                // Saved from the copy kept after it left: nothing of it stays in memory.
                if (world.chunks.count(position) == 0) world.stored_images.erase(position);
            }
            return;
        }
        problem = std::strerror(error);
    }
    if (!holds_change) {
        // Nothing of the player's is in it (a change undone comes here too): nothing is lost.
        if (world.unsaved_positions.count(position) != 0) forget_unsaved(world, position);
        return;
    }
    // The chunk in memory keeps the change; the player hears once that the file lacks it.
    if (mark_unsaved(world, chunk, problem)) {
        report_file_problem(format_text("Could not save chunk file %v: %v; the chunk is kept in memory and saved "
                                        "as soon as the file can be written",
                                        path, problem));
    }
}

} // namespace

void save_chunk(const Chunk &chunk, World &world) { store_chunk(chunk, world, ChunkOrigin::MAY_BE_CHANGED); }

Chunk load_chunk(Vec2i position, World &world) {
    std::string path = get_chunk_path(world, position);
    const ChunkFileRead read = read_chunk_file(path, position);
    if (world.file_tap.read != nullptr && read.bytes_read > 0) {
        world.file_tap.read(world.file_tap.context, position, std::span(read.image.data(), read.bytes_read),
                            read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE));
    }
    Chunk chunk;
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        decode_chunk(read.image, chunk);
        // A longer file is not what the game writes: its next save makes it so.
        if (read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE)) {
            world.stored_images.erase(position);
        } else {
            world.stored_images.insert_or_assign(position, read.image);
        }
        return chunk;
    }
    world.stored_images.erase(position);
    bool may_write = true;
    if (read.verdict != ChunkFileVerdict::MISSING) may_write = set_aside_unusable_file(path, describe_unusable(read));
    chunk = generate_chunk(position, world.seed);
    if (may_write) {
        store_chunk(chunk, world, ChunkOrigin::GENERATED);
    } else {
        // Said already in the line above. Nothing of the player's is in it; a change made to it
        // later is saved only once the file has been moved aside.
        world.damaged_in_place.insert(position);
    }
    return chunk;
}

void save_world(World &world) {
    struct stat info {};
    const bool exists = stat(world.data_path.c_str(), &info) == 0;
    if (!exists || !S_ISDIR(info.st_mode)) {
        const std::string reason = exists ? "not a directory" : std::strerror(errno);
        write_stderr(format_text("World has invalid data_path\n%v: %v\n", world.data_path, reason));
        std::exit(EXIT_FAILURE);
    }
    // Every entry is resident, so this inserts nothing and the iteration stays valid.
    for (const auto &[key, chunk] : world.chunks) save_chunk(get_chunk(world, key), world);
}

void unload_chunk(Vec2i position, World &world) {
    auto found = world.chunks.find(position);
    if (found == world.chunks.end()) return;
    // The chunk leaves the block either way, as streaming expects; if its file still lacks a
    // change in it, its contents stay in memory until a retry saves them or the player comes
    // back. Whatever else it was is read from its file, or generated, next time.
    save_chunk(found->second, world);
    if (world.unsaved_positions.count(position) != 0) {
        world.unsaved_chunks.insert_or_assign(position, found->second);
    } else {
        world.damaged_in_place.erase(position);
    }
    world.stored_images.erase(position);
    world.chunks.erase(found);
}

void retry_unsaved_chunks(World &world, float elapsed) {
    if (world.unsaved_positions.empty()) return;
    world.retry_timer -= elapsed;
    if (world.retry_timer > 0.0f) return;
    world.retry_timer = UNSAVED_RETRY_SECONDS;
    save_unsaved_chunks(world);
}

std::vector<std::string> save_unsaved_chunks(World &world) {
    // Keys first: a successful save removes its key from the set.
    const std::vector<Vec2i> keys(world.unsaved_positions.begin(), world.unsaved_positions.end());
    for (Vec2i key : keys) {
        if (auto resident = world.chunks.find(key); resident != world.chunks.end()) {
            save_chunk(resident->second, world);
        } else if (auto kept = world.unsaved_chunks.find(key); kept != world.unsaved_chunks.end()) {
            save_chunk(kept->second, world);
        } else {
            forget_unsaved(world, key); // nothing left to save
        }
    }
    std::vector<std::string> still_unsaved;
    for (Vec2i key : world.unsaved_positions) still_unsaved.push_back(get_chunk_path(world, key));
    std::sort(still_unsaved.begin(), still_unsaved.end());
    return still_unsaved;
}

} // namespace game
