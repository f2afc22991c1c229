#pragma once

#include "platform/text_screen.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::terminal {

// How many colours the terminal can show, and so how the sixteen CGA colours are drawn.
enum class ColourSupport {
    None,    // no colour at all: bold and reverse video stand in
    Eight,   // ANSI 0-7 with 64 pairs: bright foregrounds are drawn bold
    Sixteen, // ANSI 0-15: the bright colours are the terminal's own (its theme decides)
    Cube256, // the nearest colours of the 256-colour cube, which themes leave alone
    Direct,  // exact CGA RGB, set in the terminal's palette slots 16-31
};

// What the terminal says of itself: the environment and its terminfo entry (TERM names it).
struct TerminalTraits {
    std::string_view colorterm; // COLORTERM, which announces direct colour
    int colours = 0;            // terminfo "colors" (ncurses COLORS)
    int pairs = 0;              // terminfo "pairs" (ncurses COLOR_PAIRS)
    bool can_change_colour = false;
};

ColourSupport detect_colour_support(const TerminalTraits& traits);

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// The colours of the CGA text mode, in its own order (brown is dark yellow with half green).
inline constexpr std::array<Rgb, 16> CgaPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// The ANSI index of a CGA colour: CGA counts blue as 1 and red as 4, ANSI the other way round.
constexpr int ansi_index(int cga_colour) {
    constexpr std::array<int, 8> AnsiOfCga = {0, 4, 2, 6, 1, 5, 3, 7};
    return AnsiOfCga[cga_colour & 7] + ((cga_colour & 8) != 0 ? 8 : 0);
}
static_assert(ansi_index(1) == 4 && ansi_index(4) == 1 && ansi_index(14) == 11);

// The 256-colour index (16-255, never the themed 0-15) nearest to a colour.
int nearest_256_colour(Rgb colour);

// Where the Direct support puts CGA colour n: palette slot DirectPaletteBase + n.
inline constexpr int DirectPaletteBase = 16;

// How one attribute is drawn on a terminal of the given support: the terminal's colour
// numbers for foreground and background, and the video attributes that go with them.
struct CellStyle {
    int foreground = 0; // a colour number as the terminal (and ncurses) counts it
    int background = 0;
    bool bold = false;
    bool dim = false;
    bool blink = false;
    bool reverse = false;
    // The cell shows only its background (a glyph in its own background colour), so a blank
    // is drawn: on 8-colour terminals the pair black on black does not exist.
    bool blank = false;
    // ncurses colour pair to draw with; 0 when the terminal has no colour.
    int pair = 0;
    bool operator==(const CellStyle&) const = default;
};

CellStyle style_for(platform::Attribute attribute, ColourSupport support);

// The colour pairs to set up: pair number, foreground and background colour numbers.
struct PairDefinition {
    int pair, foreground, background;
};
std::vector<PairDefinition> pair_definitions(ColourSupport support);

// An SGR sequence that resets the terminal's attributes and then selects this attribute's
// colours as `support` draws them (exact RGB SGR 38;2 for Direct), for writing a screen
// without ncurses, as on the way out.
std::string sgr_sequence(platform::Attribute attribute, ColourSupport support);

} // namespace kiln::terminal
