// vandrel-glyph-atlas DIRECTORY HEIGHT...: the glyph sheets of the desktop game's font for
// the web build. For each pixel height it writes DIRECTORY/glyphs_HEIGHT.png (the sheet)
// and DIRECTORY/glyphs_HEIGHT.txt (a line "glyphs HEIGHT", then a line a glyph: its code,
// x, y, width and height in the sheet, and its advance), and DIRECTORY/sizes.txt lists the
// heights. Exit status 1 when a sheet cannot be made or written, 2 for a bad command line.
// Built natively (SDL_ttf) by scripts/web.sh before the web build, which ships its output.
#include "platform/glyph_sheet.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vandrel-glyph-atlas DIRECTORY HEIGHT...\n");
        return 2;
    }
    const std::string directory = argv[1];
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "vandrel-glyph-atlas: SDL_ttf: %s\n", TTF_GetError());
        return 1;
    }
    std::ofstream sizes(directory + "/sizes.txt");
    for (int i = 2; i < argc; ++i) {
        char *end = nullptr;
        const long height = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || height < 1 || height > 200) {
            std::fprintf(stderr, "vandrel-glyph-atlas: %s is no pixel height (1 to 200)\n", argv[i]);
            return 2;
        }
        rl::backend::GlyphSheet sheet;
        if (!rl::backend::render_glyph_sheet(static_cast<int>(height), sheet)) {
            std::fprintf(stderr, "vandrel-glyph-atlas: no glyph sheet of height %ld\n", height);
            return 1;
        }
        const std::string base = directory + "/glyphs_" + std::to_string(height);
        SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(sheet.pixels.data(), sheet.width, sheet.height, 32,
                                                                  sheet.width * 4, SDL_PIXELFORMAT_RGBA32);
        const bool saved = surface != nullptr && IMG_SavePNG(surface, (base + ".png").c_str()) == 0;
        SDL_FreeSurface(surface);
        std::ofstream table(base + ".txt");
        table << "glyphs " << height << "\n";
        for (int c = rl::backend::FIRST_GLYPH; c <= rl::backend::LAST_GLYPH; ++c) {
            const rl::backend::GlyphPlace &g = sheet.glyphs[c - rl::backend::FIRST_GLYPH];
            table << c << ' ' << g.x << ' ' << g.y << ' ' << g.w << ' ' << g.h << ' ' << g.advance << "\n";
        }
        sizes << height << "\n";
        if (!saved || !table.flush()) {
            std::fprintf(stderr, "vandrel-glyph-atlas: cannot write %s\n", base.c_str());
            return 1;
        }
    }
    if (!sizes.flush()) {
        std::fprintf(stderr, "vandrel-glyph-atlas: cannot write %s/sizes.txt\n", directory.c_str());
        return 1;
    }
    rl::backend::close_glyph_font();
    TTF_Quit();
    return 0;
}
