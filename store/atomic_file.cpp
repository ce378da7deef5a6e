// Whole-file replacement through an exclusive, unguessable temporary beside the target,
// and the clean-up of temporaries that a killed run left behind.
#include "store/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace game {

namespace {

// What a test asked the next name to be (set_next_temporary_random_part).
std::string next_random_part;

// 64 random bits as 16 hex digits. The process id and a counter are mixed in so that two
// processes forked from one parent never draw the same names.
std::string random_part() {
    if (!next_random_part.empty()) return std::exchange(next_random_part, {});
    static std::random_device device;
    static uint64_t counter = 0;
    uint64_t bits = (static_cast<uint64_t>(device()) << 32) ^ device();
    bits ^= (static_cast<uint64_t>(getpid()) << 40) ^ ++counter;
    char text[TEMPORARY_RANDOM_DIGITS + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// fdatasync through interrupted calls: the data and the size, not the times. Returns 0 or
// the errno.
int sync_file(int fd) {
    while (fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

void set_next_temporary_random_part(std::string part) { next_random_part = std::move(part); }

int write_fully(int fd, std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // No progress and no error: nothing more will go in.
        if (n == 0) return EIO;
        written += static_cast<size_t>(n);
    }
    return 0;
}

int sync_directory(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = sync_file(fd);
    // A file system that cannot sync a directory keeps its names some other way.
    if (error == EINVAL) error = 0;
    close(fd);
    return error;
}

int write_file_atomically(const std::string &path, std::span<const uint8_t> bytes, mode_t mode, Durability durability) {
    const size_t slash = path.rfind('/');
    const std::string dir = directory_of(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return EISDIR;

    std::string temporary;
    int fd = -1;
    // A name already taken is someone else's file or link: never opened, another name drawn.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = dir + "/." + name + std::string(TEMPORARY_MARK) + random_part();
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    int error = write_fully(fd, bytes);
    // Without this, a power cut after the rename can leave the new name on an empty file:
    // the rename reaches the journal before the data reaches the disk.
    if (error == 0 && durability == Durability::DISK) error = sync_file(fd);
    // close can report a deferred write error (NFS, quotas); the file is not trusted then.
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // The new name itself is on the disk only once its directory is.
    return durability == Durability::DISK ? sync_directory(dir) : 0;
}

bool is_temporary_name(std::string_view name, bool (*is_target_name)(std::string_view)) {
    const size_t suffix = TEMPORARY_MARK.size() + TEMPORARY_RANDOM_DIGITS;
    if (name.size() < 2 + suffix || name[0] != '.') return false;
    const size_t mark = name.size() - suffix;
    if (name.substr(mark, TEMPORARY_MARK.size()) != TEMPORARY_MARK) return false;
    for (char digit : name.substr(mark + TEMPORARY_MARK.size())) {
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return false;
    }
    return is_target_name(name.substr(1, mark - 1));
}

int remove_stale_temporaries(const std::string &dir, bool (*is_target_name)(std::string_view)) {
    DIR *handle = opendir(dir.c_str());
    if (handle == nullptr) return 0;
    const int dir_fd = dirfd(handle);
    int removed = 0;
    while (const dirent *entry = readdir(handle)) {
        if (!is_temporary_name(entry->d_name, is_target_name)) continue;
        struct stat info {};
        // Only what this code itself creates: a regular file with one name, looked at without
        // following links.
        if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_nlink != 1) {
            continue;
        }
        if (unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    closedir(handle);
    return removed;
}

} // namespace game
