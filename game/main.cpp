// Process entry: makes sure descriptors 0, 1 and 2 are open before anything else and that a
// closed pipe cannot end the game, then answers the command line or runs the game. The tile
// and biome catalogues are constants, complete before this runs.
#include "game/command_line.h"
#include "game/game.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

} // namespace

int main(int argc, char **argv) {
    // Without /dev/null there is nowhere safe for the game's lines, and no way to say so.
    if (!open_closed_standard_descriptors()) return EXIT_FAILURE;
    // A reader that went away (`vandrel | head -1`) makes a line fail to print, nothing more:
    // the game goes on, and its changes are saved as ever.
    signal(SIGPIPE, SIG_IGN);
    // Without arguments the game plays; with any, it answers them and plays nothing.
    if (argc > 1) return game::answer_command_line(argc, argv);
    // Ended through exit rather than a return, the same thing here: in a browser this main
    // goes on long after the page's call of it has returned (every frame yields to the page),
    // and only exit still reaches the end of the program there.
    std::exit(game::main());
}
