// The game's command line: its options and their checks, the answers to --help and
// --version, and the refusal of anything else.
#include "game/command_line.h"

#include "base/format.h"
#include "game/controls.h"
#include "game/game.h"
#include "game/recorder.h"
#include "store/world_seed.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

namespace game {
namespace {

// Where the game would keep its world: its working directory, which the installed launcher
// sets to the player's data directory. Empty when the directory has no name any more.
std::string get_working_directory() {
    // The name's length isn't known beforehand, so the buffer grows until it fits. getcwd fails
    // with ERANGE when the buffer is too small, and only that failure is worth another try.
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Sizes double from 4096. The limit is tested before the resize, so a buffer of exactly 1
        // MiB still doubles once and 2 MiB is the largest tried; any other error ends the search
        // at once with an empty name.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
    // Converted as a C string: the result ends at getcwd's terminating null, not at the buffer's
    // size.
    return buffer.data();
}

// A value as a message quotes it: a very long one is cut short.
std::string quoted(std::string_view text) {
    // Counted in bytes: a text of 40 is quoted whole, one of 41 as its first 40 followed by "...".
    constexpr size_t MAX_SHOWN = 40;
    return "'" + std::string(text.size() <= MAX_SHOWN ? text : text.substr(0, MAX_SHOWN)) +
           (text.size() <= MAX_SHOWN ? "'" : "...'");
}

// Exact matches only: "--help=x" is no question and ends up refused as an unknown argument.
bool is_question(std::string_view argument) {
    return argument == "--help" || argument == "-h" || argument == "--version";
}

// The options a game is played (or replayed) with, as they begin.
bool is_play_option(std::string_view argument) {
    // A name counts alone or with '=' right after it, so "--seed" and "--seed=5" match but
    // "--seeds" does not. This only picks the wording of a refusal; read_command_line does the
    // real parsing.
    for (std::string_view name : {"--world", "--seed", "--record", "--replay", "--headless", "--export", "--import"})
        if (argument == name || (argument.starts_with(name) && argument.substr(name.size()).starts_with('=')))
            return true;
    return false;
}

// One option with its value: "--name=VALUE".
struct ValueOption {
    // The value points into the caller's options or at a local string, so an entry must not
    // outlive the call that builds it. `given` is what catches a repeated option.
    std::string_view name;
    std::string *value;
    bool given = false;
};

} // namespace

std::string make_help_text(const std::string &working_directory) {
    const std::string world_dir = get_world_dir(WORLD_NAME);
    // An unknown working directory still gives a useful answer: the relative path, with words
    // saying what it is relative to.
    const std::string kept_in =
        working_directory.empty() ? world_dir + " below the working directory" : working_directory + "/" + world_dir;
    // The arguments fill the placeholders strictly in order. WORLD_SEED is passed twice, for the
    // "World:" line and for the default of --seed, so a placeholder added or moved in the text
    // needs its argument moved too.
    return format_text(
        "Usage: vandrel [--world=NAME] [--seed=N] [--record=FILE]\n"
        "       vandrel --replay=FILE [--headless]\n"
        "       vandrel --export=FILE [--world=NAME] | --import=FILE [--world=NAME]\n"
        "       vandrel --help | --version\n"
        "\n"
        "Walk an endless top-down world of grasslands, forests, lakes and deserts, one cell at a time.\n"
        "Without arguments the game opens its window and plays its world; it needs a display.\n"
        "\n"
        "%v"
        "\n"
        "%v"
        "\n"
        "World: %v, seed %i\n"
        "Kept in: %v\n"
        "\n"
        "Options:\n"
        "  --world=NAME     play the world NAME instead, kept in data/worlds/NAME (made on first use);\n"
        "                   NAME is one plain directory name of at most %v bytes\n"
        "  --seed=N         the seed of a new world, a signed 64-bit number (default %i); a world keeps\n"
        "                   the seed it was made with, and refuses another\n"
        "  --record=FILE    also record the game into FILE\n"
        "  --replay=FILE    play a recorded game back in the window, in a directory of its own: the\n"
        "                   player's worlds are never touched\n"
        "  --headless       with --replay: no window, as fast as it goes; prints the frames, the\n"
        "                   player's cell and the digest of what the game wrote. A replay exits 0\n"
        "                   when it did what the recorded game did, 1 when it did otherwise, 2 when\n"
        "                   the recording could not be replayed\n"
        "  --export=FILE    write the world (--world=NAME, or the built-in one) into the world file FILE:\n"
        "                   its name, seed and chunk files, to keep or to open in another game or a browser\n"
        "  --import=FILE    make a new world from the world file FILE, named as the file says or\n"
        "                   --world=NAME; never into a world that exists. Both exit 0 when done, 1 when\n"
        "                   the disk failed, 2 when refused, and write nothing then\n"
        "  -h, --help       print this help and exit\n"
        "  --version        print the version and exit\n"
        "\n"
        "Every game is also recorded beside its world, in %v (the game before in %v):\n"
        "attach it to a bug report.\n",
        make_keyboard_text(), make_gamepad_text(), WORLD_NAME, WORLD_SEED, kept_in, MAX_WORLD_NAME_BYTES, WORLD_SEED,
        LAST_GAME_FILE, PREVIOUS_GAME_FILE);
}

std::string make_version_text() { return std::string("vandrel ") + VANDREL_VERSION + "\n"; }

int refuse_command_line(const std::string &reason) {
#if defined(__EMSCRIPTEN__)
    // In a browser the page's address is the command line.
    write_stderr(format_text("vandrel: %v\nChange the page's address and load it again: ?world=NAME with one plain "
                             "name (no '/', not starting with '.'), &seed=N with a whole number, or ?replay=URL.\n",
                             reason));
#else
    write_stderr(format_text("vandrel: %v\nTry 'vandrel --help' for the keys and the options.\n", reason));
#endif
    // The status is handed back so that a caller can print the reason and leave in one return
    // statement.
    return STATUS_REFUSED;
}

// Questions are answered first, then each argument is read on its own, and only then are
// combinations checked, so the order of the options does not matter. After a refusal `options` may
// be partly filled; use it only when RUN_GAME is returned.
int read_command_line(int argc, const char *const *argv, GameOptions &options) {
    options = GameOptions{};
    // Without arguments this is empty, the loop below does nothing, and RUN_GAME is returned with
    // the default options.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (is_question(first)) {
        // One question at a time: a second argument is refused too, so nothing is silently ignored;
        // a known option there is refused as such, not called unknown.
        if (argc > 2 && is_question(argv[2])) {
            return refuse_command_line(
                format_text("%v cannot follow %v: one option at a time", quoted(argv[2]), quoted(first)));
        }
        if (argc > 2 && is_play_option(argv[2])) {
            return refuse_command_line(
                format_text("%v cannot follow %v: --help and --version go alone", quoted(argv[2]), quoted(first)));
        }
        if (argc > 2) return refuse_command_line(format_text("unknown argument %v", quoted(argv[2])));
        const std::string text = first == "--version" ? make_version_text() : make_help_text(get_working_directory());
        std::fputs(text.c_str(), stdout);
        // The text may still sit in the stream's buffer, so the flush is where a failed write
        // shows; the status is then 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Kept as text until every argument is read, then parsed into options.seed.
    std::string seed_text;
    // --world and --seed must stay first and second: they are read back below as values[0] and
    // values[1].
    ValueOption values[] = {
        {"--world", &options.world_name},   {"--seed", &seed_text},
        {"--record", &options.record_path}, {"--replay", &options.replay_path},
        {"--export", &options.export_path}, {"--import", &options.import_path},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--headless") {
            if (options.headless) return refuse_command_line("--headless is given twice");
            options.headless = true;
            continue;
        }
        ValueOption *option = nullptr;
        for (ValueOption &candidate : values) {
            // The size check keeps the index inside the argument. For "--seed=42" the name has 6
            // characters, position 6 holds '=', and the value starts at 7.
            if (argument.starts_with(candidate.name) && argument.size() > candidate.name.size() &&
                argument[candidate.name.size()] == '=')
                option = &candidate;
            // A value is never taken from the next argument: "--world mine" is refused at
            // "--world".
            if (argument == candidate.name) {
                return refuse_command_line(format_text("%v needs a value, as in %v=VALUE", argument, argument));
            }
        }
        // A question in first place was answered above, so here it always follows another
        // argument, and argv[1] can be named as the one it follows.
        if (option == nullptr && is_question(argument)) {
            return refuse_command_line(
                format_text("%v cannot follow %v: --help and --version go alone", quoted(argument), quoted(argv[1])));
        }
        if (option == nullptr) return refuse_command_line(format_text("unknown argument %v", quoted(argument)));
        if (option->given) return refuse_command_line(format_text("%v is given twice", option->name));
        option->given = true;
        *option->value = std::string(argument.substr(option->name.size() + 1));
        // With empty values refused here, an empty string after the loop means that the option was
        // not given; the checks of the paths below rely on that.
        if (option->value->empty()) {
            return refuse_command_line(
                format_text("%v= has no value; give one after the '=', as in %v=VALUE", option->name, option->name));
        }
    }

