// The world store: resident chunks keyed by chunk coordinates, the coordinate arithmetic,
// tile access, the world's lock, and when each chunk's file is read and written.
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

Vec2i get_cell_chunk_pos(Vec2i cell) {
    // Division truncates toward zero; a negative cell off a chunk border belongs one chunk lower.
    auto floor_div = [](int64_t c) { return c / CHUNK_SIZE - (c % CHUNK_SIZE < 0 ? 1 : 0); };
    return {floor_div(cell.x), floor_div(cell.y)};
}

Vec2i get_local_chunk_pos(Vec2i cell) {
    // % truncates toward zero; adding CHUNK_SIZE lifts negative cells into 0..31.
    return {((cell.x % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE, ((cell.y % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE};
}

Tile &get_world_tile(World &world, Vec2i cell) {
    return get_chunk_tile(get_chunk(world, get_cell_chunk_pos(cell)), get_local_chunk_pos(cell));
}

Tile &get_chunk_tile(Chunk &chunk, Vec2i local) { return chunk.tiles[local.x][local.y]; }

void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i local) { chunk.tiles[local.x][local.y] = tile; }

void set_tile(World &world, Tile tile, Vec2i cell) {
    // One lookup, from the cell's own integers: no trip through floats.
    Chunk &chunk = get_chunk(world, get_cell_chunk_pos(cell));
    set_chunk_tile(chunk, tile, get_local_chunk_pos(cell));
    save_chunk(chunk, world);
}

// ---- Chunk files -------------------------------------------------------------------

std::string get_chunk_path(const World &world, Vec2i pos) {
    return format_text("%v/%v_%v.chunk", get_chunks_dir(world), pos.x, pos.y);
}

namespace {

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

enum class ChunkOrigin {
    GENERATED,      // just made from the seed: holds no change
    MAY_BE_CHANGED, // compared with its generated form to find out
};

// save_chunk, told whether the chunk is known to equal its generated form.
void store_chunk(const Chunk &chunk, World &world, ChunkOrigin origin) {
    const Vec2i position = chunk.position;
    ChunkBytes image;
    encode_chunk(chunk, image);
    // Leaving memory, or saved again unchanged: the file already has it, so nothing is written.
    if (auto stored = world.known_bytes.find(position); stored != world.known_bytes.end() && stored->second == image) {
        if (world.unsaved_positions.count(position) != 0) forget_unsaved(world, position);
        return;
    }
    bool holds_change = false;
    if (origin == ChunkOrigin::MAY_BE_CHANGED) {
        ChunkBytes generated;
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
            world.known_bytes.insert_or_assign(position, image);
            if (world.unsaved_positions.count(position) != 0) {
                report_file_problem(
                    format_text("Saved chunk file %v: the changes kept in memory are on disk now", path));
                forget_unsaved(world, position);
                // Saved from the copy kept after it left: nothing of it stays in memory.
                if (world.chunks.count(position) == 0) world.known_bytes.erase(position);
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
    Chunk chunk;
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        decode_chunk(read.bytes, chunk);
        // A longer file is not what the game writes: its next save makes it so.
        if (read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE)) {
            world.known_bytes.erase(position);
        } else {
            world.known_bytes.insert_or_assign(position, read.bytes);
        }
        return chunk;
    }
    world.known_bytes.erase(position);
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
    world.known_bytes.erase(position);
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
