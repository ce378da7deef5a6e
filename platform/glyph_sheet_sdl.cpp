// The desktop's glyph sheets, rendered with SDL_ttf from the font fontconfig picks for
// "monospace": what the SDL backend draws text from and vandrel-glyph-atlas writes for the
// web build. With platform_sdl.cpp the only files that include SDL.
#include "platform/backend.h"
#include "platform/glyph_sheet.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rl::backend {
namespace {

// Widest row of a glyph sheet, in pixels; larger sizes wrap onto more rows.
constexpr int SHEET_MAX_WIDTH = 1024;

// One font serves every sheet: the path is looked up once, and the open font is kept between calls
// and only resized for each pixel height.
struct FontState {
    std::string path;
    bool searched = false;
    TTF_Font *font = nullptr;
};

// The state is allocated once and never freed, so it stays usable while other static objects are
// destroyed at exit.
FontState &font_state() {
    static FontState *instance = new FontState;
    return *instance;
}

// The file fontconfig picks for "monospace", looked up once; empty if there is none.
const std::string &find_font() {
    FontState &s = font_state();
    if (s.searched) return s.path;
    // Set before the lookup, so a failed search is not repeated and its warning is logged once.
    s.searched = true;
    if (!FcInit()) return s.path;
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("monospace"));
    if (pattern == nullptr) return s.path;
    // Fontconfig expects both substitutions before FcFontMatch: they fill in the user's rules and
    // the defaults the bare family name lacks.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    if (match != nullptr) {
        FcChar8 *file = nullptr;
        // The string belongs to the match, so it has to be copied into the path before the pattern
        // is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
            s.path = reinterpret_cast<const char *>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    if (s.path.empty())
        log_warning("TEXT: fontconfig found no \"monospace\" font, text is not drawn");
    else
        log_info("TEXT: Default font: " + s.path);
    return s.path;
}

// The largest point size whose line height still fits in `pixel_height` rows.
bool fit_font_size(TTF_Font *font, int pixel_height) {
    // Tries sizes downwards from pixel_height and leaves the font set to the first that fits,
    // which the caller then measures and renders with. With a limit of 20, a size 20 font 23 rows
    // high is refused and 19 is tried next.
    for (int points = pixel_height; points >= 1; --points) {
        if (TTF_SetFontSize(font, points) != 0) return false;
        if (TTF_FontHeight(font) <= pixel_height) return true;
    }
    return false;
}

// Writes ink only and leaves the background as the sheet was filled. The caller holds the lock on
// the sheet and must have placed the glyph inside it, as nothing is clipped here.
void copy_glyph_pixels(SDL_Surface *glyph, SDL_Surface *sheet, int to_x, int to_y) {
    // A solid glyph is 8-bit: index 0 is background, anything else ink.
    SDL_LockSurface(glyph);
    const auto *src = static_cast<const uint8_t *>(glyph->pixels);
    auto *dst = static_cast<uint8_t *>(sheet->pixels);
    for (int row = 0; row < glyph->h; ++row) {
        for (int col = 0; col < glyph->w; ++col) {
            if (src[row * glyph->pitch + col] == 0) continue;
            // The pitch counts bytes and the column counts 4-byte pixels, so the row is added
            // before the cast and the column after it.
            uint32_t *pixel = reinterpret_cast<uint32_t *>(dst + (to_y + row) * sheet->pitch) + (to_x + col);
            *pixel = SDL_MapRGBA(sheet->format, 255, 255, 255, 255);
        }
    }
    SDL_UnlockSurface(glyph);
}

// The sheet's pixels as RGBA rows without padding.
void take_pixels(SDL_Surface *surface, GlyphSheet &sheet) {
    // Copied row by row because the surface's pitch may be larger than width * 4. The surface must
    // have 4 bytes a pixel.
    const size_t row_bytes = static_cast<size_t>(surface->w) * 4;
    sheet.width = surface->w;
    sheet.height = surface->h;
    sheet.pixels.resize(row_bytes * static_cast<size_t>(surface->h));
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y)
        std::memcpy(sheet.pixels.data() + row_bytes * static_cast<size_t>(y),
                    static_cast<const uint8_t *>(surface->pixels) + static_cast<ptrdiff_t>(surface->pitch) * y,
                    row_bytes);
    SDL_UnlockSurface(surface);
}

} // namespace

