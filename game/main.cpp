// Process entry. The tile and biome catalogues are constants, complete before this runs.
#include "game/game.h"

int main() {
    game::main();
    return 0;
}
