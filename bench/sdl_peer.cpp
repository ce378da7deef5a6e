// The yardstick for the game's frame cost: the smallest SDL2 program that does what a frame
// of the game does on screen. A 1280 x 720 window, the sprite sheet, and every frame the
// 9216 tinted 16 x 16 sprites of nine chunks at zoom 4 around the player's start cell, then
// present, events and a sleep to the next 1/60 s. bench/frame_cost.py runs it beside the
// game and compares their main threads. Usage: vandrel-sdl-peer SHEET.png
#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr int CELLS = 96; // three chunks of 32 on a side
constexpr int FIRST_CELL = -32;
constexpr float ZOOM = 4.0f;
constexpr float TARGET = 168.0f;          // the centre of cell (10, 10) in world pixels
constexpr uint64_t FRAME_MS_TIMES_3 = 50; // 1/60 s is 50/3 ms

struct Sprite {
    int column;
    int row;
    SDL_Color tint;
};

// A spread of the game's own tiles: grass, trees, water, shallow water, sand plants.
constexpr Sprite SPRITES[] = {{5, 0, {120, 200, 80, 255}}, {8, 0, {40, 110, 40, 255}},  {19, 1, {5, 10, 70, 255}},
                              {19, 1, {5, 40, 80, 255}},   {6, 2, {150, 160, 60, 255}}, {7, 2, {140, 110, 70, 255}}};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vandrel-sdl-peer SHEET.png\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_Window *window =
        SDL_CreateWindow("SDL peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH, HEIGHT, SDL_WINDOW_SHOWN);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    SDL_Texture *sheet = renderer ? IMG_LoadTexture(renderer, argv[1]) : nullptr;
    if (sheet == nullptr) {
        std::fprintf(stderr, "no window or no sheet: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetTextureBlendMode(sheet, SDL_BLENDMODE_BLEND);

    uint64_t frames = 0;
    const uint64_t start = SDL_GetTicks64();
    bool running = true;
    while (running) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        for (int x = 0; x < CELLS; ++x) {
            for (int y = 0; y < CELLS; ++y) {
                const Sprite &sprite = SPRITES[(x * 7 + y * 3) / 5 % 6];
                SDL_SetTextureColorMod(sheet, sprite.tint.r, sprite.tint.g, sprite.tint.b);
                const SDL_Rect source{sprite.column * 16, sprite.row * 16, 16, 16};
                const SDL_FRect dest{((FIRST_CELL + x) * 16.0f - TARGET) * ZOOM + WIDTH / 2.0f,
                                     ((FIRST_CELL + y) * 16.0f - TARGET) * ZOOM + HEIGHT / 2.0f, 16.0f * ZOOM,
                                     16.0f * ZOOM};
                SDL_RenderCopyF(renderer, sheet, &source, &dest);
            }
        }
        SDL_RenderPresent(renderer);
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                running = false;
        }
        ++frames;
        // Frame n is due at start + n/60 s; SDL_Delay sleeps whole milliseconds.
        const uint64_t due = start + frames * FRAME_MS_TIMES_3 / 3;
        const uint64_t now = SDL_GetTicks64();
        if (due > now) SDL_Delay(static_cast<Uint32>(due - now));
    }
    const double seconds = static_cast<double>(SDL_GetTicks64() - start) / 1000.0;
    std::printf("%llu frames in %.2f s\n", static_cast<unsigned long long>(frames), seconds);
    SDL_DestroyTexture(sheet);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
