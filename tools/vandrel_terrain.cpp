// vandrel-terrain: look at any world from the shell without walking it. The command line
// (CLI11) and its checks live here; each command's work is in the files beside this one.
#include "tools/terrain_tool.h"

#include "store/world.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

namespace {

using game::Vec2i;
namespace tool = game::terrain_tool;

// A value as a message quotes it: a very long one is cut short.
std::string shown_value(const std::string &text) {
    constexpr size_t MAX_SHOWN = 40;
    return "'" + (text.size() <= MAX_SHOWN ? text : text.substr(0, MAX_SHOWN) + "...") + "'";
}

// Signed decimal only: CLI11's own conversion would read "010" as octal and clamp numbers
// that do not fit instead of refusing them.
bool parse_integer(std::string_view text, int64_t &value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_pair(std::string_view text, Vec2i &value) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    return parse_integer(text.substr(0, comma), value.x) && parse_integer(text.substr(comma + 1), value.y);
}

CLI::Validator integer_between(int64_t low, int64_t high) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            int64_t value = 0;
            if (!parse_integer(text, value)) return shown_value(text) + " is not a whole number";
            if (value < low || value > high) {
                return shown_value(text) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) +
                       ")";
            }
            return "";
        },
        "");
}

CLI::Validator chunk_pair() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            Vec2i value;
            if (!parse_pair(text, value)) return shown_value(text) + " is not two whole numbers X,Y";
            for (int64_t c : {value.x, value.y}) {
                if (c < tool::MIN_CHUNK_COORDINATE || c > tool::MAX_CHUNK_COORDINATE) {
                    return shown_value(text) + " is outside the world's chunk coordinates";
                }
            }
            return "";
        },
        "");
}

int64_t integer_of(const std::string &text) {
    int64_t value = 0;
    parse_integer(text, value);
    return value;
}

Vec2i pair_of(const std::string &text) {
    Vec2i value;
    parse_pair(text, value);
    return value;
}

// The option texts are kept as given and converted once the validators have passed.
struct Arguments {
    std::string seed;
    std::string world;
    std::string chunk_x;
    std::string chunk_y;
    std::string out;
    std::string width = "100";
    std::string height = "100";
    bool map_only = false;
    std::string from;
    std::string to;
    bool biomes = false;
    std::string threads;
    std::vector<std::string> files;
};

// --seed, or the seed of the world in --world's directory: one of the two.
void add_seed(CLI::App &command, Arguments &arguments) {
    CLI::Option *seed = command.add_option("--seed", arguments.seed, "The world's seed, a signed 64-bit number")
                            ->type_name("INTEGER")
                            ->check(integer_between(INT64_MIN, INT64_MAX));
    CLI::Option *world = command
                             .add_option("--world", arguments.world,
                                         "A world's directory (data/worlds/NAME): the seed it keeps, instead of --seed")
                             ->type_name("DIR");
    seed->excludes(world);
    world->excludes(seed);
}

// The seed the command works with: --seed's, or the one --world's directory keeps (the
// built-in seed for a world with chunk files and no seed file). Returns 0, or the exit status
// after saying why there is none.
int find_seed(const Arguments &arguments, const std::string &command, int64_t &seed) {
    if (arguments.world.empty()) {
        if (arguments.seed.empty()) {
            tool::report_error(command + ": give the seed, --seed=N, or a world's directory, --world=DIR");
            return tool::EXIT_USAGE;
        }
        seed = integer_of(arguments.seed);
        return 0;
    }
    struct stat info {};
    if (stat(arguments.world.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        tool::report_error(command + ": " + shown_value(arguments.world) + " is no world's directory");
        return tool::EXIT_FAILED;
    }
    const game::WorldSeed kept = game::read_world_seed(arguments.world, game::WORLD_SEED);
    if (kept.kind == game::WorldSeed::Kind::DAMAGED) {
        tool::report_error(command + ": the seed file " + game::get_world_seed_path(arguments.world) +
                           " cannot be used: " + kept.problem);
        return tool::EXIT_FAILED;
    }
    // A directory without a seed file is played with the built-in seed.
    seed = kept.kind == game::WorldSeed::Kind::RECORDED ? kept.seed : game::WORLD_SEED;
    return 0;
}

// Runs the one command that was given; the options have passed their checks.
int run_command(const Arguments &arguments, const CLI::App &chunk, const CLI::App &report, const CLI::App &map) {
    int64_t seed = 0;
    for (const CLI::App *command : {&chunk, &report, &map}) {
        if (!command->parsed()) continue;
        if (const int status = find_seed(arguments, command->get_name(), seed); status != 0) return status;
    }
    if (chunk.parsed()) {
        return tool::run_chunk(seed, {integer_of(arguments.chunk_x), integer_of(arguments.chunk_y)}, arguments.out);
    }
    if (report.parsed()) {
        return tool::run_report(seed, integer_of(arguments.width), integer_of(arguments.height), arguments.map_only);
    }
    if (map.parsed()) {
        const Vec2i a = pair_of(arguments.from);
        const Vec2i b = pair_of(arguments.to);
        // Either pair of opposite corners names the same region.
        tool::MapRequest request{.seed = seed,
                                 .from = {std::min(a.x, b.x), std::min(a.y, b.y)},
                                 .to = {std::max(a.x, b.x), std::max(a.y, b.y)},
                                 .out = arguments.out,
                                 .biomes = arguments.biomes,
                                 .threads = static_cast<unsigned>(integer_of(arguments.threads))};
        // Compared as unsigned: the span of two far-apart coordinates does not fit int64.
        const auto span_x = static_cast<uint64_t>(request.to.x) - static_cast<uint64_t>(request.from.x);
        const auto span_y = static_cast<uint64_t>(request.to.y) - static_cast<uint64_t>(request.from.y);
        if (span_x >= tool::MAX_MAP_SIDE || span_y >= tool::MAX_MAP_SIDE) {
            tool::report_error("map: the region is more than " + std::to_string(tool::MAX_MAP_SIDE) +
                               " chunks on a side; render it in parts");
            return tool::EXIT_USAGE;
        }
        return tool::run_map(request);
    }
    return tool::run_inspect(arguments.files);
}

} // namespace