// Works in two passes, since the sheet's size is known only once every glyph is rendered and
// placed: the first lays the glyphs out, the second copies them into a surface of that size.
bool render_glyph_sheet(int pixel_height, GlyphSheet &sheet) {
    FontState &s = font_state();
    if (find_font().empty()) return false;
    if (s.font == nullptr) {
        s.font = TTF_OpenFont(s.path.c_str(), pixel_height);
        if (s.font == nullptr) {
            log_warning(std::string("TEXT: Failed to open font: ") + TTF_GetError());
            // An empty path makes later calls return false at once, without trying the file again.
            s.path.clear();
            return false;
        }
        TTF_SetFontHinting(s.font, TTF_HINTING_MONO);
    }
    if (!fit_font_size(s.font, pixel_height)) return false;

    sheet.line_height = TTF_FontHeight(s.font);
    const SDL_Color white{255, 255, 255, 255};
    std::vector<SDL_Surface *> surfaces;
    int x = 0;
    int y = 0;
    int widest_row = 0;
    for (int c = FIRST_GLYPH; c <= LAST_GLYPH; ++c) {
        GlyphPlace &glyph = sheet.glyphs[c - FIRST_GLYPH];
        int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
        TTF_GlyphMetrics32(s.font, static_cast<Uint32>(c), &minx, &maxx, &miny, &maxy, &advance);
        glyph.advance = advance;
        SDL_Surface *surface = TTF_RenderGlyph32_Solid(s.font, static_cast<Uint32>(c), white);
        // A null surface is kept too, so that index c - FIRST_GLYPH finds the right glyph in the
        // second pass.
        surfaces.push_back(surface);
        if (surface == nullptr) continue;
        // At x = 1020 a glyph 10 wide would end at 1030, past 1024, so it starts a new row. The x
        // > 0 test keeps an overwide glyph from leaving an empty row above it.
        if (x + surface->w > SHEET_MAX_WIDTH && x > 0) {
            x = 0;
            y += sheet.line_height + 1;
        }
        glyph.x = x;
        glyph.y = y;
        glyph.w = surface->w;
        glyph.h = surface->h;
        // The extra pixel, like the one between rows, keeps neighbouring glyphs apart.
        x += surface->w + 1;
        if (x > widest_row) widest_row = x;
    }
    const int width = widest_row > 0 ? widest_row : 1;
    const int height = y + sheet.line_height + 1;

    SDL_Surface *pixels = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (pixels != nullptr) {
        // White with alpha 0, so that smoothing at a glyph's edge changes its opacity and not its
        // colour.
        SDL_FillRect(pixels, nullptr, SDL_MapRGBA(pixels->format, 255, 255, 255, 0));
        SDL_LockSurface(pixels);
        for (int c = FIRST_GLYPH; c <= LAST_GLYPH; ++c) {
            SDL_Surface *surface = surfaces[c - FIRST_GLYPH];
            if (surface != nullptr && surface->format->BytesPerPixel == 1)
                copy_glyph_pixels(surface, pixels, sheet.glyphs[c - FIRST_GLYPH].x, sheet.glyphs[c - FIRST_GLYPH].y);
        }
        SDL_UnlockSurface(pixels);
        take_pixels(pixels, sheet);
        SDL_FreeSurface(pixels);
    }
    for (SDL_Surface *surface : surfaces) SDL_FreeSurface(surface);
    return pixels != nullptr;
}

// The path stays known, so a later render_glyph_sheet opens the same file again. Clearing the
// pointer makes a second call do nothing.
void close_glyph_font() {
    FontState &s = font_state();
    if (s.font != nullptr) TTF_CloseFont(s.font);
    s.font = nullptr;
}

} // namespace rl::backend
