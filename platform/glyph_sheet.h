// The desktop game's text in one sheet: every printable ASCII glyph of the fontconfig
// "monospace" font at one pixel height, white on transparent, exactly as the SDL backend
// draws it. The SDL backend makes its glyph textures from it (glyph_sheet_sdl.cpp renders
// it); the web build ships it, made by vandrel-glyph-atlas, so that text in the browser
// looks like the desktop's. Both lay text out from it with draw_glyphs.
#pragma once

#include "base/records.h"

#include <cstdint>
#include <vector>

namespace rl::backend {

constexpr int FIRST_GLYPH = 32;
constexpr int LAST_GLYPH = 126;
constexpr int GLYPH_COUNT = LAST_GLYPH - FIRST_GLYPH + 1;
// raylib draws text no smaller than its bitmap font's 10 pixels.
constexpr int MIN_FONT_SIZE = 10;

struct GlyphPlace {
    int x = 0, y = 0, w = 0, h = 0; // in the sheet; 0 x 0 for a glyph with no pixels
    int advance = 0;                // pen movement after it, in pixels
};

struct GlyphSheet {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // RGBA, width * 4 bytes a row, top row first
    int line_height = 0;
    GlyphPlace glyphs[GLYPH_COUNT];
};

// Renders the sheet for text `pixel_height` pixels high (the largest point size whose lines
// fit). Needs TTF_Init, no window; SDL builds only. False, with a warning on standard
// output, when there is no such font or it cannot be rendered.
bool render_glyph_sheet(int pixel_height, GlyphSheet &sheet);
// Closes the font render_glyph_sheet opened, before SDL_ttf ends; nothing if none is open.
void close_glyph_font();

// DrawText's layout over the glyphs of a sheet drawn `scale` times its size: the pen starts
// at (x, y), '\n' goes back to x one font_size lower, a code outside the sheet is '?'. Calls
// draw(source, x, y, width, height) for every glyph with pixels, source in the sheet's
// pixels and the rest in the current space.
template <typename DrawGlyph>
void draw_glyphs(const char *text, int x, int y, int font_size, const GlyphPlace (&glyphs)[GLYPH_COUNT], float scale,
                 DrawGlyph draw) {
    float pen_x = static_cast<float>(x);
    float pen_y = static_cast<float>(y);
    for (const char *p = text; *p != '\0'; ++p) {
        int c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            pen_x = static_cast<float>(x);
            pen_y += static_cast<float>(font_size);
            continue;
        }
        if (c < FIRST_GLYPH || c > LAST_GLYPH) c = '?';
        const GlyphPlace &glyph = glyphs[c - FIRST_GLYPH];
        if (glyph.w > 0 && c != ' ') {
            const Rectangle source{static_cast<float>(glyph.x), static_cast<float>(glyph.y),
                                   static_cast<float>(glyph.w), static_cast<float>(glyph.h)};
            draw(source, pen_x, pen_y, source.width * scale, source.height * scale);
        }
        pen_x += static_cast<float>(glyph.advance) * scale;
    }
}

} // namespace rl::backend