int main(int argc, char **argv) {
    Arguments arguments;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    arguments.threads = std::to_string(cores);

    CLI::App app{"Looks at a Vandrel world without walking it: writes chunk files, prints the terrain reports,\n"
                 "renders maps and inspects saved chunks.",
                 "vandrel-terrain"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("vandrel-terrain ") + VANDREL_VERSION, "Print the version and exit");
    app.footer("Run 'vandrel-terrain COMMAND --help' for a command's options. Values go with '=', as in --from=-2,-2.");

    CLI::App *chunk =
        app.add_subcommand("chunk", "Write the chunk file the game writes when it first generates a chunk");
    add_seed(*chunk, arguments);
    chunk->add_option("--x", arguments.chunk_x, "Chunk x coordinate")
        ->required()
        ->type_name("INTEGER")
        ->check(integer_between(tool::MIN_CHUNK_COORDINATE, tool::MAX_CHUNK_COORDINATE));
    chunk->add_option("--y", arguments.chunk_y, "Chunk y coordinate")
        ->required()
        ->type_name("INTEGER")
        ->check(integer_between(tool::MIN_CHUNK_COORDINATE, tool::MAX_CHUNK_COORDINATE));
    chunk->add_option("--out", arguments.out, "File to write (23572 bytes)")->required()->type_name("FILE");

    CLI::App *report =
        app.add_subcommand("report", "Print what the Space key prints: the desert search, then the biome map");
    add_seed(*report, arguments);
    report->add_option("--width", arguments.width, "Biome map samples per row (default 100)")
        ->type_name("INTEGER")
        ->check(integer_between(1, 100000));
    report->add_option("--height", arguments.height, "Biome map rows of samples (default 100)")
        ->type_name("INTEGER")
        ->check(integer_between(1, 100000));
    report->add_flag("--map-only", arguments.map_only, "Print only the biome map and its distribution");

    CLI::App *map = app.add_subcommand("map", "Render a region of chunks as a PNG, one pixel a cell");
    add_seed(*map, arguments);
    map->add_option("--from", arguments.from, "First corner chunk X0,Y0 (included)")
        ->required()
        ->type_name("X,Y")
        ->check(chunk_pair());
    map->add_option("--to", arguments.to, "Opposite corner chunk X1,Y1 (included)")
        ->required()
        ->type_name("X,Y")
        ->check(chunk_pair());
    map->add_option("--out", arguments.out, "PNG file to write")->required()->type_name("FILE");
    map->add_flag("--biomes", arguments.biomes, "Colour each cell by its own biome instead of its tile");
    map->add_option("--threads", arguments.threads,
                    "Threads to generate on (default: every core, " + std::to_string(cores) + ")")
        ->type_name("INTEGER")
        ->check(integer_between(1, 1024));

    CLI::App *inspect = app.add_subcommand("inspect", "Say what chunk files hold and whether they are whole");
    inspect->add_option("FILE", arguments.files, "Chunk files")->required();

    // Said plainly before CLI11 words it its own way.
    constexpr std::string_view COMMANDS[] = {"chunk", "report", "map", "inspect"};
    if (argc > 1 && argv[1][0] != '-' &&
        std::find(std::begin(COMMANDS), std::end(COMMANDS), argv[1]) == std::end(COMMANDS)) {
        tool::report_error("unknown command " + shown_value(argv[1]) +
                           "; the commands are chunk, report, map and inspect");
        return tool::EXIT_USAGE;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--") && argument.ends_with('=')) {
            const std::string option(argument.substr(0, argument.size() - 1));
            tool::report_error(option + "= has no value; give one after the '=', as in " + option + "=VALUE");
            return tool::EXIT_USAGE;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // Help exits with 0; every refused command line with 2.
        const int shown = app.exit(error);
        return shown == 0 ? tool::EXIT_OK : tool::EXIT_USAGE;
    }

    const int status = run_command(arguments, *chunk, *report, *map);
    // The reports are the command's whole result: a full disk or a closed pipe must show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        tool::report_error("cannot write to standard output");
        return std::max(status, tool::EXIT_FAILED);
    }
    return status;
}
