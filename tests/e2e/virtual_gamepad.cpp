// A virtual game controller inside the real game, for gamepad_e2e.py: loaded with
// LD_PRELOAD, it reads commands, one a line, from the FIFO named by VANDREL_TEST_GAMEPAD and
// plays them on SDL's virtual joystick, which SDL's game controller API (and so the game)
// takes for a plugged-in gamepad:
//   attach                  plug it in
//   detach                  unplug it
//   button NAME 0|1         let go of or hold a button (SDL's names: a, b, x, y, back, start,
//                           leftshoulder, dpright, ...)
//   axis NAME VALUE         lean an axis (leftx, lefty, rightx, righty, lefttrigger, ...) to a
//                           value from -32768 to 32767
// A line it cannot play is written to standard error. Nothing of the game is changed: the
// controller's events reach it through SDL as a real one's do.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

void complain(const std::string &line, const char *why) {
    std::fprintf(stderr, "virtual gamepad: %s: %s\n", line.c_str(), why);
    std::fflush(stderr);
}

// The device index of the joystick, which changes as others come and go.
int device_index_of(SDL_Joystick *joystick) {
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == id) return index;
    return -1;
}

void play(const std::string &fifo) {
    std::ifstream commands(fifo); // waits for the test to open its end
    SDL_Joystick *joystick = nullptr;
    for (std::string line; std::getline(commands, line);) {
        std::istringstream words(line);
        std::string command, name;
        int value = 0;
        words >> command;
        // The game's own start-up brings up the controller API; until then there is none.
        while (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) SDL_Delay(10);
        if (command == "attach" && joystick == nullptr) {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.name = "Vandrel test gamepad";
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
            if (joystick == nullptr) complain(line, SDL_GetError());
        } else if (command == "detach" && joystick != nullptr) {
            const int index = device_index_of(joystick);
            SDL_JoystickClose(joystick);
            joystick = nullptr;
            if (index < 0 || SDL_JoystickDetachVirtual(index) != 0) complain(line, SDL_GetError());
        } else if (command == "button" && joystick != nullptr && words >> name >> value) {
            const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name.c_str());
            if (button == SDL_CONTROLLER_BUTTON_INVALID ||
                SDL_JoystickSetVirtualButton(joystick, button, value != 0 ? SDL_PRESSED : SDL_RELEASED) != 0)
                complain(line, "no such button");
        } else if (command == "axis" && joystick != nullptr && words >> name >> value) {
            const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(name.c_str());
            if (axis == SDL_CONTROLLER_AXIS_INVALID ||
                SDL_JoystickSetVirtualAxis(joystick, axis, static_cast<Sint16>(value)) != 0)
                complain(line, "no such axis");
        } else {
            complain(line, "not a command it can play now");
        }
    }
}

// Runs before the game's main, beside it for the whole run; it touches SDL only once the game
// has brought it up.
__attribute__((constructor)) void start_playing() {
    const char *fifo = std::getenv("VANDREL_TEST_GAMEPAD");
    if (fifo == nullptr || *fifo == '\0') return;
    std::thread(play, std::string(fifo)).detach();
}

} // namespace
