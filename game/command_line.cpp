// The game's answers to --help and --version, and the refusal of any other argument.
#include "game/command_line.h"

#include "base/format.h"
#include "game/controls.h"
#include "game/game.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

namespace game {
namespace {

constexpr int STATUS_REFUSED = 2;

// Where the game would keep its world: its working directory, which the installed launcher
// sets to the player's data directory. Empty when the directory has no name any more.
std::string get_working_directory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

std::string make_help_text(const std::string &working_directory) {
    const std::string world_dir = "data/worlds/" + std::string(WORLD_NAME);
    const std::string kept_in =
        working_directory.empty() ? world_dir + " below the working directory" : working_directory + "/" + world_dir;
    return format_text("Usage: vandrel [--help | --version]\n"
                       "\n"
                       "Walk an endless top-down world of grasslands, forests, lakes and deserts, one cell at a time.\n"
                       "Without arguments the game opens its window and plays; it needs a display.\n"
                       "\n"
                       "%v"
                       "\n"
                       "%v"
                       "\n"
                       "World: %v, seed %i\n"
                       "Kept in: %v\n"
                       "\n"
                       "Options:\n"
                       "  -h, --help       print this help and exit\n"
                       "  --version        print the version and exit\n",
                       make_keyboard_text(), make_gamepad_text(), WORLD_NAME, WORLD_SEED, kept_in);
}

std::string make_version_text() { return std::string("vandrel ") + VANDREL_VERSION + "\n"; }

int answer_command_line(int argc, const char *const *argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    const auto is_help = [](std::string_view argument) { return argument == "--help" || argument == "-h"; };
    const auto is_option = [&](std::string_view argument) { return is_help(argument) || argument == "--version"; };
    // One question at a time: a second argument is refused too, so nothing is silently ignored.
    const std::string_view refused = !is_option(first) ? first : (argc > 2 ? argv[2] : "");
    if (!is_option(first) || argc > 2) {
        // A known option in second place is no unknown argument, and is not called one.
        const std::string why =
            is_option(first) && is_option(refused)
                ? format_text("vandrel: '%v' cannot follow '%v': one option at a time\n", refused, first)
                : format_text("vandrel: unknown argument '%v'\n", refused);
        write_stderr(why + "Try 'vandrel --help' for the keys and the options.\n");
        return STATUS_REFUSED;
    }
    const bool help = is_help(first);
    const std::string text = help ? make_help_text(get_working_directory()) : make_version_text();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace game
