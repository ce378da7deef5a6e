// Hidden, locked directories for the game's passing work, and the removal of those that
// killed runs left (scratch_dir.h).
#include "store/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace game {
namespace {

int remove_entry(const char *path, const struct stat *, int kind, struct FTW *) {
    // Returning nonzero ends the nftw walk, so the first entry that cannot be removed leaves the
    // rest in place. A symbolic link goes to unlink, which removes the link itself and not its
    // target.
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

} // namespace

std::string make_scratch_dir(const std::string &parent, std::string_view prefix, ScratchDir &scratch) {
    std::string hidden = parent + "/." + std::string(prefix) + std::string(SCRATCH_RANDOM_CHARS, 'X');
    // mkdtemp replaces the trailing X characters in this buffer, so afterwards the string holds
    // the name really made.
    if (mkdtemp(hidden.data()) == nullptr) return std::strerror(errno);
    scratch.path = hidden;
#if !defined(__EMSCRIPTEN__)
    scratch.lock = FileDescriptor(open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (scratch.lock.fd < 0 || flock(scratch.lock.fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept now, since the cleanup calls below may overwrite errno.
        const int error = errno;
        scratch.lock = FileDescriptor();
        rmdir(hidden.c_str());
        return std::strerror(error);
    }
#endif
    return "";
}

void remove_stale_scratch_dirs(const std::string &parent, bool (*is_leftover)(std::string_view name)) {
#if !defined(__EMSCRIPTEN__)
    DIR *dir = opendir(parent.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    // Names are gathered and the listing closed before anything is removed, so the deletions
    // cannot disturb the readdir loop.
    while (const dirent *entry = readdir(dir))
        if (is_leftover(entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string &name : names) {
        const std::string path = parent + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        const FileDescriptor lock(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The kernel drops a flock when its holder dies, so getting it without waiting means no
        // live run uses the directory.
        if (lock.fd < 0 || flock(lock.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // Still the directory that was locked, not one made under its name since.
        struct stat locked {};
        if (fstat(lock.fd, &locked) != 0 || lstat(path.c_str(), &info) != 0 || locked.st_dev != info.st_dev ||
            locked.st_ino != info.st_ino)
            continue;
        remove_tree(path);
    }
#else
    (void)parent;
    (void)is_leftover;
#endif
}

// FTW_DEPTH reports a directory after its contents, as FTW_DP, so rmdir finds it empty. The walk
// keeps at most 16 directories open at once.
void remove_tree(const std::string &path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT); }

} // namespace game
