// The commands that work on single chunks and on the console reports: `chunk` writes the
// file the game would write, `report` prints the Space key's text, `inspect` reads files
// back the way the game does and says what they hold.
#include "tools/terrain_tool.h"

#include "base/format.h"
#include "store/atomic_file.h"
#include "store/world.h"
#include "terrain/terrain.h"
#include "terrain/terrain_reports.h"
#include "terrain/tiles.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace game::terrain_tool {

namespace {

std::string error_text(int error) { return std::strerror(error); }

const char *file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Writes straight to an output that is no file to replace: standard output, a FIFO, a device.
std::string write_directly(int fd, std::span<const uint8_t> bytes) {
    const int error = write_fully(fd, bytes);
    return error == 0 ? "" : error_text(error);
}

// The file a symlink names, one level, relative to the link's own directory.
std::string link_target(const std::string &path) {
    std::vector<char> target(4096);
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    if (length <= 0) return path;
    std::string text(target.data(), static_cast<size_t>(length));
    if (text.starts_with('/')) return text;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? text : path.substr(0, slash + 1) + text;
}

// The chunk that a chunk file's name (with any directory in front) names, as the game reads it.
bool position_from_file_name(const std::string &path, Vec2i &position) {
    std::string_view name = path;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return parse_chunk_file_name(name, position);
}

void print_chunk_summary(const std::string &path, const Chunk &chunk, size_t file_size) {
    std::string text = path + "\n";
    text += format_text("  position: %v\n", chunk.position);
    const Biome biome = get_biome_from_id(chunk.biome_id);
    if (biome.name.empty()) {
        text += format_text("  biome: unknown (id %v)\n", chunk.biome_id);
    } else {
        text += format_text("  biome: %v (id %v)\n", biome.name, chunk.biome_id);
    }

    std::array<int64_t, std::size(tile_catalogue)> counts{};
    int64_t unknown = 0;
    for (const auto &column : chunk.tiles) {
        for (const Tile &tile : column) {
            size_t entry = 0;
            // Every field as the file holds it: a tile with another tint is not in the catalogue.
            while (entry < std::size(tile_catalogue) && !tiles_equal(tile, tile_catalogue[entry].tile)) ++entry;
            if (entry < std::size(tile_catalogue)) {
                ++counts[entry];
            } else {
                ++unknown;
            }
        }
    }
    text += "  tiles:\n";
    for (size_t entry = 0; entry < std::size(tile_catalogue); ++entry) {
        text += format_text("    %v: %v\n", tile_catalogue[entry].name, counts[entry]);
    }
    text += format_text("    not in the catalogue: %v\n", unknown);

    if (file_size == CHUNK_FILE_SIZE) {
        text += format_text("  whole: yes (%v bytes)\n", file_size);
    } else {
        text +=
            format_text("  whole: yes (%v bytes; the game reads the first %v and drops the rest on its next save)\n",
                        file_size, CHUNK_FILE_SIZE);
    }
    write_stdout(text);
}

// Whether `path` names the very file, pipe or terminal that standard output already is
// (/dev/stdout, /dev/fd/1, or the file's own name): that output is written through, never
// replaced, so `>> log.txt` appends as it does for "-".
bool is_standard_output(const std::string &path) {
    struct stat out {};
    struct stat named {};
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// /proc and /sys hold the kernel's views, not files that a chunk or a map could replace.
const char *kernel_file_system(const std::string &path) {
    struct statfs info {};
    if (statfs(directory_of(path).c_str(), &info) != 0) return nullptr;
    if (info.f_type == PROC_SUPER_MAGIC) return "/proc";
    if (info.f_type == SYSFS_MAGIC) return "/sys";
    return nullptr;
}

} // namespace

void report_error(const std::string &message) { write_stderr("vandrel-terrain: " + message + "\n"); }

std::string write_output(const std::string &path, std::span<const uint8_t> bytes) {
    if (path == "-" || is_standard_output(path)) return write_directly(STDOUT_FILENO, bytes);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
            return std::string("is ") + file_kind(info.st_mode) + ", not a file, FIFO or character device";
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return error_text(errno);
        std::string error = write_directly(fd, bytes);
        if (close(fd) != 0 && error.empty()) error = error_text(errno);
        return error;
    }
    // A link is followed: its target is replaced and the link stays as it is.
    std::string target = path;
    struct stat link {};
    for (int depth = 0; depth < 40 && lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode); ++depth) {
        target = link_target(target);
    }
    if (const char *kernel = kernel_file_system(target)) {
        return format_text("is in %v, which holds the kernel's views of the system, not files to write", kernel);
    }
    // Never into a world a game is playing: the game would never know its file changed. The
    // lock is held until the file is in place.
    std::vector<FileDescriptor> held;
    if (std::string refused = lock_directory_against_games(directory_of(target), held); !refused.empty()) {
        return refused;
    }
    const int error = write_file_atomically(target, bytes);
    return error == 0 ? "" : error_text(error);
}

int run_chunk(int64_t seed, Vec2i position, const std::string &out) {
    // The same image the game's save_chunk writes for a freshly generated chunk.
    std::array<uint8_t, CHUNK_FILE_SIZE> image{};
    encode_chunk(generate_chunk(position, seed), image);
    if (std::string error = write_output(out, image); !error.empty()) {
        report_error("cannot write " + out + ": " + error);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int run_report(int64_t seed, int64_t width, int64_t height, bool map_only) {
    if (!map_only) find_desert(seed);
    generate_biome_map(seed, width, height);
    return EXIT_OK;
}

int run_inspect(const std::vector<std::string> &files) {
    int status = EXIT_OK;
    for (const std::string &path : files) {
        Vec2i named;
        const bool has_chunk_name = position_from_file_name(path, named);
        const ChunkFileRead read =
            read_chunk_file(AT_FDCWD, path, has_chunk_name ? std::optional<Vec2i>(named) : std::nullopt);
        // The game's own reasoning: it moves such a file aside and makes the chunk anew.
        const std::string consequence =
            format_text("; the game would move it aside to %v.damaged and generate this chunk anew", path);
        switch (read.verdict) {
        case ChunkFileVerdict::WHOLE: {
            Chunk chunk{};
            decode_chunk(read.bytes, chunk);
            print_chunk_summary(path, chunk, static_cast<size_t>(read.file_size));
            continue;
        }
        case ChunkFileVerdict::MISSING:
        case ChunkFileVerdict::UNREADABLE:
            report_error("cannot read " + path + ": " + error_text(read.error));
            break;
        case ChunkFileVerdict::NOT_REGULAR:
            report_error(path + " is not a chunk file: it is " + file_kind(read.mode));
            break;
        case ChunkFileVerdict::SHORT:
            report_error(format_text("%v is damaged: %v bytes, a chunk file has %v%v", path, read.bytes_read,
                                     CHUNK_FILE_SIZE, consequence));
            break;
        case ChunkFileVerdict::MISNAMED:
            report_error(format_text("%v is damaged: it holds the chunk at %v, not the %v its name says%v", path,
                                     read.stored_position, named, consequence));
            break;
        case ChunkFileVerdict::IMPOSSIBLE:
            report_error(format_text("%v is damaged: it %v%v", path, read.impossible, consequence));
            break;
        }
        status = EXIT_FAILED;
    }
    return status;
}

} // namespace game::terrain_tool
