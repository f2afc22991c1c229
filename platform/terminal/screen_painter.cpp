// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#include "platform/terminal/screen_painter.h"

#include "platform/code_page_437.h"

namespace kiln::terminal {

using platform::Cell;
using platform::TextScreen;

namespace {

// Unchanged cells up to this many are written again rather than jumped over: a cursor move
// takes more bytes than that.
constexpr int LongestBridge = 4;

} // namespace

// Each of the 256 codes is turned into its bytes once here, so put() only looks them up and never
// converts a character while painting.
ScreenPainter::ScreenPainter(TerminalControls controls, ColourSupport support, GlyphSet glyphs)
    : controls_(std::move(controls)), styles_(make_style_table(support)) {
    for (int code = 0; code < 256; ++code) {
        TerminalGlyph glyph = glyph_for(static_cast<std::uint8_t>(code), glyphs);
        Glyph& entry = glyphs_[static_cast<std::size_t>(code)];
        if (glyph.line_drawing) {
            // The mask keeps the index inside the 128-entry map, where 0 marks a letter the
            // terminal lacks.
            const char sent = controls_.line_drawing[glyph.character & 0x7F];
            if (sent != 0) {
                entry.bytes = std::string(1, sent);
                entry.line_drawing = true;
                continue;
            }
            glyph = glyph_for(static_cast<std::uint8_t>(code), GlyphSet::Ascii);
        }
        platform::append_utf8(entry.bytes, glyph.character);
    }
}

// Sends nothing itself. An empty pen makes the next put() send its attribute, and row -1 matches
// no row, so the next cell painted gets a cursor move.
void ScreenPainter::forget() {
    pen_.reset();
    cursor_row_ = cursor_column_ = -1;
    in_line_drawing_ = false;
}

// Leaves the cursor fields alone; paint() updates them after the cell it wanted to reach.
void ScreenPainter::put(Cell cell, std::string& out) {
    if (pen_ != cell.attribute.value) {
        out += styles_[cell.attribute.value];
        pen_ = cell.attribute.value;
    }
    const Glyph& glyph = glyphs_[cell.code];
    if (glyph.line_drawing != in_line_drawing_) {
        out += glyph.line_drawing ? controls_.enter_line_drawing : controls_.exit_line_drawing;
        in_line_drawing_ = glyph.line_drawing;
    }
    out += glyph.bytes;
}

void ScreenPainter::paint(const ScreenCells& wanted, ScreenCells& shown, int rows_shown,
                          bool repaint, std::string& out) {
    constexpr int Columns = TextScreen::Columns;
    for (int row = 0; row < rows_shown; ++row) {
        const std::size_t first = static_cast<std::size_t>(row) * Columns;
        for (int column = 0; column < Columns; ++column) {
            const std::size_t index = first + static_cast<std::size_t>(column);
            if (!repaint && wanted[index] == shown[index]) {
                continue;
            }
            if (controls_.last_cell_scrolls && row == controls_.rows - 1 &&
                column == controls_.columns - 1) {
                // Recorded as shown although it was not sent, or the cell would count as changed
                // in every later frame.
                shown[index] = wanted[index];
                continue;
            }
            // With the cursor at column 10, a change at column 13 rewrites 10 to 12 first; one at
            // column 15 is 5 away and gets a move. At distance 0 neither is needed.
            if (row == cursor_row_ && column >= cursor_column_ &&
                column - cursor_column_ <= LongestBridge) {
                for (int between = cursor_column_; between < column; ++between) {
                    put(wanted[first + static_cast<std::size_t>(between)], out);
                }
            } else {
                out += controls_.move_cursor(row, column);
            }
            put(wanted[index], out);
            shown[index] = wanted[index];
            cursor_row_ = row;
            cursor_column_ = column + 1;
            if (cursor_column_ >= controls_.columns) {
                cursor_row_ = cursor_column_ = -1; // at the margin: where it goes is not sure
            }
        }
    }
    // Every paint ends in the normal character set, so text written by others afterwards is not
    // drawn as lines.
    if (in_line_drawing_) {
        out += controls_.exit_line_drawing;
        in_line_drawing_ = false;
    }
}

} // namespace kiln::terminal
