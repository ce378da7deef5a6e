// A world's directories: made where missing, locked against other games and against programs
// beside the game, and opened once for every chunk file to go through.
#include "store/world_dirs.h"

#include "base/format.h"
#include "store/world.h"
#include "store/world_layout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace game {

namespace {

constexpr mode_t DIRECTORY_MODE = 0775;
constexpr mode_t LOCK_FILE_MODE = 0644; // reduced by the umask

const std::string ALREADY_OPEN_ADVICE = "Close the other game first, then start this one again.";

bool is_directory(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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

} // namespace

std::string get_chunks_dir(const World &world) { return get_world_file(world.data_path, CHUNKS_DIR_NAME); }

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

void make_missing_world_dirs(const World &world) {
    if (!is_directory(world.data_path)) {
        print_line(format_text("Data dir: %v does not exist", world.data_path));
        mkdir(world.data_path.c_str(), DIRECTORY_MODE);
    }
    const std::string chunks_dir = get_chunks_dir(world);
    if (!is_directory(chunks_dir)) mkdir(chunks_dir.c_str(), DIRECTORY_MODE);
}

std::string get_world_lock_path(const World &world) { return get_world_file(world.data_path, LOCK_FILE_NAME); }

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
    dirs.lock_file = FileDescriptor(openat(dirs.world.fd, LOCK_FILE_NAME, O_RDWR | O_CREAT | FLAGS, LOCK_FILE_MODE));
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
        const bool lock_file = lstat(get_world_file(at, LOCK_FILE_NAME).c_str(), &info) == 0;
        if (lock_file || (stat(get_world_file(at, CHUNKS_DIR_NAME).c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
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

} // namespace game
