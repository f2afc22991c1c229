// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/glyphs.h"

#include "platform/code_page_437.h"

#include <array>
#include <string_view>

namespace kiln::terminal {

namespace {

// The nearest ASCII character of each code page 437 code. Lines become + - |, shades and
// blocks #, accented letters their base letter.
constexpr std::string_view AsciiOfCode =
    " oo******o*o+d" // 0x00-0x0D
    "d*><|!PS-|^v><" // 0x0E-0x1B
    "L-^v"           // 0x1C-0x1F
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUcLYPf"  // 0x90
    "aiounNao?--24!<>"  // 0xA0
    ":##|+++++++|++++"  // 0xB0
    "++++-++++++++=++"  // 0xC0
    "+++++++++++#####"  // 0xD0: D0-DA lines, DB-DF blocks
    "aBGpSsutFOOd8fen"  // 0xE0
    "=+><()/~o..vn2# "; // 0xF0
static_assert(AsciiOfCode.size() == 256);

// The acsc letter of the VT100 line-drawing character closest to a code, or 0. Double lines
// have no form there and become single ones.
constexpr char line_drawing_letter(std::uint8_t code) {
    switch (code) {
    case 0xB3:
    case 0xBA:
        return 'x'; // vertical
    case 0xC4:
    case 0xCD:
        return 'q'; // horizontal
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
        return 'l'; // upper left
    case 0xBF:
    case 0xBB:
    case 0xB7:
    case 0xB8:
        return 'k'; // upper right
    case 0xC0:
    case 0xC8:
    case 0xD3:
    case 0xD4:
        return 'm'; // lower left
    case 0xD9:
    case 0xBC:
    case 0xBD:
    case 0xBE:
        return 'j'; // lower right
    case 0xC3:
    case 0xC6:
    case 0xC7:
    case 0xCC:
        return 't'; // branch to the right
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB9:
        return 'u'; // branch to the left
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
        return 'w'; // branch down
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
        return 'v'; // branch up
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
        return 'n'; // cross
    case 0xB0:
    case 0xB1:
    case 0xB2:
        return 'a'; // shades: the checkerboard
    case 0xDB:
        return '0'; // full block
    case 0x04:
        return '`'; // diamond
    case 0xF8:
        return 'f'; // degree
    case 0xF1:
        return 'g'; // plus-minus
    case 0x07:
    case 0xF9:
    case 0xFA:
        return '~'; // bullet
    case 0xF3:
        return 'y'; // less or equal
    case 0xF2:
        return 'z'; // greater or equal
    case 0xE3:
        return '{'; // pi
    case 0x9C:
        return '}'; // pound sign
    case 0x18:
        return '-'; // arrow up
    case 0x19:
        return '.'; // arrow down
    case 0x1A:
        return '+'; // arrow right
    case 0x1B:
        return ','; // arrow left
    default:
        return 0;
    }
}

} // namespace

GlyphSet choose_glyph_set(std::string_view codeset, bool terminal_has_line_drawing) {
    if (codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8") {
        return GlyphSet::Unicode;
    }
    return terminal_has_line_drawing ? GlyphSet::LineDrawing : GlyphSet::Ascii;
}

TerminalGlyph glyph_for(std::uint8_t code, GlyphSet set) {
    switch (set) {
    case GlyphSet::Unicode:
        return {platform::code_page_437_to_unicode(code), false};
    case GlyphSet::LineDrawing:
        if (const char letter = line_drawing_letter(code); letter != 0) {
            return {static_cast<char32_t>(letter), true};
        }
        break;
    case GlyphSet::Ascii:
        break;
    }
    return {static_cast<char32_t>(static_cast<unsigned char>(AsciiOfCode[code])), false};
}

} // namespace kiln::terminal
