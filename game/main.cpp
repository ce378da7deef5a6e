// Process entry: makes sure descriptors 0, 1 and 2 are open before anything else, then runs
// the game. The tile and biome catalogues are constants, complete before this runs.
#include "game/game.h"

#include <fcntl.h>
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

int main() {
    // Without /dev/null there is nowhere safe for the game's lines, and no way to say so.
    if (!open_closed_standard_descriptors()) return EXIT_FAILURE;
    // Ended through exit rather than a return, the same thing here: in a browser this main
    // goes on long after the page's call of it has returned (every frame yields to the page),
    // and only exit still reaches the end of the program there.
    std::exit(game::main());
}
