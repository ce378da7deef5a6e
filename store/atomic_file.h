// Replacing a file so that it is never seen half-written: the bytes go to a fresh temporary
// file beside the target, which is then renamed over it. Shared by the game's chunk files
// and the terrain tool's outputs; needs nothing but POSIX and the standard library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace game {

// Marks a temporary file beside its target: "." + the target's name + TEMPORARY_MARK + a
// random part. It starts with a dot and never ends in the target's own suffix.
inline constexpr std::string_view TEMPORARY_MARK = ".tmp-";

// How far a replacement has gone when write_file_atomically returns.
enum class Durability {
    // Atomic for the running system: a killed program leaves the old file or the new one,
    // but after a power cut the new name may hold no data yet.
    RUNNING_SYSTEM,
    // Also on the disk: the temporary's data is synced before the rename and the directory
    // after it, so a power cut or a crashed system leaves the old file or the new one, whole.
    DISK,
};

// Writes `bytes` to a new temporary file beside `path` (permission bits `mode`, less the
// umask) and renames it over `path`. The temporary is created exclusively and never through
// a symlink, under a name no other process can guess, and is removed on any failure, which
// leaves `path` as it was. A symlink at `path` itself is replaced, not followed.
// Returns 0, or the errno of the step that failed.
int write_file_atomically(const std::string &path, std::span<const uint8_t> bytes, mode_t mode = 0644,
                          Durability durability = Durability::DISK);

// Syncs the directory itself, so that names made, renamed or removed in it are on the disk.
// Returns 0, or the errno of the step that failed.
int sync_directory(const std::string &dir);

// For tests: the random part of the next temporary name, instead of a drawn one, so that a
// test can plant a link at exactly the name the next write tries first. Used once.
void set_next_temporary_random_part(std::string part);

// Writes every byte to `fd`, through partial writes and interrupted calls. Returns 0, or the
// errno of the write that failed (EIO when a write makes no progress).
int write_fully(int fd, std::span<const uint8_t> bytes);

// Digits of the random part of a temporary's name: lowercase hexadecimal.
inline constexpr size_t TEMPORARY_RANDOM_DIGITS = 16;

// Whether `name` (no directory part) is exactly a name that write_file_atomically gives a
// temporary for some target whose name `is_target_name` accepts: "." + target +
// TEMPORARY_MARK + 16 lowercase hexadecimal digits.
bool is_temporary_name(std::string_view name, bool (*is_target_name)(std::string_view));

// Removes the files in `dir` that can only be temporaries a killed run left behind: names
// that is_temporary_name accepts, each a regular file with no other name (a hard link to
// it is somebody's file). Symlinks, directories and every other name are left alone, and no
// symlink is followed. Returns how many were removed.
int remove_stale_temporaries(const std::string &dir, bool (*is_target_name)(std::string_view));

} // namespace game
