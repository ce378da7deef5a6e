// The game's command line: started without arguments it plays; --help, -h and --version
// answer and exit; anything else is refused. Nothing here opens a window or touches a file.
#pragma once

#include <string>

namespace game {

// Answers a command line that has arguments (argc > 1): prints the help or the version on
// standard output and returns 0, or names the refused argument with a hint on standard
// error and returns 2. Creates no directory and opens no window.
int answer_command_line(int argc, const char *const *argv);
// The help: usage, the keys, the world and its seed, and the absolute path of the directory
// the world is kept in when the game starts in working_directory.
std::string make_help_text(const std::string &working_directory);
// "vandrel " and the version.
std::string make_version_text();

} // namespace game
