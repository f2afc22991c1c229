// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include <cstdint>
#include <string_view>

namespace kiln::terminal {

// How code page 437 glyphs reach the terminal.
enum class GlyphSet {
    Unicode,     // a UTF-8 locale: every glyph as its Unicode character
    LineDrawing, // no UTF-8: the terminal's line-drawing set for lines and blocks, else ASCII
    Ascii,       // neither: the nearest ASCII character
};

// `codeset` is nl_langinfo(CODESET) under the user's locale.
GlyphSet choose_glyph_set(std::string_view codeset, bool terminal_has_line_drawing);

// A glyph as the terminal draws it: a Unicode character, or (line_drawing set) the VT100
// line-drawing character named by its terminfo acsc letter, such as 'q' for a horizontal line.
struct TerminalGlyph {
    char32_t character = ' ';
    bool line_drawing = false;
    bool operator==(const TerminalGlyph&) const = default;
};

TerminalGlyph glyph_for(std::uint8_t code, GlyphSet set);

} // namespace kiln::terminal
