// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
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
    None,    // no colour (or the user asked for none): bold, blink and reverse video stand in
    Eight,   // ANSI 0-7: bright foregrounds are drawn bold
    Sixteen, // ANSI 0-15: the bright colours are the terminal's own (its theme decides)
    Cube256, // the nearest colours of the 256-colour cube, which themes leave alone
    Direct,  // exact CGA RGB, sent as direct colour (SGR 38;2 and 48;2)
};

// What the terminal and the user say: the environment and the terminfo entry (TERM names it).
struct TerminalTraits {
    std::string_view colorterm; // COLORTERM, which announces direct colour
    bool no_color = false;      // NO_COLOR is set and not empty
    int colours = 0;            // terminfo "colors"; -1 or 0 without colour
    bool direct_flag = false;   // terminfo's "RGB" or "Tc": the terminal takes direct colour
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

// An SGR sequence that resets the terminal's attributes and then selects this attribute's
// colours as `support` draws them (exact RGB SGR 38;2 for Direct). Without colour, bold
// stands for a bright foreground and reverse video for a background lighter than the text or
// light gray.
std::string sgr_sequence(platform::Attribute attribute, ColourSupport support);

// The sequence of every attribute byte, made once for a terminal: drawing a cell then costs a
// look-up, not a search of the colour cube.
using StyleTable = std::array<std::string, 256>;
StyleTable make_style_table(ColourSupport support);

} // namespace kiln::terminal
