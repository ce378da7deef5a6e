// The world store: resident chunks keyed by chunk coordinates, the coordinate arithmetic,
// tile access, the world's lock, and when each chunk's file is read and written.
#include "store/world.h"

#include "base/format.h"
#include "base/output_queue.h"
#include "terrain/terrain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace game {

// ---- World and chunk store ---------------------------------------------------------

namespace {

constexpr const char *WORLDS_DIR = "data/worlds";
constexpr const char *CHUNKS_DIR_NAME = "chunks";
constexpr const char *LOCK_FILE_NAME = "world.lock";
constexpr mode_t DIRECTORY_MODE = 0775;
constexpr mode_t CHUNK_FILE_MODE = 0644; // reduced by the umask

const std::string ALREADY_OPEN_ADVICE = "Close the other game first, then start this one again.";

bool is_directory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string get_chunks_dir(const World &world) { return format_text("%v/%v", world.data_path, CHUNKS_DIR_NAME); }

// An exclusive or shared kernel lock, taken without waiting. A kernel lock goes with the
// process: a game that was killed leaves no stale lock. Returns 0 or the errno (EWOULDBLOCK
// when another process holds a lock that conflicts).
int take_kernel_lock(int fd, bool exclusive) {
    while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

const char *kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// Opens the world's directory and its chunks directory, where a world that was never locked
// (a test's, a tool's) first touches a chunk file. Returns 0 or the errno.
int open_world_dirs(World &world) {
    WorldDirs &dirs = world.dirs;
    if (dirs.chunks.fd >= 0) return 0;
    if (dirs.world.fd < 0) {
        dirs.world = FileDescriptor(open(world.data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dirs.world.fd < 0) return errno;
    }
    FileDescriptor chunks(openat(dirs.world.fd, CHUNKS_DIR_NAME, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (chunks.fd < 0) return errno;
    // A chunks directory made after the world was locked is locked as well before it is used.
    if (dirs.locked && take_kernel_lock(chunks.fd, true) != 0) return EWOULDBLOCK;
    struct stat info {};
    if (fstat(chunks.fd, &info) != 0) return errno;
    dirs.chunks_identity = get_file_identity(info);
    dirs.chunks = std::move(chunks);
    return 0;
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

std::string lock_world(World &world, std::string *advice) {
    if (world.dirs.locked) return "";
    std::string ignored;
    std::string &what_to_do = advice != nullptr ? *advice : ignored;
    const std::string already_open = format_text("World %v is already open in another Vandrel game", world.data_path);
    const std::string lock_path = get_world_lock_path(world);
    // Nothing of a world that is refused stays open.
    WorldDirs dirs;

    // The directory itself: whatever happens to world.lock, and by whichever path a game
    // reaches the world (a read-only mount of it is the same directory), this lock is one.
    dirs.world = FileDescriptor(open(world.data_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirs.world.fd < 0) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && !is_directory(world.data_path)) return "";
        what_to_do = "Make the world's directory readable for this user, then start the game again.";
        return format_text("The world's directory %v cannot be opened: %v", world.data_path, std::strerror(error));
    }
    if (int error = take_kernel_lock(dirs.world.fd, true); error != 0) {
        what_to_do = error == EWOULDBLOCK ? ALREADY_OPEN_ADVICE : "Start the game again.";
        return error == EWOULDBLOCK ? already_open
                                    : format_text("The world's directory %v cannot be locked: %v", world.data_path,
                                                  std::strerror(error));
    }
    // The chunks directory too: vandrel-terrain locks the directory it writes into.
    dirs.chunks = FileDescriptor(openat(dirs.world.fd, CHUNKS_DIR_NAME, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirs.chunks.fd >= 0) {
        if (take_kernel_lock(dirs.chunks.fd, true) == EWOULDBLOCK) {
            what_to_do = ALREADY_OPEN_ADVICE;
            return already_open;
        }
        struct stat info {};
        if (fstat(dirs.chunks.fd, &info) == 0) dirs.chunks_identity = get_file_identity(info);
    }

    // And world.lock, which older games lock. Never through a planted link, and never
    // blocking on a FIFO in its place.
    constexpr int FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    dirs.lock_file = FileDescriptor(openat(dirs.world.fd, LOCK_FILE_NAME, O_RDWR | O_CREAT | FLAGS, CHUNK_FILE_MODE));
    int lock_file_error = dirs.lock_file.fd < 0 ? errno : 0;
    if (lock_file_error == EROFS || lock_file_error == EACCES || lock_file_error == EPERM) {
        // A disk that refuses writes: an existing lock file still locks, and without one the
        // directory's lock is the world's lock.
        dirs.lock_file = FileDescriptor(openat(dirs.world.fd, LOCK_FILE_NAME, O_RDONLY | FLAGS));
        lock_file_error = dirs.lock_file.fd >= 0 || errno == ENOENT ? 0 : errno;
    }
    if (lock_file_error != 0) {
        const int error = lock_file_error;
        struct stat info {};
        const bool known_kind = fstatat(dirs.world.fd, LOCK_FILE_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (known_kind && !S_ISREG(info.st_mode)) {
            what_to_do = "The game keeps a regular file there: remove it or move it out of the world's directory, "
                         "then start the game again.";
            return format_text("The lock file %v cannot be used: it is %v", lock_path, kind_of_file(info.st_mode));
        }
        what_to_do = "Let this user read and write it, or remove it, then start the game again.";
        return format_text("The lock file %v cannot be used: %v", lock_path, std::strerror(error));
    }
    if (dirs.lock_file.fd >= 0) {
        struct stat info {};
        if (fstat(dirs.lock_file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            what_to_do = "The game keeps a regular file there: remove it or move it out of the world's directory, "
                         "then start the game again.";
            return format_text("The lock file %v cannot be used: it is %v", lock_path, kind_of_file(info.st_mode));
        }
        if (int error = take_kernel_lock(dirs.lock_file.fd, true); error != 0) {
            what_to_do = error == EWOULDBLOCK ? ALREADY_OPEN_ADVICE : "Start the game again.";
            return error == EWOULDBLOCK
                       ? already_open
                       : format_text("The lock file %v cannot be locked: %v", lock_path, std::strerror(error));
        }
    }
    dirs.locked = true;
    world.dirs = std::move(dirs);
    // What a killed game's writes left. Only the game that holds the lock may touch them:
    // another one's are still being written.
    if (world.dirs.chunks.fd >= 0) finish_leftover_writes(world.dirs.chunks.fd, get_chunks_dir(world));
    return "";
}

std::string lock_directory_against_games(const std::string &dir, std::vector<FileDescriptor> &held) {
    FileDescriptor opened(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.fd < 0) return std::strerror(errno);
    std::string_view base = dir;
    while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
    if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    std::vector<FileDescriptor> locks;
    locks.push_back(std::move(opened));
    // A world's chunks directory: its world's directory too, which is what an older game or
    // one whose chunks directory was not there at its start holds.
    if (base == CHUNKS_DIR_NAME) {
        FileDescriptor parent(openat(locks.back().fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.fd >= 0) locks.push_back(std::move(parent));
    }
    for (const FileDescriptor &lock : locks) {
        const int error = take_kernel_lock(lock.fd, false);
        if (error == EWOULDBLOCK) return "a Vandrel game is playing the world there; close the game first";
        if (error != 0) return std::strerror(error);
    }
    for (FileDescriptor &lock : locks) held.push_back(std::move(lock));
    return "";
}

bool is_world_played(const std::string &world_dir) {
    const FileDescriptor dir(open(world_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && take_kernel_lock(dir.fd, false) == EWOULDBLOCK;
}

bool is_inside_a_world(const std::string &dir, std::string *world_dir) {
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) return false;
    std::string at = resolved;
    for (;;) {
        struct stat info {};
        const bool lock_file = lstat(format_text("%v/%v", at, LOCK_FILE_NAME).c_str(), &info) == 0;
        if (lock_file ||
            (stat(format_text("%v/%v", at, CHUNKS_DIR_NAME).c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            if (world_dir != nullptr) *world_dir = at;
            return true;
        }
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos || at == "/") return false;
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

void unlock_world(World &world) {
    stop_chunk_writer(world);
    // Closing the descriptors releases their locks.
    world.dirs = WorldDirs{};
}

void start_chunk_writer(World &world) {
    if (world.writer) return;
    auto writer = std::make_unique<ChunkWriter>();
    if (start_writer_thread(*writer)) world.writer = std::move(writer);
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
    return format_text("%v/%v", get_chunks_dir(world), get_chunk_file_name(pos));
}

namespace {

// Records that the chunk's file lacks a change in it, keeping a copy when the chunk is not
// resident. Returns whether the file had been up to date until now.
bool mark_unsaved(World &world, const Chunk &chunk, const std::string &problem) {
    if (world.unsaved_positions.empty() && world.unread_files.empty()) world.retry_timer = UNSAVED_RETRY_SECONDS;
    world.unsaved_problem = problem;
    world.saved_after_all.erase(chunk.position);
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

// The chunk no longer needs keeping: its file holds it (or will, once its write in flight is
// on the disk), or it is made again the same from the seed. `chunk` may be the copy kept in
// unsaved_chunks, so nothing reads it after this.
void forget_unsaved(World &world, Vec2i position) {
    world.unsaved_positions.erase(position);
    world.unsaved_chunks.erase(position);
    if (world.unsaved_positions.empty()) world.unsaved_problem.clear();
}

// Whether the chunk holds something of the player's: only asked when a write fails, since it
// generates the chunk anew to compare.
bool holds_change(const World &world, const Chunk &chunk) {
    ChunkBytes bytes;
    ChunkBytes generated;
    encode_chunk(chunk, bytes);
    encode_chunk(generate_chunk(chunk.position, world.seed), generated);
    return bytes != generated;
}

enum class ChunkOrigin {
    GENERATED,      // just made from the seed: holds no change
    MAY_BE_CHANGED, // compared with its generated form if its write fails
};

// A save that did not put the chunk in the kernel's hands, or a write that did not reach the
// disk: the chunk is kept and retried if it holds a change, and forgotten if not.
void handle_failed_save(World &world, const Chunk &chunk, ChunkOrigin origin, const std::string &problem) {
    const Vec2i position = chunk.position;
    world.known_files.erase(position);
    if (origin == ChunkOrigin::GENERATED || !holds_change(world, chunk)) {
        // Nothing of the player's is in it (a change undone comes here too): nothing is lost.
        world.saved_after_all.erase(position);
        world.said_problems.erase(position);
        if (world.unsaved_positions.count(position) != 0) forget_unsaved(world, position);
        return;
    }
    // The chunk in memory keeps the change; the player hears once of each failure that the
    // file lacks it, not at every retry that fails the same way.
    mark_unsaved(world, chunk, problem);
    if (auto [said, first] = world.said_problems.try_emplace(position, problem); first || said->second != problem) {
        said->second = problem;
        report_file_problem(format_text("Could not save chunk file %v: %v; the chunk is kept in memory and saved "
                                        "as soon as the file can be written",
                                        get_chunk_path(world, position), problem));
    }
}

// A write that is done: the file's identity once it is on the disk, or the chunk kept again
// when it failed. Only the latest write of a chunk counts; an earlier one is superseded.
void take_in_write(World &world, const ChunkWrite &write) {
    auto known = world.known_files.find(write.position);
    if (write.superseded || known == world.known_files.end() || known->second.write != write.id) return;
    if (write.damaged_gone) {
        world.damaged_in_place.erase(write.position);
        if (!write.moved_to.empty()) {
            report_file_problem(format_text("Moved the damaged chunk file %v to %v/%v",
                                            get_chunk_path(world, write.position), get_chunks_dir(world),
                                            write.moved_to));
        }
    }
    if (write.skipped || write.problem.empty()) {
        // Bytes the file had, written after all: another program had replaced the file.
        if (!write.skipped && write.unless_known && world.file_tap.written != nullptr) {
            world.file_tap.written(world.file_tap.context, write.position, write.bytes);
        }
        known->second.write = 0;
        known->second.change = false;
        if (!write.skipped) known->second.identity = write.identity;
        world.said_problems.erase(write.position);
        if (world.saved_after_all.erase(write.position) != 0) {
            report_file_problem(format_text("Saved chunk file %v: the changes kept in memory are on disk now",
                                            get_chunk_path(world, write.position)));
        }
        if (known->second.left) world.known_files.erase(known);
        return;
    }
    // Its bytes are the chunk as it was saved: resident, it may hold more by now.
    auto resident = world.chunks.find(write.position);
    Chunk kept;
    if (resident == world.chunks.end()) decode_chunk(write.bytes, kept);
    handle_failed_save(world, resident != world.chunks.end() ? resident->second : kept,
                       write.generated ? ChunkOrigin::GENERATED : ChunkOrigin::MAY_BE_CHANGED, write.problem);
}

void take_in_finished_writes(World &world) {
    if (!world.writer) return;
    std::vector<uint64_t> in_kernel;
    std::vector<std::unique_ptr<ChunkWrite>> done = take_finished_writes(*world.writer, &in_kernel);
    for (uint64_t id : in_kernel) {
        for (auto &[position, known] : world.known_files) {
            if (known.write == id) known.in_kernel = true;
        }
    }
    for (const std::unique_ptr<ChunkWrite> &write : done) take_in_write(world, *write);
}

// save_chunk for a chunk of either origin: a generated one's failed write is never kept, and
// any other's is kept if the chunk differs from its generated form. Hands the bytes to the
// writer: touches no file on the way.
void save_chunk_of_origin(const Chunk &chunk, World &world, ChunkOrigin origin) {
    const Vec2i position = chunk.position;
    ChunkBytes bytes;
    encode_chunk(chunk, bytes);
    // Leaving memory, or saved again unchanged: the file already has it (or its write in
    // flight does), so nothing is written unless another program changed the file, which
    // the writer looks at.
    bool unless_known = false;
    FileIdentity known_identity;
    if (auto known = world.known_files.find(position);
        known != world.known_files.end() && known->second.bytes == bytes) {
        if (known->second.write != 0) {
            if (world.unsaved_positions.count(position) != 0) forget_unsaved(world, position);
            return;
        }
        unless_known = true;
        known_identity = known->second.identity;
    }

    std::string problem;
    if (auto unread = world.unread_files.find(position); unread != world.unread_files.end()) {
        // Written over, the file would lose whatever it holds that the game could not read.
        problem = format_text("its file %v", unread->second);
    }
    if (problem.empty()) {
        if (int error = open_world_dirs(world); error != 0) problem = std::strerror(error);
    }
    if (!problem.empty()) {
        handle_failed_save(world, chunk, origin, problem);
        return;
    }

    auto write = std::make_unique<ChunkWrite>();
    write->id = ++world.last_write;
    write->position = position;
    write->bytes = bytes;
    write->generated = origin == ChunkOrigin::GENERATED;
    write->unless_known = unless_known;
    write->known = known_identity;
    write->move_damaged_aside = world.damaged_in_place.count(position) != 0;
    write->world_fd = world.dirs.world.fd;
    write->dir_fd = world.dirs.chunks.fd;
    write->chunks_identity = world.dirs.chunks_identity;
    // A player's change: what the game prints after it waits for its temporary.
    const bool change = !unless_known && origin != ChunkOrigin::GENERATED;
    if (change && world.writer) write->output_ticket = hand_write_ahead_of_output();
    if (!unless_known && world.file_tap.written != nullptr) {
        world.file_tap.written(world.file_tap.context, position, bytes);
    }
    // A generated chunk is saved as it comes into memory; any other that is not resident is a
    // copy kept since it left.
    const bool left = origin != ChunkOrigin::GENERATED && world.chunks.count(position) == 0;
    KnownFile known{bytes, known_identity, write->id, left};
    known.change = change;
    world.known_files.insert_or_assign(position, known);
    // The write holds the chunk now: should it fail, the chunk is kept again from its bytes.
    if (world.unsaved_positions.count(position) != 0) {
        world.saved_after_all.insert(position);
        forget_unsaved(world, position);
    }
    if (world.writer) {
        queue_chunk_write(*world.writer, std::move(write));
        return;
    }
    run_chunk_write(write);
    take_in_write(world, *write);
}

// The save of a chunk just generated, as it comes into memory.
void save_generated_chunk(const Chunk &chunk, World &world) {
    save_chunk_of_origin(chunk, world, ChunkOrigin::GENERATED);
}

// The world's tap hears what a read found in a regular file.
void tell_of_read(const World &world, Vec2i position, const ChunkFileRead &read) {
    if (world.file_tap.read == nullptr || read.bytes_read == 0 || read.verdict == ChunkFileVerdict::UNREADABLE) return;
    world.file_tap.read(world.file_tap.context, position, std::span(read.bytes.data(), read.bytes_read),
                        read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE));
}

// Reads again the file of a chunk that could not be read. Once it can be, the chunk is its
// file's, with whatever the player changed meanwhile put onto it; a file that turns out to be
// gone or unusable leaves the chunk as it plays.
// Reads the chunk's file through the chunks directory, with the tap told first.
ChunkFileRead read_file_of_chunk(World &world, Vec2i position) {
    const std::string name = get_chunk_file_name(position);
    if (world.file_tap.opening != nullptr)
        world.file_tap.opening(world.file_tap.context, world.dirs.chunks.fd, position);
    ChunkFileRead read = read_chunk_file(world.dirs.chunks.fd, name, position);
    tell_of_read(world, position, read);
    return read;
}

void read_unread_file(World &world, Vec2i position) {
    const ChunkFileRead read = world.dirs.chunks.fd < 0 ? ChunkFileRead{} : read_file_of_chunk(world, position);
    if (read.verdict == ChunkFileVerdict::UNREADABLE) {
        world.unread_files[position] = describe_unusable(read);
        return;
    }
    world.unread_files.erase(position);
    auto resident = world.chunks.find(position);
    auto kept = world.unsaved_chunks.find(position);
    Chunk *chunk = resident != world.chunks.end() ? &resident->second
                                                  : (kept != world.unsaved_chunks.end() ? &kept->second : nullptr);
    // Neither resident nor changed: the next load reads the file.
    if (chunk == nullptr) return;
    const std::string path = get_chunk_path(world, position);
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        const Chunk generated = generate_chunk(position, world.seed);
        Chunk from_file;
        decode_chunk(read.bytes, from_file);
        bool changed = false;
        for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
            for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
                if (tiles_equal(chunk->tiles[x][y], generated.tiles[x][y])) continue;
                from_file.tiles[x][y] = chunk->tiles[x][y];
                changed = true;
            }
        }
        *chunk = from_file;
        if (read.file_size == static_cast<int64_t>(CHUNK_FILE_SIZE) && resident != world.chunks.end()) {
            world.known_files.insert_or_assign(position, KnownFile{read.bytes, read.identity, 0});
        }
        report_file_problem(format_text("Chunk file %v could be read after all: the chunk is as the file has it%v",
                                        path, changed ? ", with the changes made to it meanwhile" : ""));
        // An unchanged chunk is in its file; a changed one is saved with the other unsaved ones.
        if (!changed && kept != world.unsaved_chunks.end()) forget_unsaved(world, position);
        return;
    }
    if (is_unusable(read.verdict) && !set_aside_unusable_file(world.dirs.chunks.fd, get_chunks_dir(world),
                                                              get_chunk_file_name(position), describe_unusable(read))) {
        world.damaged_in_place.insert(position);
    }
    // The file is gone or set aside: the chunk plays on as it is, and its file is made now.
    if (world.unsaved_positions.count(position) == 0) save_generated_chunk(*chunk, world);
}

void read_unread_files(World &world) {
    std::vector<Vec2i> positions;
    for (const auto &[position, problem] : world.unread_files) positions.push_back(position);
    for (Vec2i position : positions) read_unread_file(world, position);
}

} // namespace

void save_chunk(const Chunk &chunk, World &world) { save_chunk_of_origin(chunk, world, ChunkOrigin::MAY_BE_CHANGED); }

Chunk load_chunk(Vec2i position, World &world) {
    // Its write in flight holds it as it left memory: the file may still be older.
    if (auto known = world.known_files.find(position); known != world.known_files.end() && known->second.write != 0) {
        known->second.left = false;
        Chunk chunk;
        decode_chunk(known->second.bytes, chunk);
        return chunk;
    }
    const std::string name = get_chunk_file_name(position);
    const int opened = open_world_dirs(world);
    ChunkFileRead read;
    if (opened == 0) {
        read = read_file_of_chunk(world, position);
    } else {
        // No chunks directory is no file; a directory that cannot be opened now says nothing.
        read.error = opened;
        const bool missing = opened == ENOENT || opened == ENOTDIR;
        read.verdict = missing ? ChunkFileVerdict::MISSING : ChunkFileVerdict::UNREADABLE;
    }
    Chunk chunk;
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        decode_chunk(read.bytes, chunk);
        // A longer file is not what the game writes: its next save makes it so.
        if (read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE)) {
            world.known_files.erase(position);
        } else {
            world.known_files.insert_or_assign(position, KnownFile{read.bytes, read.identity, 0});
        }
        return chunk;
    }
    world.known_files.erase(position);
    chunk = generate_chunk(position, world.seed);
    const std::string path = get_chunk_path(world, position);
    if (read.verdict == ChunkFileVerdict::UNREADABLE) {
        // Nothing says the file is damaged: it is kept as it is and read again later.
        const std::string problem = describe_unusable(read);
        if (world.unsaved_positions.empty() && world.unread_files.empty()) world.retry_timer = UNSAVED_RETRY_SECONDS;
        if (world.unread_files.insert_or_assign(position, problem).second) {
            report_file_problem(format_text("Chunk file %v %v: the chunk plays as generated until the file can be "
                                            "read, which is tried every second; the file is left as it is",
                                            path, problem));
        }
        return chunk;
    }
    bool may_write = true;
    if (is_unusable(read.verdict)) {
        may_write = set_aside_unusable_file(world.dirs.chunks.fd, get_chunks_dir(world), name, describe_unusable(read));
    }
    if (may_write) {
        save_generated_chunk(chunk, world);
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
    // back. Whatever else it was is read from its file (or from its write in flight), or
    // generated, next time.
    save_chunk(found->second, world);
    if (world.unsaved_positions.count(position) != 0) {
        world.unsaved_chunks.insert_or_assign(position, found->second);
    } else {
        world.damaged_in_place.erase(position);
        world.unread_files.erase(position);
    }
    if (auto known = world.known_files.find(position); known != world.known_files.end()) {
        // Kept while its write is in flight: a load meanwhile takes the chunk from it.
        if (known->second.write == 0) {
            world.known_files.erase(known);
        } else {
            known->second.left = true;
        }
    }
    world.chunks.erase(found);
}

void retry_unsaved_chunks(World &world, float elapsed) {
    take_in_finished_writes(world);
    world.changes_waiting = 0;
    for (auto &[position, known] : world.known_files) {
        if (known.write == 0 || !known.change || known.in_kernel) continue;
        known.waiting_seconds += elapsed;
        if (known.waiting_seconds >= CHANGE_WAITING_SECONDS) ++world.changes_waiting;
    }
    if (world.unsaved_positions.empty() && world.unread_files.empty()) return;
    world.retry_timer -= elapsed;
    if (world.retry_timer > 0.0f) return;
    world.retry_timer = UNSAVED_RETRY_SECONDS;
    save_unsaved_chunks(world);
}

std::vector<std::string> save_unsaved_chunks(World &world) {
    take_in_finished_writes(world);
    read_unread_files(world);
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

void stop_chunk_writer(World &world) {
    if (!world.writer) return;
    stop_writer_thread(*world.writer);
    take_in_finished_writes(world);
    world.writer.reset();
}

void hold_chunk_writer(World &world, WriterHold hold) {
    if (world.writer) hold_writer_thread(*world.writer, hold);
}

void begin_saving_before_exit(World &world) {
    // A file replaced behind the game's back gets the chunk back; one that is the game's own
    // is not written again.
    for (const auto &[key, chunk] : world.chunks) save_chunk(chunk, world);
    save_unsaved_chunks(world);
    world.tried_at_exit = false;
}

ExitWait continue_saving_before_exit(World &world) {
    take_in_finished_writes(world);
    ExitWait wait;
    for (const auto &[position, known] : world.known_files) {
        if (known.write == 0) continue;
        ++wait.files;
        if (known.change) ++wait.changes;
    }
    if (world.writer && !is_writer_idle(*world.writer)) return wait;
    take_in_finished_writes(world);
    // A write that failed on its way to the disk has made its chunk unsaved again: one more try.
    if (!world.tried_at_exit && !world.unsaved_positions.empty()) {
        world.tried_at_exit = true;
        save_unsaved_chunks(world);
        return continue_saving_before_exit(world);
    }
    wait.finished = true;
    return wait;
}

std::vector<std::string> finish_saving_before_exit(World &world) {
    stop_chunk_writer(world);
    std::vector<std::string> still_unsaved;
    for (Vec2i key : world.unsaved_positions) still_unsaved.push_back(get_chunk_path(world, key));
    std::sort(still_unsaved.begin(), still_unsaved.end());
    return still_unsaved;
}

std::vector<UnsavedAtExit> give_up_saving_before_exit(World &world) {
    take_in_finished_writes(world);
    std::vector<UnsavedAtExit> lost;
    for (Vec2i key : world.unsaved_positions) lost.push_back({get_chunk_path(world, key), false});
    for (const auto &[position, known] : world.known_files) {
        if (known.write != 0 && known.change && world.unsaved_positions.count(position) == 0) {
            lost.push_back({get_chunk_path(world, position), known.in_kernel});
        }
    }
    std::sort(lost.begin(), lost.end(), [](const UnsavedAtExit &a, const UnsavedAtExit &b) { return a.path < b.path; });
    // Its threads may wait for the disk for ever: they are left to the end of the process, and
    // what they use is never freed. So are the world's descriptors: closing a file on a disk
    // that does not answer waits for it too (a FUSE disk's flush), and the writer's thread
    // would go on meanwhile.
    if (world.writer) {
        abandon_writer_threads(*world.writer);
        (void)world.writer.release();
    }
    for (FileDescriptor *held : {&world.dirs.world, &world.dirs.chunks, &world.dirs.lock_file}) held->fd = -1;
    return lost;
}

std::vector<std::string> save_before_exit(World &world) {
    begin_saving_before_exit(world);
    while (!continue_saving_before_exit(world).finished) {
        if (world.writer) {
            // Nothing but the disk is waited for: the writer ends once it has taken every write.
            stop_chunk_writer(world);
        }
    }
    return finish_saving_before_exit(world);
}

} // namespace game
