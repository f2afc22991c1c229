// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

#include "platform/terminal/colour_mapping.h"
#include "platform/terminal/glyphs.h"
#include "platform/text_screen.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kiln::terminal {

// The terminal as the painter needs it, from its terminfo entry and its size.
struct TerminalControls {
    // The sequence that moves the cursor to a row and column counted from 0 (terminfo "cup").
    std::function<std::string(int row, int column)> move_cursor;
    // The line-drawing set (smacs, rmacs) and what each VT100 line-drawing letter is sent as
    // there (acsc); a letter the terminal lacks is 0 and its glyph is drawn in ASCII.
    std::string enter_line_drawing;
    std::string exit_line_drawing;
    std::array<char, 128> line_drawing{};
    // The terminal's size. Writing its last column leaves the cursor where the terminal
    // pleases; writing its bottom right cell scrolls it up when it wraps at once (automatic
    // margins without the "xenl" delay), and then that cell is left alone.
    int rows = 25;
    int columns = 80;
    bool last_cell_scrolls = false;
};

using ScreenCells =
    std::array<platform::Cell, platform::TextScreen::Rows * platform::TextScreen::Columns>;

// Turns the terminal's picture of the text screen into the one wanted: only the cells that
// changed are sent, each preceded by its attribute's sequence when the pen differs, the cursor
// moved only where the next cell is not where it stands. One frame is one string, written at
// once, so the terminal never shows half of it for long.
class ScreenPainter {
public:
    ScreenPainter(TerminalControls controls, ColourSupport support, GlyphSet glyphs);

    // Appends to `out` what turns rows 1 to `rows_shown` of the terminal from `shown` into
    // `wanted`, and updates `shown`. With `repaint` every cell is sent: the terminal's
    // contents are unknown (it was just cleared, resized or written over).
    void paint(const ScreenCells& wanted, ScreenCells& shown, int rows_shown, bool repaint,
               std::string& out);
    // Something else was written: the pen and the cursor are no longer known.
    void forget();
    // The terminal's window changed size.
    void resize(int rows, int columns) {
        controls_.rows = rows;
        controls_.columns = columns;
        forget();
    }

private:
    void put(platform::Cell cell, std::string& out);

    struct Glyph {
        std::string bytes;
        bool line_drawing = false;
    };

    TerminalControls controls_;
    StyleTable styles_;
    std::array<Glyph, 256> glyphs_;
    std::optional<std::uint8_t> pen_;
    int cursor_row_ = -1; // where the next character goes; -1: not known
    int cursor_column_ = -1;
    bool in_line_drawing_ = false;
};

} // namespace kiln::terminal
