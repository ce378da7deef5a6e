// Whole-file replacement through an exclusive, unguessable temporary beside the target: the
// write, and the durable step that syncs and renames it.
#include "store/atomic_file.h"

#include "base/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace game {

namespace {

// What a test asked the next name to be (set_next_temporary_random_part).
std::string next_random_part;

// 8 hex digits that count up, then 32 random bits as 8 more. The counter orders one
// process's temporaries of a target where their times are equal; the random half keeps the
// name unguessable, and two processes forked from one parent draw different ones.
std::string random_part() {
    if (!next_random_part.empty()) return std::exchange(next_random_part, {});
    static std::random_device device;
    static uint32_t counter = 0;
    const uint32_t random = device();
    return hex_digits(++counter, 8) + hex_digits(random, 8);
}

// fdatasync through interrupted calls: the data and the size, not the times. Returns 0 or
// the errno.
int sync_file(int fd) {
    while (fdatasync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

} // namespace

int rename_without_replacing(int from_dir, const std::string &from, int to_dir, const std::string &to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    struct stat info {};
    if (fstatat(to_dir, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

std::string get_directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) close(fd);
}

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

FileIdentity get_file_identity(const struct stat &info) {
    return {info.st_dev, info.st_ino, static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_ctim.tv_sec),
            static_cast<int64_t>(info.st_ctim.tv_nsec)};
}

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

int open_temporary(int dir_fd, std::string_view target_name, mode_t mode, Temporary &temporary, FileDescriptor &file) {
    if (target_name.empty()) return EISDIR;
    int fd = -1;
    // A name already taken is someone else's file or link: never opened, another name drawn.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary.name = "." + std::string(target_name) + std::string(TEMPORARY_MARK) + random_part();
        fd = openat(dir_fd, temporary.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        unlinkat(dir_fd, temporary.name.c_str(), 0);
        return error;
    }
    temporary.identity = get_file_identity(info);
    temporary.modified = info.st_mtim;
    file = FileDescriptor(fd);
    return 0;
}

int write_temporary(int dir_fd, std::string_view target_name, std::span<const uint8_t> bytes, mode_t mode,
                    Temporary &temporary) {
    FileDescriptor file;
    if (int error = open_temporary(dir_fd, target_name, mode, temporary, file); error != 0) return error;
    int error = write_fully(file.fd, bytes);
    struct stat info {};
    if (error == 0 && fstat(file.fd, &info) != 0) error = errno;
    // close can report a deferred write error (NFS, quotas); the file is not trusted then.
    if (close(std::exchange(file.fd, -1)) != 0 && error == 0) error = errno;
    if (error != 0) {
        unlinkat(dir_fd, temporary.name.c_str(), 0);
        return error;
    }
    temporary.identity = get_file_identity(info);
    temporary.modified = info.st_mtim;
    return 0;
}

int rewrite_temporary(int dir_fd, const Temporary &earlier, std::span<const uint8_t> bytes, Temporary &temporary) {
    const int fd = openat(dir_fd, earlier.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = fstat(fd, &info) == 0 ? 0 : errno;
    if (error == 0 && (info.st_dev != earlier.identity.device || info.st_ino != earlier.identity.inode)) error = ESTALE;
    if (error == 0 && ftruncate(fd, 0) != 0) error = errno;
    if (error == 0) error = write_fully(fd, bytes);
    if (error == 0 && fstat(fd, &info) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return error;
    temporary = {earlier.name, get_file_identity(info), info.st_mtim};
    return 0;
}

int commit_temporary(int dir_fd, const Temporary &temporary, std::string_view target_name, FileIdentity &identity) {
    const std::string target(target_name);
    const int fd = openat(dir_fd, temporary.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = fstat(fd, &info) == 0 ? 0 : errno;
    // Another file under the temporary's name is not the one written: it is never renamed.
    if (error == 0 && (info.st_dev != temporary.identity.device || info.st_ino != temporary.identity.inode)) {
        close(fd);
        return ESTALE;
    }
    // Without this, a power cut after the rename can leave the new name on an empty file:
    // the rename reaches the journal before the data reaches the disk.
    if (error == 0) error = sync_file(fd);
    // Closed before the rename, so that nothing watching the directory sees the chunk's own
    // name opened and closed, as if it had been read.
    close(fd);
    if (error == 0 && renameat(dir_fd, temporary.name.c_str(), dir_fd, target.c_str()) != 0) error = errno;
    if (error != 0) {
        remove_temporary(dir_fd, temporary);
        return error;
    }
    // The rename changed the file's status change time: the identity is taken after it. A
    // file put there since by someone else is not the one written: no identity then, so
    // that the next save writes again.
    identity = {};
    if (fstatat(dir_fd, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == temporary.identity.device &&
        info.st_ino == temporary.identity.inode) {
        identity = get_file_identity(info);
    }
    return 0;
}

void remove_temporary(int dir_fd, const Temporary &temporary) {
    struct stat info {};
    // Only the file that was written: a name taken over since then is somebody else's.
    if (fstatat(dir_fd, temporary.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == temporary.identity.device && info.st_ino == temporary.identity.inode) {
        unlinkat(dir_fd, temporary.name.c_str(), 0);
    }
}

int sync_directory(int dir_fd) {
    int error = sync_file(dir_fd);
    // A file system that cannot sync a directory keeps its names some other way.
    return error == EINVAL ? 0 : error;
}

int write_file_atomically(const std::string &path, std::span<const uint8_t> bytes, mode_t mode) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return EISDIR;
    const FileDescriptor dir(open(get_directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return errno;
    Temporary temporary;
    if (int error = write_temporary(dir.fd, name, bytes, mode, temporary); error != 0) return error;
    FileIdentity identity;
    if (int error = commit_temporary(dir.fd, temporary, name, identity); error != 0) return error;
    // The new name itself is on the disk only once its directory is.
    return sync_directory(dir.fd);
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

std::string_view get_temporary_target(std::string_view name) {
    return name.substr(1, name.size() - 1 - TEMPORARY_MARK.size() - TEMPORARY_RANDOM_DIGITS);
}

uint32_t get_temporary_sequence(std::string_view name) {
    uint32_t sequence = 0;
    for (char digit : name.substr(name.size() - TEMPORARY_RANDOM_DIGITS, 8)) {
        sequence = sequence * 16 + static_cast<uint32_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
    }
    return sequence;
}

} // namespace game
