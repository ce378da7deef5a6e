// A world taken out of the game and brought into another: `vandrel --export=FILE` writes the
// world file of a world (store/world_file.h), `vandrel --import=FILE` makes a new world from
// one; in a browser the page calls the same for its storage. Neither opens a window.
#pragma once

#include "game/command_line.h"

#include <string>

namespace game {

// Exit statuses of both: done; the disk failed (nothing is left of the attempt); refused
// (STATUS_REFUSED: the file, the world or its name cannot be used, and nothing is written).
constexpr int TRANSFER_DONE = 0;
constexpr int TRANSFER_FAILED = 1;

// `vandrel --export=FILE [--world=NAME]`: the world's file, written beside FILE and renamed
// over it once it is whole and on the disk, so that FILE is the whole world file or stays as
// it was. FILE may be a new name or an earlier world file, outside every world's directory.
// Refused while a game plays the world. Says what it wrote on standard output, what it left out
// and why it failed on standard error; returns the exit status.
int export_world_file(const GameOptions &options);
// `vandrel --import=FILE [--world=NAME]`: the new world data/worlds/NAME (NAME the file's own
// name without --world), made whole or not at all from a world file checked whole first.
// Says what it made on standard output, why not on standard error; returns the exit status.
int import_world_file(const GameOptions &options);

} // namespace game
