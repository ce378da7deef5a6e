// The desktop game's text in one sheet: every printable ASCII glyph of the fontconfig
// "monospace" font at one pixel height, white on transparent, exactly as the SDL backend
// draws it. The SDL backend makes its glyph textures from it; the web build ships it,
// made by vandrel-glyph-atlas, so that text in the browser looks like the desktop's.
#pragma once

#include <SDL.h>

namespace rl::sdl {

constexpr int FIRST_GLYPH = 32;
constexpr int LAST_GLYPH = 126;

struct GlyphPlace {
    int x = 0, y = 0, w = 0, h = 0; // in the sheet; 0 x 0 for a glyph with no pixels
    int advance = 0;                // pen movement after it, in pixels
};

struct GlyphSheet {
    SDL_Surface *surface = nullptr; // RGBA; the caller frees it
    int line_height = 0;
    GlyphPlace glyphs[LAST_GLYPH - FIRST_GLYPH + 1];
};

// Renders the sheet for text `pixel_height` pixels high (the largest point size whose lines
// fit). Needs TTF_Init, no window. False, with a warning on standard output, when there is
// no such font or it cannot be rendered.
bool render_glyph_sheet(int pixel_height, GlyphSheet &sheet);

} // namespace rl::sdl
