// The game's command line: started without arguments it plays its built-in world; options
// choose a world and a seed, record the game or replay a recording; --help, -h and --version
// answer and exit; --export and --import write a world file and make a world from one;
// anything else is refused. Nothing here opens a window or touches a file.
#pragma once

#include <cstdint>
#include <string>

namespace game {

// How the game is to run, as its command line says.
struct GameOptions {
    std::string world_name; // --world=NAME; empty: the built-in world (WORLD_NAME)
    bool seed_given = false;
    int64_t seed = 0;        // --seed=N
    std::string record_path; // --record=FILE
    std::string replay_path; // --replay=FILE
    bool headless = false;   // --headless, with --replay only
    std::string export_path; // --export=FILE: the world's world file
    std::string import_path; // --import=FILE: a new world from a world file
};

// What read_command_line returns when the game is to run with the options it read.
constexpr int RUN_GAME = -1;
// The status of a refused command line.
constexpr int STATUS_REFUSED = 2;

// Reads the arguments into `options`. Returns RUN_GAME, or the exit status once it has
// answered (--help, --version: the text on standard output and 0) or refused them (the
// reason and a hint on standard error, STATUS_REFUSED). Creates no directory and opens no
// window.
int read_command_line(int argc, const char *const *argv, GameOptions &options);
// The help: usage, the keys, the options, the built-in world and its seed, and the absolute
// path of the directory its world is kept in when the game starts in working_directory.
std::string make_help_text(const std::string &working_directory);
// "vandrel " and the version.
std::string make_version_text();
// Refuses on standard error as read_command_line does ("vandrel: " and the reason, then the
// hint); returns STATUS_REFUSED.
int refuse_command_line(const std::string &reason);

} // namespace game
