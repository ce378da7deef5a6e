// Where the player's recordings and world files may be written, and how they are read
// (player_file.h).
#include "store/player_file.h"

#include "base/format.h"
#include "store/atomic_file.h"
#include "store/world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace game {
namespace {

bool starts_with_magic(int fd, std::string_view magic) {
    std::string start(magic.size(), '\0');
    const ssize_t got = pread(fd, start.data(), start.size(), 0);
    return got == static_cast<ssize_t>(start.size()) && start == magic;
}

} // namespace

std::string check_output_path(const std::string &path, const PlayerFileKind &kind, bool &refused) {
    refused = true;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
        if (S_ISDIR(info.st_mode)) return "it is a directory";
        if (!S_ISREG(info.st_mode)) return "it is not a regular file";
        // An earlier file of the kind may be replaced; any other file is the player's, an
        // empty one too.
        const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.fd < 0 || !starts_with_magic(file.fd, kind.magic))
            return format_text("it exists and is not %v, so it is left as it is", kind.name);
    } else if (errno != ENOENT) {
        refused = false;
        return std::strerror(errno);
    }
    const std::string dir = get_directory_of(path);
    if (path.ends_with('/')) return "it is a directory";
    std::string world_dir;
    if (is_inside_a_world(dir, &world_dir)) {
        return format_text("it is inside the world directory %v, which holds only the game's own files; %v", world_dir,
                           kind.elsewhere);
    }
    refused = false;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return format_text("%v is no directory", dir);
    // Known before anything is made or shown.
    if (access(dir.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

std::string read_player_file(const std::string &path, size_t max_bytes, std::string_view too_large,
                             std::vector<uint8_t> &bytes) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return std::strerror(errno);
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_size > static_cast<off_t>(max_bytes)) return std::string(too_large);
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Grown meanwhile beyond what the limit allows: read as no more than that.
    bytes.resize(std::min(got, max_bytes + 1));
    return "";
}

} // namespace game
