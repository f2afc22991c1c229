// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/glyphs.h"

#include <gtest/gtest.h>

namespace kiln::terminal {
namespace {

TEST(Glyphs, UnicodeOnlyInAUtf8Locale) {
    EXPECT_EQ(choose_glyph_set("UTF-8", false), GlyphSet::Unicode);
    EXPECT_EQ(choose_glyph_set("ANSI_X3.4-1968", true), GlyphSet::LineDrawing);
    EXPECT_EQ(choose_glyph_set("ISO-8859-1", false), GlyphSet::Ascii);
}

TEST(Glyphs, EachCodeHasAUnicodeALineDrawingAndAnAsciiForm) {
    struct Case {
        std::uint8_t code;
        char32_t unicode;
        TerminalGlyph line_drawing;
        char ascii;
    };
    const Case cases[] = {
        {196, U'\u2500', {'q', true}, '-'},  // horizontal line
        {218, U'\u250C', {'l', true}, '+'},  // top left corner
        {217, U'\u2518', {'j', true}, '+'},  // bottom right corner
        {179, U'\u2502', {'x', true}, '|'},  // vertical line
        {195, U'\u251C', {'t', true}, '+'},  // branch to the right
        {199, U'\u255F', {'t', true}, '+'},  // double vertical with a single branch
        {177, U'\u2592', {'a', true}, '#'},  // the shade of the bar
        {18, U'\u2195', {'|', false}, '|'},  // up-down arrow: no line-drawing form
        {130, U'\u00E9', {'e', false}, 'e'}, // e acute
        {'A', U'A', {'A', false}, 'A'},      {0, U' ', {' ', false}, ' '},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glyph_for(c.code, GlyphSet::Unicode), (TerminalGlyph{c.unicode, false}))
            << +c.code;
        EXPECT_EQ(glyph_for(c.code, GlyphSet::LineDrawing), c.line_drawing) << +c.code;
        EXPECT_EQ(glyph_for(c.code, GlyphSet::Ascii),
                  (TerminalGlyph{static_cast<char32_t>(c.ascii), false}))
            << +c.code;
    }
}

TEST(Glyphs, AsciiFormsArePrintableForEveryCode) {
    for (int code = 0; code < 256; ++code) {
        const char32_t ascii =
            glyph_for(static_cast<std::uint8_t>(code), GlyphSet::Ascii).character;
        EXPECT_GE(ascii, U' ') << code;
        EXPECT_LE(ascii, U'~') << code;
    }
}

} // namespace
} // namespace kiln::terminal
