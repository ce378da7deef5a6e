// The player's own files that the game writes and reads beside its worlds: recordings
// (--record, --replay) and world files (--export, --import). Where one may be written: a new
// name, or an earlier file of its kind (told by its first bytes), in an existing directory
// outside every world's directory; and how one is read: a regular file, never more of it than
// the most such a file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace game {

// One kind of the player's files, for the checks and their messages.
struct PlayerFileKind {
    std::string_view magic;     // its first bytes
    std::string_view name;      // "a Vandrel recording"
    std::string_view elsewhere; // what to do instead of writing into a world: "record somewhere else"
};

// Whether a file of `kind` may be written at `path`: a new name or an earlier file of that
// kind, in an existing, writable directory outside every world's directory. Opens nothing for
// writing. Returns "" or why not, with `refused` whether the name itself cannot be used (a
// symlink, a directory or other file that is not of that kind, a place inside a world).
std::string check_output_path(const std::string &path, const PlayerFileKind &kind, bool &refused);

// Reads the regular file at `path` whole into `bytes`, when it holds at most `max_bytes`
// (one byte more is read of a file that grew meanwhile, so that its size still tells).
// Never blocks on a FIFO or device. Returns "" or why not; `too_large` is the reason given
// for a larger file.
std::string read_player_file(const std::string &path, size_t max_bytes, std::string_view too_large,
                             std::vector<uint8_t> &bytes);

} // namespace game
