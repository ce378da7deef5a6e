// Process entry. The tile and biome catalogues are constants, complete before this runs.
#include "game/game.h"

int main() { return game::main(); }
