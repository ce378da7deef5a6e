// Replacing a file so that it is never seen half-written: the bytes go to a fresh temporary
// file beside the target, whose data is synced to the disk before it is renamed over the
// target. In two halves, so that the game can leave the second, which waits for the disk, to
// a thread of its own. Shared by the game's chunk files and the terrain tool's outputs; needs
// nothing but POSIX and the standard library.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace game {

// Marks a temporary file beside its target: "." + the target's name + TEMPORARY_MARK + a
// random part. It starts with a dot and never ends in the target's own suffix.
inline constexpr std::string_view TEMPORARY_MARK = ".tmp-";
// Digits of the random part of a temporary's name: lowercase hexadecimal. The first 8 count
// up within a process, so that of two temporaries a process wrote for one target in the same
// clock tick the later one sorts last; the other 8 are random.
inline constexpr size_t TEMPORARY_RANDOM_DIGITS = 16;

// An open file descriptor that closes itself; moved, never copied.
struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int opened) : fd(opened) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
};

// Which file a name leads to, and whether anything touched it: a file replaced, rewritten,
// renamed or given new permissions by any program has another identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t changed_seconds = 0;     // the status change time
    int64_t changed_nanoseconds = 0; //
    bool operator==(const FileIdentity &) const = default;
};
FileIdentity get_file_identity(const struct stat &info);

// A temporary file written beside its target and not yet renamed over it.
struct Temporary {
    std::string name;      // in its directory
    FileIdentity identity; // as it was written, so that the rename can tell it is still this file
    timespec modified{};   // when it was written, for telling leftovers apart
};

// The first half: writes `bytes` to a new temporary beside `target_name` in the directory
// `dir_fd` (permission bits `mode`, less the umask). The temporary is created exclusively and
// never through a symlink, under a name no other process can guess; nothing is synced, so
// this never waits for the disk. A failed write removes it. Returns 0, or the errno.
int write_temporary(int dir_fd, std::string_view target_name, std::span<const uint8_t> bytes, mode_t mode,
                    Temporary &temporary);
// The first half for a file written piece by piece: a new temporary beside `target_name`,
// created as write_temporary creates one and left open for writing in `file`, with its
// identity in `temporary`. Returns 0, or the errno.
int open_temporary(int dir_fd, std::string_view target_name, mode_t mode, Temporary &temporary, FileDescriptor &file);
// Writes `bytes` again into a temporary written before (`earlier`), in place of what it held,
// when its name still leads to that file; `temporary` becomes the rewritten one. For a
// directory that takes new names but cannot remove them (chattr +a), where a new temporary
// would stay for good. Nothing is synced. Returns 0, ENOENT or ESTALE when the name no longer
// leads to it, or the errno.
int rewrite_temporary(int dir_fd, const Temporary &earlier, std::span<const uint8_t> bytes, Temporary &temporary);
// The second half: syncs the temporary's data to the disk, then renames it over
// `target_name` in the same directory (a symlink there is replaced, not followed), and sets
// `identity` to the file's at its new name. The directory itself is not synced (see
// sync_directory), so that one sync can follow several renames. On failure the temporary is
// removed and the target left as it was. Waits for the disk. Returns 0, or the errno.
int commit_temporary(int dir_fd, const Temporary &temporary, std::string_view target_name, FileIdentity &identity);
// Removes a temporary that is not to be committed.
void remove_temporary(int dir_fd, const Temporary &temporary);

// Syncs the directory itself, so that names made, renamed or removed in it are on the disk.
// Waits for the disk. Returns 0, or the errno of the step that failed.
int sync_directory(int dir_fd);

// Renames `from` in the directory `from_dir` to `to` in `to_dir`, never over anything at `to`
// (EEXIST then). A file system without such renames (the browser's) is looked at first, which
// holds only where no other process makes names there. Returns 0 or the errno.
int rename_without_replacing(int from_dir, const std::string &from, int to_dir, const std::string &to);

// The directory a path names its file in: "." for a bare name. Touches nothing.
std::string get_directory_of(const std::string &path);

// Both halves at once and the directory synced, for a program that may wait: `path` is
// replaced, or left as it was on any failure. Returns 0, or the errno of the step that failed.
int write_file_atomically(const std::string &path, std::span<const uint8_t> bytes, mode_t mode = 0644);

// For tests: the random part of the next temporary name, instead of a drawn one, so that a
// test can plant a link at exactly the name the next write tries first. Used once.
void set_next_temporary_random_part(std::string part);

// Writes every byte to `fd`, through partial writes and interrupted calls. Returns 0, or the
// errno of the write that failed (EIO when a write makes no progress).
int write_fully(int fd, std::span<const uint8_t> bytes);

// Whether `name` (no directory part) is exactly a name that write_temporary gives a
// temporary for some target whose name `is_target_name` accepts: "." + target +
// TEMPORARY_MARK + 16 lowercase hexadecimal digits.
bool is_temporary_name(std::string_view name, bool (*is_target_name)(std::string_view));
// The target a temporary's name is for, and the counting part of its name; the name must be
// one that is_temporary_name accepts.
std::string_view get_temporary_target(std::string_view name);
uint32_t get_temporary_sequence(std::string_view name);

} // namespace game
