// Process entry: makes sure descriptors 0, 1 and 2 are open before anything else and that a
// closed pipe cannot end the game, then answers the command line or runs the game. The tile
// and biome catalogues are constants, complete before this runs.
//
// The same entry makes two programs: `vandrel` (the window: SDL, or the browser) and
// `vandrel-replay` (VANDREL_HEADLESS_REPLAY: the headless backend, no window at all), which
// runs `vandrel --replay=FILE --headless`; the game finds it beside itself.
#include "base/format.h"
#include "game/command_line.h"
#include "game/game.h"
#include "game/replay.h"
#include "game/world_transfer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A descriptor among 0, 1, 2 left closed by whoever started the game would be taken by the
// first file or display connection the game opens, and its lines would land there. Opened in
// order, each /dev/null gets the lowest free number: the closed one.
bool open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) return false;
    }
    return true;
}

// `vandrel --replay=FILE --headless`: the same command line, run by vandrel-replay beside this
// program. Returns only when it cannot be run.
[[maybe_unused]] int run_headless_replay(char **argv) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = "vandrel-replay";
    if (length > 0) {
        const std::string path(self, static_cast<size_t>(length));
        program = path.substr(0, path.find_last_of('/') + 1) + "vandrel-replay";
    }
    execv(program.c_str(), argv);
    game::write_stderr("vandrel: --headless is the work of " + program +
                       ", which cannot be run: " + std::strerror(errno) + "\n");
    return EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv) {
    // Without /dev/null there is nowhere safe for the game's lines, and no way to say so.
    if (!open_closed_standard_descriptors()) return EXIT_FAILURE;
    // A reader that went away (`vandrel | head -1`) makes a line fail to print, nothing more:
    // the game goes on, and its changes are saved as ever.
    signal(SIGPIPE, SIG_IGN);
    game::GameOptions options;
    if (const int status = game::read_command_line(argc, argv, options); status != game::RUN_GAME) return status;
#if defined(VANDREL_HEADLESS_REPLAY)
    // No window to play in: a replay without one is all this program does.
    if (options.replay_path.empty()) return game::refuse_command_line("vandrel-replay only replays: --replay=FILE");
    options.headless = true;
#elif defined(__EMSCRIPTEN__)
    if (options.headless) return game::refuse_command_line("a browser replays in its page, never --headless");
#else
    if (options.headless) return run_headless_replay(argv);
#endif
    // Ended through exit rather than a return, the same thing here: in a browser this main goes
    // on long after the page's call of it has returned (every frame yields to the page), and
    // only exit still reaches the end of the program there.
    if (!options.replay_path.empty()) std::exit(game::replay_recording(options.replay_path, options.headless));
    if (!options.export_path.empty()) return game::export_world_file(options);
    if (!options.import_path.empty()) return game::import_world_file(options);
    std::exit(game::main(options));
}