    const bool world_given = values[0].given;
    options.seed_given = values[1].given;
    if (world_given) {
        if (const std::string problem = check_world_name(options.world_name); !problem.empty())
            return refuse_command_line(format_text("--world=%v: %v", quoted(options.world_name), problem));
    }
    if (options.seed_given) {
        const auto [end, ec] = std::from_chars(seed_text.data(), seed_text.data() + seed_text.size(), options.seed);
        // The whole text must be used up: "12x" parses as 12 but stops at the 'x', and is refused.
        // So are a leading '+' or space, which from_chars does not accept, and a number outside 64
        // bits.
        if (ec != std::errc{} || end != seed_text.data() + seed_text.size()) {
            return refuse_command_line(format_text(
                "--seed=%v is not a whole number from -9223372036854775808 to 9223372036854775807", quoted(seed_text)));
        }
    }
    if (!options.replay_path.empty() && (world_given || options.seed_given || !options.record_path.empty())) {
        return refuse_command_line(
            "--replay cannot go with --world, --seed or --record: a replay plays the world and seed of its recording");
    }
    if (options.headless && options.replay_path.empty())
        return refuse_command_line("--headless goes with --replay=FILE");
    const bool exports = !options.export_path.empty();
    const bool imports = !options.import_path.empty();
    // Checked before the next condition, whose message assumes that exactly one of the two was
    // given.
    if (exports && imports) return refuse_command_line("--export and --import go one at a time");
    // --headless needs no test here: without --replay it was refused above, and with it the replay
    // path is refused now.
    if ((exports || imports) && (options.seed_given || !options.record_path.empty() || !options.replay_path.empty())) {
        return refuse_command_line(exports ? "--export goes with --world=NAME alone: it writes the world as it is, "
                                             "and plays nothing"
                                           : "--import goes with --world=NAME alone: the world's seed and chunk files "
                                             "are the file's, and it plays nothing");
    }
    return RUN_GAME;
}

} // namespace game
